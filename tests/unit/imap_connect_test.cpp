// Connection and login against a scripted server on 127.0.0.1, for what a real server cannot be
// made to do: stay silent in each step, answer late, refuse STARTTLS, drop the connection. The
// real-server cases (Dovecot, TLS, certificates, XOAUTH2) are in imap_dovecot_test.cpp.
#include <gtest/gtest.h>

#include "imap/client/connect.h"
#include "imap/client/step_limit.h"
#include "imap_test_server.h"
#include "lib/base64.h"
#include "log_capture.h"

namespace dariv::imap {
namespace {

using namespace std::chrono_literals;
using Client = test::ScriptedImapServer::Client;

// Ends each time-out text expected in these tests; errors that the server itself causes come
// without it.
const std::string kCheck = " \u2014 check your server settings or network connection";

// The authentication method comes before the password here, the reverse of their order in
// ImapConfig. Both are strings, so swapped arguments would compile.
ImapConfig config(std::uint16_t port, std::string security, std::string auth_method = "password",
                  std::string password = "secret") {
  return {"127.0.0.1", port, std::move(security), "user", std::move(password), std::move(auth_method), false};
}

// The limits are shared by the whole process. Saving and restoring them around each test keeps a
// shortened limit from reaching tests that run later, even when an assertion fails.
class ImapConnect : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = imap_limits(); }
  void TearDown() override { set_imap_limits(saved_); }
  ImapLimits saved_;
};

// A successful connection reads "connected", which matches none of the expected errors and so
// fails the comparison.
std::string connect_error(const ImapConfig& c) {
  auto r = test::run_io(open_imap_session(c));
  return r ? "connected" : r.error();
}

