// Starts scripts/peers/dovecot_peer.py for a test suite and reads the JSON line it prints: ports,
// credentials, the OAuth token its introspection endpoint accepts and its folder. The peer stops
// when its standard input closes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane::test {

struct DovecotPeer {
  pid_t pid = -1;
  int stdin_fd = -1;
  int port = 0;      // plain and STARTTLS
  int tls_port = 0;  // implicit TLS
  std::string user, password, oauth_token, dir;

  void stop() {
    if (stdin_fd >= 0) close(stdin_fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
    stdin_fd = -1;
    pid = -1;
  }
};

// `script` is the peer's path; `args` its options ("--messages", "6").
inline DovecotPeer start_dovecot_peer(const std::string& script, const std::vector<std::string>& args) {
  DovecotPeer p;
  int in[2], out[2];
  // Close-on-exec, so that a second peer does not inherit the first one's standard input and keep
  // it from ever seeing its end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return p;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  p.stdin_fd = in[1];
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  auto field = [&](const std::string& key) {
    auto at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return std::string();
    at += key.size() + 4;
    if (line[at] != '"') return line.substr(at, line.find_first_of(",}", at) - at);
    std::string v;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\') ++at;
      v += line[at];
    }
    return v;
  };
  std::string port = field("plain");
  p.port = port.empty() ? 0 : std::stoi(port);
  std::string tls = field("tls");
  p.tls_port = tls.empty() ? 0 : std::stoi(tls);
  p.user = field("user");
  p.password = field("password");
  p.oauth_token = field("oauth_token");
  p.dir = field("dir");
  return p;
}

}  // namespace corvane::test
