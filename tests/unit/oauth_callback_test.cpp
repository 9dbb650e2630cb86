// The loopback redirect server: the request/query reading on its own, then the live listener
// driven through the commands with a raw TCP client playing the browser.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "fake_host.h"
#include "lib/text.h"
#include "loopback_client.h"
#include "oauth/callback_page.h"
#include "oauth/callback_server.h"

namespace dariv {
namespace {

using namespace std::chrono_literals;

TEST(ParseQueryParams, DecodesValuesOnlyAndStopsAtASecondQuestionMark) {
  struct Case {
    std::string target;
    std::map<std::string, std::string> expected;
  };
  std::vector<Case> cases = {
      {"/?code=a%2Fb+c&state=xyz", {{"code", "a/b c"}, {"state", "xyz"}}},
      {"/?co%64e=1", {{"co%64e", "1"}}},                       // names are not decoded
      {"/?code=a?state=b", {{"code", "a"}}},                   // a second '?' ends the query
      {"/?a=1&a=2", {{"a", "2"}}},                             // the later value wins
      {"/?empty=&flag&x=%zz%4", {{"empty", ""}, {"x", "%zz%4"}}},  // no '=' skipped; stray '%' literal
      {"/?bad=%FF%FE", {{"bad", "%FF%FE"}}},                   // not UTF-8 once decoded: kept as written
      {"/?u=%C3%A5", {{"u", "\xC3\xA5"}}},
      {"/callback", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth::parse_query_params(c.target), c.expected) << c.target;
}

TEST(ParseOAuthCallback, ErrorWinsAndMissingPartsAreNamed) {
  struct Case {
    std::string request;
    std::optional<std::pair<std::string, std::string>> ok;
    std::string error;
  };
  std::vector<Case> cases = {
      {"GET /?code=abc&state=xyz HTTP/1.1\r\n", std::pair{"abc", "xyz"}, ""},
      {"GET /?error=access_denied&code=abc&state=xyz HTTP/1.1\r\n", std::nullopt, "OAuth error: access_denied"},
      {"GET /?xerror=1 HTTP/1.1\r\n", std::nullopt, "OAuth error: "},
      {"GET /?xcode=1 HTTP/1.1\r\n", std::nullopt, "No auth code in redirect"},
      {"GET /?code=abc HTTP/1.1\r\n", std::nullopt, "No state in redirect"},
      {"GET /?code=a?state=b HTTP/1.1\r\n", std::nullopt, "No state in redirect"},
      {"GET\r\n", std::nullopt, "No path in request"},
      {"", std::nullopt, "Empty request"},
      // Unicode white space separates the request line as well as ASCII space does.
      {"GET\xC2\xA0/?code=c&state=s\xC2\xA0HTTP/1.1\r\n", std::pair{"c", "s"}, ""},
  };
  for (const auto& c : cases) {
    auto r = oauth::parse_oauth_callback(c.request);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.request << ": " << r.error();
      EXPECT_EQ(r->code, c.ok->first);
      EXPECT_EQ(r->state, c.ok->second);
    } else {
      ASSERT_FALSE(r.ok()) << c.request;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(OAuthPage, EscapesEveryTextAndShowsTheDetailOnlyWhenGiven) {
  EXPECT_EQ(escape_html("<a href=\"x\">&</a>"), "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;");
  auto page = oauth::render_oauth_page(false, "T<1>", "M&", "OAuth error: <script>alert(1)</script>");
  EXPECT_NE(page.find("<h1>T&lt;1&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("M&amp;"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  auto plain = oauth::render_oauth_page(true, "Account Connected!", "m", std::nullopt);
  EXPECT_EQ(plain.find("ui-monospace"), std::string::npos);
  EXPECT_NE(plain.find("<title>Dariv</title>"), std::string::npos);
  EXPECT_NE(plain.find("M12 20.5 L17.5 26 L28 15"), std::string::npos);  // the check mark
}

// Splits an HTTP answer into its head lines and its body.
std::pair<std::vector<std::string>, std::string> split_answer(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  std::vector<std::string> lines;
  std::size_t p = 0;
  while (end != std::string::npos && p < end) {
    auto e = answer.find("\r\n", p);
    lines.push_back(answer.substr(p, e - p));
    p = e + 2;
  }
  return {lines, end == std::string::npos ? "" : answer.substr(end + 4)};
}

struct Bound {
  std::uint32_t id;
  std::uint16_t port;
};

Bound bind_server(test::FakeHost& host, std::uint16_t preferred, const std::string& state) {
  auto r = test::call(host, "oauth_bind_server", Json{{"preferredPort", preferred}, {"state", state}});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return {0, 0};
  EXPECT_EQ(r->begin().key(), "server_id");
  return {(*r)["server_id"].get<std::uint32_t>(), (*r)["port"].get<std::uint16_t>()};
}

TEST(OAuthCallbackServer, WaitingPagesThenForgedStateThenTheRealRedirect) {
  test::FakeHost host;
  auto s = bind_server(host, 0, "xyz");
  EXPECT_EQ(s.id, 1u);  // the first server of the process
  auto waited = std::async(std::launch::async, [&] {
    return test::call(host, "oauth_wait_result", Json{{"serverId", s.id}});
  });

  for (const char* target : {"/", "/favicon.ico"}) {
    auto answer = test::http_exchange(s.port, test::get_request(target));
    ASSERT_TRUE(answer);
    auto [head, body] = split_answer(*answer);
    EXPECT_EQ(head, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8",
                                              "Content-Length: " + std::to_string(body.size()),
                                              "X-Content-Type-Options: nosniff", "X-Frame-Options: DENY",
                                              "Cache-Control: no-store", "Connection: close"}));
    EXPECT_NE(body.find("Waiting for sign-in…"), std::string::npos);
  }
  // Whoever guesses the port cannot end the sign-in: without the expected state (letter case
  // matters) a redirect, an error included, only gets the failure page.
  for (const char* target : {"/?code=evil&state=XYZ", "/?code=evil", "/?error=access_denied",
                             "/?error=access_denied&state=nope", "/?xcode=1", "/?code=a?state=xyz"}) {
    auto forged = test::http_exchange(s.port, test::get_request(target));
    ASSERT_TRUE(forged) << target;
    EXPECT_NE(forged->find("Authentication failed"), std::string::npos) << target;
    EXPECT_NE(forged->find("OAuth state mismatch — possible CSRF attack"), std::string::npos) << target;
    EXPECT_EQ(forged->find("xyz"), std::string::npos) << target;  // the expected state is never shown
  }

  auto ok = test::http_exchange(s.port, test::get_request("/?code=a%2Fb+c&state=xyz&scope=mail"));
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->find("Account Connected!"), std::string::npos);

  auto r = waited.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (OrderedJson{{"code", "a/b c"}, {"state", "xyz"}}));
  EXPECT_EQ(test::connect_loopback(s.port), -1);  // the listener is closed
  auto again = test::call(host, "oauth_wait_result", Json{{"serverId", s.id}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Unknown OAuth server id");
}

TEST(OAuthCallbackServer, ErrorRedirectEndsTheSignInWithItsText) {
  test::FakeHost host;
  auto s = bind_server(host, 0, "xyz");
  // The outcome waits in its slot: the redirect may come before anyone waits.
  auto answer = test::http_exchange(s.port, test::get_request("/?error=%3Cscript%3E&code=abc&state=xyz"));
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("OAuth error: &lt;script&gt;"), std::string::npos);
  EXPECT_EQ(answer->find("<script>"), std::string::npos);
  auto r = test::call(host, "oauth_wait_result", Json{{"serverId", s.id}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "OAuth error: <script>");
}

TEST(OAuthCallbackServer, BusyPreferredPortMovesToTheNextCandidate) {
  const std::uint16_t preferred = 17248;
  int blocker = test::listen_loopback(preferred);
  if (blocker < 0 || !test::port_free(preferred + 1)) GTEST_SKIP() << "ports 17248/17249 are used by something else";
  test::FakeHost host;
  auto s = bind_server(host, preferred, "st");
  EXPECT_EQ(s.port, preferred + 1);
  auto second = bind_server(host, preferred, "st");  // 17248 and 17249 taken now
  EXPECT_NE(second.port, preferred);
  EXPECT_NE(second.port, preferred + 1);
  EXPECT_EQ(second.id, s.id + 1);
  ::close(blocker);
  // Both listeners are on loopback and answer.
  EXPECT_TRUE(test::http_exchange(second.port, test::get_request("/")));
}

TEST(OAuthCallbackServer, SilentPeerIsDroppedUnansweredAndTheDeadlineEndsTheWait) {
  auto saved = oauth::callback_limits();
  oauth::set_callback_limits({3000ms, 300ms});
  test::FakeHost host;
  auto s = bind_server(host, 0, "xyz");
  int silent = test::connect_loopback(s.port);
  ASSERT_GE(silent, 0);
  ::send(silent, "GET /?code=1", 12, MSG_NOSIGNAL);  // never finishes its head
  EXPECT_EQ(test::read_all(silent), "");              // closed without an answer
  // The server kept listening: a forged redirect is answered and then the deadline passes.
  EXPECT_TRUE(test::http_exchange(s.port, test::get_request("/?code=a&state=nope")));
  auto r = test::call(host, "oauth_wait_result", Json{{"serverId", s.id}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "OAuth state mismatch — possible CSRF attack");

  auto quiet = bind_server(host, 0, "xyz");
  auto timed_out = test::call(host, "oauth_wait_result", Json{{"serverId", quiet.id}});
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "OAuth timed out — please try again");
  oauth::set_callback_limits(saved);
}

// A client that sends its request a byte at a time and never finishes it, on a thread of its own.
// `closed` says the server hung up on it; `done` that it stopped by itself (it ran out of time).
class Dribbler {
 public:
  Dribbler(std::uint16_t port, std::chrono::milliseconds gap, std::chrono::seconds at_most)
      : fd_(test::connect_loopback(port)), thread_([this, gap, at_most] { run(gap, at_most); }) {}
  ~Dribbler() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool closed() const { return closed_; }
  // When it found the server had hung up: it looks once per gap, so that can be a gap after the fact.
  std::chrono::steady_clock::time_point closed_at() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(closed_at_.load()));
  }
  bool done() const { return done_; }
  void stop() { stop_ = true; }

 private:
  void run(std::chrono::milliseconds gap, std::chrono::seconds at_most) {
    const std::string request = "GET /?code=" + std::string(4096, 'a');
    const auto until = std::chrono::steady_clock::now() + at_most;
    for (std::size_t i = 0; fd_ >= 0 && !stop_ && std::chrono::steady_clock::now() < until; ++i) {
      char probe;
      ssize_t n = ::recv(fd_, &probe, 1, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
          ::send(fd_, &request[i % request.size()], 1, MSG_NOSIGNAL) != 1) {
        closed_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
        closed_ = true;
        return;
      }
      std::this_thread::sleep_for(gap);
    }
    done_ = true;
  }

  int fd_;
  std::atomic<bool> stop_{false}, closed_{false}, done_{false};
  std::atomic<std::chrono::steady_clock::rep> closed_at_{0};
  std::thread thread_;
};

TEST(OAuthCallbackServer, ASlowClientDoesNotHoldUpTheRedirect) {
  auto saved = oauth::callback_limits();
  // Far longer than the exchange below needs: only a server that serves connections side by side
  // answers the redirect while the slow one is still sending.
  oauth::set_callback_limits({60s, 30s});
  test::FakeHost host;
  auto s = bind_server(host, 0, "xyz");
  Dribbler slow(s.port, 100ms, 20s);
  ASSERT_TRUE(slow.connected());
  const auto asked = std::chrono::steady_clock::now();
  auto ok = test::http_exchange(s.port, test::get_request("/?code=c1&state=xyz"));
  // Once the code is in, the server may close the slow connection at once, and the dribbler can
  // notice that before the line below. What counts: the slow one was not dropped before the real
  // redirect came, and had not run out of time (a server serving one connection at a time would
  // have answered only after it).
  const bool slow_still_sending = !slow.done() && (!slow.closed() || slow.closed_at() >= asked);
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->find("Account Connected!"), std::string::npos);
  EXPECT_TRUE(slow_still_sending);
  auto r = test::call(host, "oauth_wait_result", Json{{"serverId", s.id}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["code"], "c1");
  oauth::set_callback_limits(saved);
}

TEST(OAuthCallbackServer, ARequestHasOneLimitFromItsAcceptAndTheDeadlineFiresWhateverItDoes) {
  auto saved = oauth::callback_limits();
  // A byte every 100 ms would renew a limit per read for ever; one limit per request ends it.
  oauth::set_callback_limits({60s, 500ms});
  test::FakeHost host;
  auto s = bind_server(host, 0, "xyz");
  {
    Dribbler slow(s.port, 100ms, 15s);
    while (!slow.closed() && !slow.done()) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(slow.closed()) << "the server never hung up on the slow client";
  }
  EXPECT_TRUE(test::http_exchange(s.port, test::get_request("/?code=c2&state=xyz")));
  auto r = test::call(host, "oauth_wait_result", Json{{"serverId", s.id}});
  ASSERT_TRUE(r.ok()) << r.error();

  // The deadline passes while a connection is still being read: the wait ends then, not after it.
  oauth::set_callback_limits({1s, 30s});
  auto quiet = bind_server(host, 0, "xyz");
  Dribbler slow(quiet.port, 100ms, 15s);
  auto timed_out = test::call(host, "oauth_wait_result", Json{{"serverId", quiet.id}});
  const bool slow_still_sending = !slow.done();
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "OAuth timed out — please try again");
  EXPECT_TRUE(slow_still_sending);
  slow.stop();
  oauth::set_callback_limits(saved);
}

TEST(OAuthCallbackServer, ConnectionsPastTheCapAreClosedUnreadWhileTheOthersAreServed) {
  auto saved = oauth::callback_limits();
  // Long enough that the silent connections are all still held while the test runs.
  oauth::set_callback_limits({60s, 30s});
  test::FakeHost host;
  auto s = bind_server(host, 0, "xyz");
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(test::connect_loopback(s.port));
    ASSERT_GE(silent.back(), 0);
  }
  // Connections are accepted in the order they came: the seventh finds six held and is closed
  // without an answer, even to the very redirect the sign-in waits for.
  auto refused = test::http_exchange(s.port, test::get_request("/?code=c7&state=xyz"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "");
  // A held connection is still served, and once it is closed a new one is taken again.
  const std::string waiting = test::get_request("/");
  ::send(silent.front(), waiting.data(), waiting.size(), MSG_NOSIGNAL);
  auto answer = test::read_all(silent.front());
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("Waiting for sign-in…"), std::string::npos);
  // The server closed it after its answer, and counted it out before that.
  auto ok = test::http_exchange(s.port, test::get_request("/?code=c8&state=xyz"));
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->find("Account Connected!"), std::string::npos);
  auto r = test::call(host, "oauth_wait_result", Json{{"serverId", s.id}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["code"], "c8");
  for (std::size_t i = 1; i < silent.size(); ++i) ::close(silent[i]);
  oauth::set_callback_limits(saved);
}

TEST(StartOAuthServer, BindsServesAndAnswersInOneCall) {
  int probe = test::listen_loopback(0);
  auto port = test::bound_port(probe);
  ::close(probe);
  test::FakeHost host;
  auto result = std::async(std::launch::async, [&] {
    return test::call(host, "start_oauth_server", Json{{"port", port}, {"state", "s1"}});
  });
  std::optional<std::string> answer;
  for (int i = 0; i < 200 && !answer; ++i) {
    answer = test::http_exchange(port, test::get_request("/cb?state=s1&code=42"));
    if (!answer) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(answer);
  auto r = result.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (OrderedJson{{"code", "42"}, {"state", "s1"}}));
}

}  // namespace
}  // namespace dariv
