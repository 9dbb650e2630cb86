// What the HTTP service writes to the host log: the method, scheme, host and outcome, never a
// header, a query or a body; and how it treats redirects: how many it follows, and where an
// Authorization header goes along. (Streaming and cancelling are tested against a real server in
// tests/integration/http_fetch_test.py.)
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "fake_host.h"
#include "imap_test_server.h"
#include "lib/base64.h"
#include "log_capture.h"

using namespace dariv;

namespace {

// A loopback port with nothing listening on it.
int closed_port() {
  // Binding with sin_port left at 0 makes the kernel choose a free port, and getsockname reads the
  // choice back. The socket never calls listen and is closed before returning, so a connection to
  // that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port comes back in network byte order, so it is converted before the caller puts it into a
  // URL as decimal text.
  return ntohs(addr.sin_port);
}

}  // namespace

TEST(HttpPlugin, LogsNeitherHeadersNorQueriesNorBodies) {
  // The pattern gives level, logger name and message, which is why the line expected below starts
  // with "warning brelmo::http".
  test::LogCapture log("%l %n %v");
  test::FakeHost host;
  // The path and the query each carry marker text, as do the header and the body below, so a leak
  // from any of the four can be recognised in the log.
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/users/a@b/photo?access_token=s3cret";
  auto rid = test::call(host, "plugin:http|fetch",
                        Json{{"method", "POST"},
                             {"url", url},
                             {"headers", Json::array({Json::array({"Authorization", "Bearer tok3n"})})},
                             {"body", encode_base64("password=hunter2")}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  // fetch succeeds and only hands out a request id; the refused connection surfaces here, in
  // fetch_send.
  auto head = test::call(host, "plugin:http|fetch_send", Json{{"rid", *rid}});
  ASSERT_FALSE(head.ok());
  EXPECT_NE(head.error().find("Failed to connect to 127.0.0.1"), std::string::npos) << head.error();
  const std::string text = log.text();
  // The port is missing from the expected text as well: only scheme and host stand between the
  // method and "failed".
  EXPECT_NE(text.find("warning brelmo::http fetch POST http://127.0.0.1 failed: Failed to connect"), std::string::npos)
      << text;
  // The search covers the whole captured log, not just the warning. "a@b" and "photo" stand for
  // the path, "Bearer" for the header's scheme word.
  for (const char* secret : {"tok3n", "Bearer", "s3cret", "hunter2", "a@b", "photo"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

namespace {

// An HTTP/1.1 server on 127.0.0.1 with fixed redirects: a path in `moves` answers 301 with that
// Location; any other path answers 200 with the Authorization header it was sent, or "(none)".
// It records the paths and the Host header of every request.
class RedirectServer {
 public:
  explicit RedirectServer(std::map<std::string, std::string> moves)
      : moves_(std::move(moves)), server_([this](test::ScriptedImapServer::Client& c) { serve(c); }) {}

  std::uint16_t port() const { return server_.port(); }
  std::string origin(const std::string& host = "127.0.0.1") const { return "http://" + host + ":" + std::to_string(port()); }
  // Returns a copy made under the lock, so the caller can go through it while further requests are
  // being recorded.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void move(const std::string& path, const std::string& location) {
    std::lock_guard lock(mutex_);
    moves_[path] = location;
  }

 private:
  // Answers one request per connection, hence "Connection: close" in both replies. A request body
  // is not read.
  void serve(test::ScriptedImapServer::Client& c) {
    std::string request = c.line();
    std::string host, auth = "(none)";
    // The empty line that ends the header block ends the loop.
    for (std::string l = c.line(); !l.empty(); l = c.line()) {
      auto colon = l.find(':');
      // The value starts two characters after the colon, which skips the ": " separator.
      std::string name = l.substr(0, colon), value = l.substr(colon + 2);
      // Header names are case-insensitive, so they are lowered before comparing. The cast to
      // unsigned char is needed because std::tolower is undefined for negative values.
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (name == "host") host = value;
      if (name == "authorization") auth = value;
    }
    auto sp = request.find(' ');
    // Takes what lies between the first and last space: in "GET /one HTTP/1.1" these are at 3 and
    // 8, giving 4 characters from position 4, "/one".
    std::string path = request.substr(sp + 1, request.rfind(' ') - sp - 1);
    // The target is copied out under the lock, so the reply is sent without holding it.
    std::optional<std::string> location;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(host + path);
      if (auto move = moves_.find(path); move != moves_.end()) location = move->second;
    }
    if (location) {
      c.send("HTTP/1.1 301 Moved Permanently\r\nLocation: " + *location +
             "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
    } else {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(auth.size()) + "\r\nConnection: close\r\n\r\n" + auth);
    }
  }

  std::map<std::string, std::string> moves_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  // Declared last so that it is built after the map, mutex and list its handler uses, and
  // destroyed before them.
  test::ScriptedImapServer server_;
};

// A non-empty error means the transfer failed; the other fields then hold whatever was filled in
// before that.
struct Answer {
  long status = 0;
  std::string url, location, body, error;
};

// One whole transfer through the plugin's three calls.
Answer fetch(test::FakeHost& host, Json args) {
  Answer a;
  auto rid = test::call(host, "plugin:http|fetch", std::move(args));
  // The comma expression stores the error and then returns the whole Answer.
  if (!rid.ok()) return a.error = rid.error(), a;
  auto head = test::call(host, "plugin:http|fetch_send", Json{{"rid", *rid}});
  if (!head.ok()) return a.error = head.error(), a;
  a.status = (*head)["status"].get<long>();
  a.url = (*head)["url"].get<std::string>();
  for (const auto& h : (*head)["headers"])
    if (h[0].get<std::string>() == "Location") a.location = h[1].get<std::string>();
  // Each piece is base64 on its own and is decoded before being appended; a null result marks the
  // end of the body.
  while (true) {
    auto piece = test::call(host, "plugin:http|fetch_read_body", Json{{"rid", *rid}});
    if (!piece.ok()) return a.error = piece.error(), a;
    if (piece->is_null()) return a;
    a.body += *decode_base64((*piece)["data"].get<std::string>());
  }
}

}  // namespace

TEST(HttpPlugin, MaxRedirectionsLimitsTheRedirectsFollowed) {
  test::FakeHost host;
  RedirectServer server({{"/one", "/two"}, {"/two", "/end"}});
  struct Case {
    const char* name;
    Json max;  // null: not given
    long status;
    std::string url, location, body, error;
    std::vector<std::string> paths;
  };
  const std::string o = server.origin(), h = "127.0.0.1:" + std::to_string(server.port());
  // With a limit of 1, /one leads to /two, whose own redirect would be the second: /two is still
  // requested, /end is not, and the transfer ends in an error. A limit of 0 is no error but
  // returns the 301 itself.
  const Case cases[] = {
      {"not given: every redirect is followed", nullptr, 200, o + "/end", "", "(none)", "", {"/one", "/two", "/end"}},
      {"0: the redirect is the answer, Location as sent", 0, 301, o + "/one", "/two", "moved", "", {"/one"}},
      {"2: just enough", 2, 200, o + "/end", "", "(none)", "", {"/one", "/two", "/end"}},
      {"1: one too few", 1, 0, "", "", "", "Maximum (1) redirects followed", {"/one", "/two"}},
  };
  // The server keeps its list across cases, so this marks where the current case's requests begin:
  // 0, then 3, 4 and 7.
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args{{"url", o + "/one"}};
    // Null leaves the argument out altogether, which differs from passing 0.
    if (!c.max.is_null()) args["maxRedirections"] = c.max;
    Answer a = fetch(host, args);
    if (c.error.empty()) {
      EXPECT_EQ(a.error, "");
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.url, c.url);
      EXPECT_EQ(a.location, c.location);
      EXPECT_EQ(a.body, c.body);
    } else {
      EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
    }
    auto seen = server.seen();
    std::vector<std::string> paths(seen.begin() + static_cast<long>(before), seen.end());
    // Strips the leading host and port, leaving the bare path to compare.
    for (auto& p : paths) p.erase(0, h.size());
    EXPECT_EQ(paths, c.paths);
    before = seen.size();
  }
  // A string, a negative number and a fraction are turned down by fetch itself, before there is a
  // request id.
  for (Json bad : {Json("3"), Json(-1), Json(1.5)}) {
    auto rid = test::call(host, "plugin:http|fetch", Json{{"url", o + "/one"}, {"maxRedirections", bad}});
    ASSERT_FALSE(rid.ok()) << bad;
    EXPECT_EQ(rid.error(), "maxRedirections must be a number of redirects");
  }
}

// Credentials given for one server must not reach another one a redirect points at: the password of
// a calendar account, say, sent as Basic authorisation.
TEST(HttpPlugin, AuthorizationFollowsARedirectOnlyToTheSameHostAndPort) {
  test::FakeHost host;
  RedirectServer from({}), other({});
  struct Case {
    const char* name;
    std::string location;
    std::string body;  // the Authorization header the target saw
  };
  // "localhost" with the same port is meant to reach the same server, yet the header must be
  // dropped, since the host name is what counts and not the address behind it.
  const Case cases[] = {
      {"relative Location", "/echo", "Basic dTpw"},
      {"same host and port, absolute", from.origin() + "/echo", "Basic dTpw"},
      {"another host name, same port", from.origin("localhost") + "/echo", "(none)"},
      {"another port", other.origin() + "/echo", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the target set by the previous case, so every case starts from the same URL.
    from.move("/go", c.location);
    Answer a = fetch(host, Json{{"url", from.origin() + "/go"},
                                {"headers", Json::array({Json::array({"Authorization", "Basic dTpw"})})}});
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.body);
  }
  // Only the last case points at the other server, and exactly one request there shows that the
  // redirect was followed, just without the header.
  EXPECT_EQ(other.seen().size(), 1u);
}