// The mode must match exactly: other capitals, an empty string and a trailing space are all
// refused. The accept count of 0 shows that the check comes before the connection.
TEST_F(ImapConnect, UnknownSecurityModeFailsBeforeAnyConnection) {
  test::ScriptedImapServer server([](Client& c) { c.stay_silent(); });
  for (std::string mode : {"TLS", "ssl", "", "StartTLS", "none "})
    EXPECT_EQ(connect_error(config(server.port(), mode)),
              "Unknown security mode: " + mode + ". Use \"tls\", \"starttls\", or \"none\".");
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(ImapConnect, EachStepFailsWithItsOwnText) {
  // The first value limits a single step and the second the whole connection, as the expected
  // texts here and in the next test show. With 1s against 10s, it is the step limit that ends the
  // silent cases.
  set_imap_limits({1s, 10s, 1s, 1s});
  auto greet = [](Client& c) { c.send("* OK ready\r\n"); };
  struct Case {
    std::string mode;
    std::function<void(Client&)> serve;
    std::string expected;  // the whole text, or its start when it ends in "…"
  };
  // The same silence gives three texts, because the mode decides what the client waits for first:
  // the greeting, the login or the TLS handshake. "BYE OK, too busy" shows that an OK later in the
  // greeting does not count. The scripts answer STARTTLS with the fixed tag a001, but copy the
  // login's tag from the first five characters of the line received.
  std::vector<Case> cases = {
      {"starttls", [](Client& c) { c.stay_silent(); }, "Reading server greeting timed out after 1s" + kCheck},
      {"none", [](Client& c) { c.stay_silent(); }, "IMAP authentication timed out after 1s" + kCheck},
      {"tls", [](Client& c) { c.stay_silent(); }, "TLS handshake with 127.0.0.1 timed out after 1s" + kCheck},
      {"starttls", [](Client& c) { c.send("* PREAUTH welcome back\r\n"), c.stay_silent(); },
       "Unexpected server greeting: * PREAUTH welcome back\r\n"},
      {"starttls", [](Client& c) { c.send("* BYE OK, too busy\r\n"), c.stay_silent(); },
       "Unexpected server greeting: * BYE OK, too busy\r\n"},
      {"starttls", [&](Client& c) { greet(c), c.line(), c.stay_silent(); },
       "STARTTLS response timed out after 1s" + kCheck},
      {"starttls", [&](Client& c) { greet(c), c.line(), c.send("* CAPABILITY IMAP4rev1\r\na001 BAD no\r\n"), c.stay_silent(); },
       "STARTTLS rejected: * CAPABILITY IMAP4rev1\r\na001 BAD no\r\n"},
      // An untagged OK is not the answer to STARTTLS.
      {"starttls", [&](Client& c) { greet(c), c.line(), c.send("* OK still here\r\n"), c.stay_silent(); },
       "STARTTLS response timed out after 1s" + kCheck},
      {"starttls", [&](Client& c) { greet(c), c.line(), c.send("a001 OK begin\r\n"), c.stay_silent(); },
       "TLS upgrade after STARTTLS timed out after 1s" + kCheck},
      {"starttls", [&](Client& c) { greet(c), c.line(); },
       "Failed to read STARTTLS response: End of file"},
      {"none", [&](Client& c) { greet(c), c.line(); }, "IMAP connection failed during login: connection lost"},
      {"none", [&](Client& c) { c.send("* BYE shutting down\r\n"); }, "IMAP connection failed during login: …"},
      {"none", [&](Client& c) { greet(c), c.send(c.line().substr(0, 5) + " NO [AUTHENTICATIONFAILED] nope\r\n"), c.stay_silent(); },
       "Login failed: no response: …"},
      {"none", [&](Client& c) { greet(c), c.send(c.line().substr(0, 5) + " BAD what\r\n"), c.stay_silent(); },
       "Login failed: bad response: …"},
  };
  for (const auto& c : cases) {
    test::ScriptedImapServer server(c.serve);
    std::string error = connect_error(config(server.port(), c.mode));
    if (c.expected.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is measured; cutting one
      // character would leave part of it in the text to compare.
      std::string start = c.expected.substr(0, c.expected.size() - std::string("…").size());
      EXPECT_EQ(error.substr(0, start.size()), start) << c.mode << " " << error;
    } else {
      EXPECT_EQ(error, c.expected) << c.mode;
    }
  }
}

TEST_F(ImapConnect, StepsWithinTheirLimitsStillMeetTheWholeLimit) {
  // Both waits of 900ms stay below the 1500ms step limit, but together they use 1.8s of the 2s
  // allowed. The TLS upgrade then has about 0.2s left, and the whole limit ends it long before its
  // own step limit would at 3.3s.
  set_imap_limits({1500ms, 2s, 1s, 1s});
  test::ScriptedImapServer server([](Client& c) {
    std::this_thread::sleep_for(900ms);
    c.send("* OK slow\r\n");
    c.line();
    std::this_thread::sleep_for(900ms);
    c.send("a001 OK go on\r\n");
    c.stay_silent();
  });
  EXPECT_EQ(connect_error(config(server.port(), "starttls")),
            "IMAP connection to 127.0.0.1:" + std::to_string(server.port()) + " timed out after 2s" + kCheck);
}

// Sent as it stands, the part after the line break would reach the server as a command of its own,
// "A2 DELETE INBOX". The client's validation has to refuse such a password before the login line
// is written.
TEST_F(ImapConnect, APasswordWithALineBreakIsRefusedBeforeLogin) {
  std::string seen;
  test::ScriptedImapServer server([&](Client& c) {
    c.send("* OK\r\n");
    seen = c.line(1500ms);
  });
  std::string error = connect_error(config(server.port(), "none", "password", "pw\nA2 DELETE INBOX"));
  EXPECT_EQ(error.substr(0, 22), "Login failed: validate") << error;
  EXPECT_EQ(seen, "");
}

// A server that explains a refused token in a continuation gets an empty line and then says NO;
// without that line both sides would wait for the step limit.
TEST_F(ImapConnect, RefusedTokenEndsAtOnceAfterTheContinuation) {
  // The limits are long, so a client that did not answer the continuation would wait 20s and
  // report a time-out, not the server's NO.
  set_imap_limits({20s, 30s, 1s, 1s});
  std::string command, answer;
  test::ScriptedImapServer server([&](Client& c) {
    c.send("* OK\r\n");
    command = c.line();
    c.send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
    // The marker tells an empty line received from an answer that was never assigned, which would
    // be empty too.
    answer = c.line() + "<end>";
    c.send(command.substr(0, 5) + " NO [AUTHENTICATIONFAILED] Invalid token\r\n");
    c.stay_silent();
  });
  test::LogCapture logs;
  std::string error = connect_error(config(server.port(), "none", "oauth2", "tok-12345"));
  EXPECT_EQ(error.substr(0, 42), "XOAUTH2 authentication failed: no response") << error;
  // The token travels with the command itself, not in a later line. The tag A0001 has five
  // characters, which is why the server script cuts its reply tag at 5.
  EXPECT_EQ(command, "A0001 AUTHENTICATE XOAUTH2 " + encode_base64(xoauth2_initial_response("user", "tok-12345")));
  EXPECT_EQ(answer, "<end>");
  EXPECT_TRUE(logs.has("info brelmo::imap::client IMAP XOAUTH2 auth starting for user=user host=127.0.0.1 token_len=9"));
  EXPECT_TRUE(logs.has("info brelmo::imap::client IMAP sending inline XOAUTH2 for user"));
  EXPECT_TRUE(logs.has("error brelmo::imap::client IMAP XOAUTH2 failed: no response"));
  // The log may give the token's length, 9 here, but not the token.
  EXPECT_FALSE(logs.has("tok-12345"));
}

TEST(ImapXoauth2, InitialResponseLayout) {
  std::string r = xoauth2_initial_response("someone@example.test", "ya29.token");
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // the "a" of "auth" is one.
  EXPECT_EQ(r, std::string("user=someone@example.test\x01" "auth=Bearer ya29.token\x01\x01"));
  // The 20 fixed bytes are "user=" with 5, "auth=Bearer " with 12, and three \x01 separators.
  EXPECT_EQ(r.size(), std::string("someone@example.test").size() + std::string("ya29.token").size() + 20);
}

}  // namespace
}  // namespace dariv::imap
