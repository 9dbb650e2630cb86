// The move fallback against a scripted server, for the answers Dovecot never gives: a server
// without MOVE, a refused COPY, no UIDPLUS, a MOVE that never completes.
#include <gtest/gtest.h>

#include "imap/client/connect.h"
#include "imap/client/mail_ops.h"
#include "imap/client/step_limit.h"
#include "imap_test_server.h"
#include "log_capture.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Client = test::ScriptedImapServer::Client;

struct Answers {
  std::string move, copy, copy_retry, capability;
  bool silent_move = false;
};

// Logs in, then answers each command word by the script and records the lines it was sent (their
// tags cut off), until the client closes.
std::function<void(Client&)> serve(const Answers& a, std::vector<std::string>& lines) {
  return [&a, &lines](Client& c) {
    c.send("* OK\r\n");
    int copies = 0;
    for (std::string line = c.line(); !line.empty(); line = c.line()) {
      std::string tag = line.substr(0, line.find(' '));
      std::string command = line.substr(tag.size() + 1);
      lines.push_back(command);
      auto word = [&](const char* w) { return command.rfind(w, 0) == 0; };
      if (word("UID MOVE")) {
        if (a.silent_move) continue;
        c.send(tag + " " + a.move + "\r\n");
      } else if (word("UID COPY")) {
        c.send(tag + " " + (copies++ == 0 ? a.copy : a.copy_retry) + "\r\n");
      } else if (word("CAPABILITY")) {
        c.send("* CAPABILITY " + a.capability + "\r\n" + tag + " OK done\r\n");
      } else if (word("EXPUNGE") || word("UID EXPUNGE")) {
        c.send("* 3 EXPUNGE\r\n" + tag + " OK done\r\n");
      } else {
        c.send(tag + " OK done\r\n");
      }
    }
  };
}

std::string run_move(std::uint16_t port) {
  return test::run_io([](std::uint16_t port) -> asio::awaitable<std::string> {
    ImapConfig config{"127.0.0.1", port, "none", "u", "p", "password", false};
    auto session = co_await open_imap_session(config);
    if (!session) co_return "connect: " + session.error();
    Status moved = co_await move_messages(*session, "7,9", "Archive");
    co_return moved ? "ok" : moved.error();
  }(port));
}

TEST(ImapMove, FallsBackToCopyOnlyWhenTheServerSaysNo) {
  ImapLimits saved = imap_limits();
  set_imap_limits({1s, 10s, 1s, 1s});
  const std::string after_copy_plain =
      "UID STORE 7,9 +FLAGS (\\Deleted)|CAPABILITY|EXPUNGE|";
  struct Case {
    Answers answers;
    std::string result;
    std::string lines;  // after LOGIN, joined by "|"
  };
  std::vector<Case> cases = {
      {{"OK moved", "", "", ""}, "ok", "UID MOVE 7,9 \"Archive\"|"},
      {{"BAD unknown command", "OK copied", "", "IMAP4rev1"}, "ok",
       "UID MOVE 7,9 \"Archive\"|UID COPY 7,9 \"Archive\"|" + after_copy_plain},
      // With UIDPLUS only the moved messages are expunged, not others marked deleted elsewhere.
      {{"NO no move here", "OK copied", "", "IMAP4rev1 UIDPLUS"}, "ok",
       "UID MOVE 7,9 \"Archive\"|UID COPY 7,9 \"Archive\"|UID STORE 7,9 +FLAGS (\\Deleted)|CAPABILITY|UID EXPUNGE 7,9|"},
      {{"BAD unknown command", "NO [TRYCREATE] no such mailbox", "OK copied", "IMAP4rev1"}, "ok",
       "UID MOVE 7,9 \"Archive\"|UID COPY 7,9 \"Archive\"|CREATE \"Archive\"|UID COPY 7,9 \"Archive\"|" +
           after_copy_plain},
      {{"BAD unknown command", "NO [TRYCREATE] no such mailbox", "NO quota", "IMAP4rev1"},
       "UID COPY failed after creating 'Archive': no response: code: None, info: Some(\"quota\")",
       "UID MOVE 7,9 \"Archive\"|UID COPY 7,9 \"Archive\"|CREATE \"Archive\"|UID COPY 7,9 \"Archive\"|"},
      // The server may still carry out a MOVE it has not answered; a COPY now could duplicate.
      {{"", "", "", "", true}, "UID MOVE timed out after 1s \u2014 check your server settings or network connection",
       "UID MOVE 7,9 \"Archive\"|"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    test::LogCapture logs;
    {
      test::ScriptedImapServer server(serve(c.answers, lines));
      EXPECT_EQ(run_move(server.port()), c.result);
    }
    std::string joined;
    for (std::size_t i = 1; i < lines.size(); ++i) joined += lines[i] + "|";
    EXPECT_EQ(joined, c.lines) << c.answers.move;
    if (c.lines.find("CREATE") != std::string::npos)
      EXPECT_TRUE(logs.has("info brelmo::imap::client [imap] UID COPY to 'Archive' failed (no response: code: "));
  }
  set_imap_limits(saved);
}

}  // namespace
}  // namespace dariv::imap
