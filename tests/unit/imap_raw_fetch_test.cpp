// The hand-driven IMAP road: its line parsers, the fetch fallback against Dovecot and against a
// scripted server (for answers Dovecot will not give), and the diagnostic transcript.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dovecot_suite.h"
#include "imap/client/connect.h"
#include "imap/client/raw_connection.h"
#include "imap/client/raw_diagnostic.h"
#include "imap/client/raw_fetch.h"
#include "imap_test_server.h"
#include "lib/base64.h"
#include "log_capture.h"

namespace dariv::imap {
namespace {

using namespace std::chrono_literals;
using Client = test::ScriptedImapServer::Client;

// Ends the time-out texts that also name the seconds; "FETCH timeout" and "a1: timeout" below come
// without it.
const std::string kCheck = " \u2014 check your server settings or network connection";

// ---- parsers ------------------------------------------------------------------------------------

TEST(ImapRawParsers, NumbersOfResponseLines) {
  struct Uid {
    std::string line;
    std::optional<std::uint32_t> uid;
  };
  // Digits are read up to the first other character, so 12abc gives 12. A value beyond 32 bits
  // gives nothing instead of wrapping, and UIDVALIDITY is not mistaken for UID.
  for (const Uid& c : std::vector<Uid>{
           {"* 1 FETCH (UID 42 FLAGS (\\Seen))\r\n", 42},
           {"* 1 FETCH (FLAGS () UID 7 BODY[] {3}\r\n", 7},
           {"* 1 FETCH (UID 4294967295)", 4294967295u},
           {"* 1 FETCH (UID 4294967296)", std::nullopt},
           {"* OK [UIDVALIDITY 3857529045] UIDs valid", std::nullopt},
           {"* 1 FETCH (UID x)", std::nullopt},
           {"* 1 FETCH (UID 12)", 12},
           {"* 1 FETCH (UID 12abc)", 12},
       })
    EXPECT_EQ(raw_parse_uid(c.line), c.uid) << c.line;

  struct Literal {
    std::string line;
    std::optional<std::uint64_t> size;
  };
  // The literal must close the line, apart from its line break, so "{12} x" has no size. The last
  // opening brace counts, which makes "{1{2}" a 2. Sizes use the full 64 bits, and one more than
  // the maximum gives nothing.
  for (const Literal& c : std::vector<Literal>{
           {"* 1 FETCH (UID 5 BODY[] {2345}\r\n", 2345},
           {"* 1 FETCH (UID 5 BODY[] {+12}", 12},
           {"* 1 FETCH (UID 5 BODY[] {}", std::nullopt},
           {"* 1 FETCH (UID 5 BODY[] {-1}", std::nullopt},
           {"* 1 FETCH (UID 5 BODY[] {12} x", std::nullopt},
           {"* 1 FETCH (UID 5 BODY[] {1{2}", 2},
           {"{18446744073709551615}", 18446744073709551615ull},
           {"{18446744073709551616}", std::nullopt},
           {"* 1 FETCH (UID 5 FLAGS ())", std::nullopt},
       })
    EXPECT_EQ(raw_literal_size(c.line), c.size) << c.line;

  struct Count {
    std::string line, keyword;
    std::optional<std::uint32_t> n;
  };
  // The line has to start with a star, so a tagged line with the same words gives nothing. Extra
  // spaces and a plus sign are accepted.
  for (const Count& c : std::vector<Count>{
           {"* 17 EXISTS\r\n", "EXISTS", 17},
           {"  *  9   EXISTS  ", "EXISTS", 9},
           {"* +3 EXISTS", "EXISTS", 3},
           {"* EXISTS", "EXISTS", std::nullopt},
           {"* 3 RECENT", "EXISTS", std::nullopt},
           {"* 4294967296 EXISTS", "EXISTS", std::nullopt},
           {"a2 17 EXISTS", "EXISTS", std::nullopt},
           {"* 2 EXPUNGE", "EXPUNGE", 2},
       })
    EXPECT_EQ(raw_untagged_count(c.line, c.keyword), c.n) << c.line;

  struct Code {
    std::string line, key;
    std::optional<std::uint32_t> n;
  };
  // The value needs the closing bracket after it and may have spaces around it. A missing value, a
  // word in its place or another key all give nothing.
  for (const Code& c : std::vector<Code>{
           {"* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", "UIDVALIDITY", 3857529045u},
           {"* OK [UNSEEN 12] first unseen", "UNSEEN", 12},
           {"* OK [UIDVALIDITY  7 ] spaces", "UIDVALIDITY", 7},
           {"* OK [UIDVALIDITY] none", "UIDVALIDITY", std::nullopt},
           {"* OK [UIDVALIDITY 5 unclosed", "UIDVALIDITY", std::nullopt},
           {"* OK [UIDNEXT 4392] predicted", "UIDVALIDITY", std::nullopt},
           {"* OK [UIDVALIDITY x] text", "UIDVALIDITY", std::nullopt},
       })
    EXPECT_EQ(raw_response_code_value(c.line, c.key), c.n) << c.line;
}

TEST(ImapRawParsers, FlagsText) {
  EXPECT_EQ(raw_flags_text("* 1 FETCH (FLAGS (\\Seen \\Flagged) UID 1)"), "\\Seen \\Flagged");
  // An empty list, an unclosed one and a missing one all give the same empty text, so a caller
  // cannot tell them apart.
  EXPECT_EQ(raw_flags_text("* 1 FETCH (UID 1 FLAGS ())"), "");
  EXPECT_EQ(raw_flags_text("* 1 FETCH (UID 1 FLAGS (\\Seen"), "");
  EXPECT_EQ(raw_flags_text("* 1 FETCH (UID 1)"), "");
}

TEST(ImapRawParsers, InternalDate) {
  // Puts the date inside a whole FETCH line, since the parser has to find the quoted part itself.
  auto line = [](const std::string& date) { return "* 1 FETCH (UID 42 INTERNALDATE \"" + date + "\" BODY[] {5}\r\n"; };
  struct Case {
    std::string date;
    std::optional<std::int64_t> seconds;
  };
  // The zone is subtracted from the local time: 02:44:25 without a zone is 837571465, so -0700
  // adds 25200 seconds and gives 837596665, while +0700 gives 837546265. Day 40 of January with
  // hour 25 runs on to 10 February 01:00. Month names match in either case but must have three
  // letters.
  for (const Case& c : std::vector<Case>{
           {"17-Jul-1996 02:44:25 -0700", 837596665},
           {"17-JUL-1996 02:44:25", 837571465},
           {" 1-Jan-1970 00:00:00 +0000", 0},
           {"31-Dec-1969 23:59:59 +0000", -1},
           {"01-Mar-1900 00:00:00 +0000", -2203891200},
           {"01-Jan-1600 00:00:00 +0000", -11676096000},
           {"29-Feb-2000 00:00:00 +0100", 951778800},
           {"40-Jan-2000 25:00:00 +0000", 950144400},  // not range-checked: counts on
           {"17-Jul-1996 02:44:25 +07", 837571465},    // a zone of another length is no offset
           {"17-Jul-1996 02:44:25 +0700 extra", 837546265},
           {"17-Jul-1996", std::nullopt},
           {"17-Jull-1996 02:44:25 +0000", std::nullopt},
           {"17/Jul/1996 02:44:25 +0000", std::nullopt},
           {"17-Jul-1996 02:44 +0000", std::nullopt},
           {"17-Jul-99999999999 02:44:25 +0000", std::nullopt},
       })
    EXPECT_EQ(raw_parse_internal_date(line(c.date)), c.seconds) << c.date;
  // Without the closing quote the date is not used, although all its digits are there.
  EXPECT_EQ(raw_parse_internal_date("* 1 FETCH (UID 42 INTERNALDATE \"17-Jul-1996 02:44:25"), std::nullopt);
  EXPECT_EQ(raw_parse_internal_date("* 1 FETCH (UID 42 FLAGS ())"), std::nullopt);
}

TEST(ImapRawParsers, SelectStatusAndSequenceSets) {
  ImapFolderStatus s = raw_select_status(
      "* FLAGS (\\Seen)\r\n* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UNSEEN 2] first\r\n"
      "* OK [UIDVALIDITY 1700000000] ok\r\n* OK [UIDNEXT 99] next\r\n* 4 EXISTS\r\na2 OK [READ-WRITE] done\r\n");
  EXPECT_EQ(s.exists, 4u);  // the last one counts
  EXPECT_EQ(s.uidvalidity, 1700000000u);
  EXPECT_EQ(s.unseen, 2u);
  // The answer above does carry UIDNEXT 99, but the parser does not take it over and the field
  // stays 0.
  EXPECT_EQ(s.uidnext, 0u);
  EXPECT_EQ(s.highest_modseq, std::nullopt);
  // Zero stands for a UIDVALIDITY the server did not announce.
  EXPECT_EQ(raw_select_status("* 1 EXISTS\r\na2 OK done\r\n").uidvalidity, 0u);

  for (std::string ok : {"1", "1:*", "*", "100:200", "42,7", "1,3:5,9:*", "4294967295"})
    EXPECT_TRUE(is_imap_sequence_set(ok)) << ok;
  // Numbers must be plain 32-bit values from 1 without a leading zero, sign or space. The last
  // entries matter because the set goes into the command line as it is: a line break in it would
  // start a second command.
  for (std::string bad : {"", "0", "01", "1:", ":2", "1:2:3", "1,,2", "1 2", "+1", "4294967296", "1:*\r\na9 LOGOUT",
                          "1:* (BODY[])"})
    EXPECT_FALSE(is_imap_sequence_set(bad)) << bad;
}

// ---- the fallback against a scripted server ------------------------------------------------------

ImapConfig scripted(std::uint16_t port, std::string auth_method = "password", std::string password = "pa\"ss") {
  // The default password holds a quote, so each LOGIN built from it has to be escaped.
  return {"127.0.0.1", port, "none", "user", std::move(password), std::move(auth_method), false};
}

// Greets, logs in and selects, keeping the commands received.
void serve_until_fetch(Client& c, std::vector<std::string>& commands) {
  // Client and script move in lockstep with fixed tags, so the client has to number its commands
  // from a1. The third command, the FETCH, is read but left for the caller to answer.
  c.send("* OK ready\r\n");
  commands.push_back(c.line());
  c.send("a1 OK logged in\r\n");
  commands.push_back(c.line());
  // UIDNEXT is sent on purpose, so that the tests can see the result leave it at 0.
  c.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 77] ok\r\n* OK [UNSEEN 2] first\r\n* OK [UIDNEXT 9] n\r\na2 OK done\r\n");
  commands.push_back(c.line());
}

std::function<void(Client&)> fetching(std::function<void(Client&)> fetch) {
  // The fetch handler is copied into the closure, which outlives this call. A handler that simply
  // returns plays a server that closes the connection; one that calls stay_silent keeps it open.
  return [fetch](Client& c) {
    std::vector<std::string> ignored;
    serve_until_fetch(c, ignored);
    fetch(c);
  };
}

// Sends `text` a few bytes at a time, so the reader sees it over many reads.
void trickle(Client& c, const std::string& text, std::size_t piece = 7) {
  // With the default of 7 a text of 20 bytes goes out as 7, 7 and 6. The pause keeps the pieces
  // from being joined on the way, so tags, line ends and literal sizes get cut in the middle.
  for (std::size_t at = 0; at < text.size(); at += piece) {
    c.send(text.substr(at, piece));
    std::this_thread::sleep_for(2ms);
  }
}

const std::string kBody = "Subject: hi\r\nFrom: a@b.test\r\n\r\nbody\r\n";

class ImapRawScripted : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = imap_limits(); }
  // Restores the shared limits even when an assertion ended the test early.
  void TearDown() override { set_imap_limits(saved_); }
  ImapLimits saved_;
};

TEST_F(ImapRawScripted, FetchSplitOverManyReads) {
  std::vector<std::string> commands;
  // The script runs on another thread than the test. It sets this flag after its last push, and
  // the test reads commands only once it has seen the flag, so the vector is never used from both
  // sides at once.
  std::atomic<bool> done{false};
  auto serve = [&](Client& c) {
    serve_until_fetch(c, commands);
    const std::string size = "{" + std::to_string(kBody.size()) + "}";
    // Only the first response becomes a message. The second FETCH has no literal, and the last two
    // have no UID on the line before theirs: "UID 9" and "UID 7" follow the body and come too
    // late. Those bodies still have to be skipped by their exact size, or their text would be read
    // as response lines.
    trickle(c,
            "* 1 FETCH (UID 42 FLAGS (\\Seen \\Flagged) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" BODY[] " + size +
                "\r\n" + kBody + ")\r\n" +
                "* 2 EXPUNGE\r\n"
                "* 2 FETCH (UID 8 FLAGS (\\Seen))\r\n"
                "* 3 FETCH (FLAGS (\\Draft) BODY[] {5}\r\nhello UID 9)\r\n"
                "* 4 FETCH (BODY[] " + size + "\r\n" + kBody + " UID 7 FLAGS (\\Seen))\r\n"
                "a3 OK done\r\n");
    // Waits for the LOGOUT that the client sends after the answer is complete.
    commands.push_back(c.line());
    done = true;
  };
  test::LogCapture logs;
  test::ScriptedImapServer server(serve);
  auto r = test::run_io(raw_fetch_messages(scripted(server.port()), "INBOX", "42,7,9"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->messages.size(), 1u);
  const ImapMessage& m = r->messages[0];
  EXPECT_EQ(m.uid, 42u);
  EXPECT_EQ(m.folder, "INBOX");
  EXPECT_TRUE(m.is_read);
  EXPECT_TRUE(m.is_starred);
  EXPECT_FALSE(m.is_draft);
  EXPECT_EQ(m.date, 837596665);  // no Date header: the INTERNALDATE stands in
  EXPECT_EQ(m.subject, "hi");
  EXPECT_EQ(m.raw_size, kBody.size());
  EXPECT_EQ(r->folder_status.exists, 3u);
  EXPECT_EQ(r->folder_status.uidvalidity, 77u);
  EXPECT_EQ(r->folder_status.unseen, 2u);
  // The server announced UIDNEXT 9, which the fallback does not report.
  EXPECT_EQ(r->folder_status.uidnext, 0u);
  // The skipped message is logged with the line up to its literal, not with the body.
  EXPECT_TRUE(logs.has("RAW FETCH: could not parse UID from: * 3 FETCH (FLAGS (\\Draft) BODY[] {5}")) << logs.text();
  EXPECT_TRUE(logs.has("RAW IMAP FETCH INBOX: parsed 1 raw messages"));

  // The fetch can return before the server thread has read the LOGOUT, so the test waits up to 5
  // s, 500 times 10 ms.
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
  // Has to stop the test here: without the flag the server thread might still be writing to
  // commands.
  ASSERT_TRUE(done);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], "a1 LOGIN \"user\" \"pa\\\"ss\"");
  EXPECT_EQ(commands[1], "a2 SELECT \"INBOX\"");
  // The UIDs go out in the order they were given. PEEK matters, since a plain BODY[] would mark
  // the messages as seen on the server.
  EXPECT_EQ(commands[2], "a3 UID FETCH 42,7,9 (UID FLAGS INTERNALDATE BODY.PEEK[])");
  EXPECT_EQ(commands[3], "a4 LOGOUT");
}

TEST_F(ImapRawScripted, EachFailureEndsTheFallbackWithItsText) {
  // Gives each silent case an end after about a second, and fixes the "after 1s" in the expected
  // texts.
  set_imap_limits({1s, 1s, 1s, 1s});
  struct Case {
    std::string name;
    std::function<void(Client&)> serve;
    std::string expected;
    // An empty host means the default account of scripted(). A case that needs another security
    // mode or login brings its own config, with port 0 until the loop fills it in.
    ImapConfig config = {};
  };
  std::vector<Case> cases = {
      {"literal too large", fetching([](Client& c) {
         // No byte of the body follows, yet the expected error is not a time-out: the size alone
         // is refused, before anything is read for it.
         c.send("* 1 FETCH (UID 5 FLAGS () BODY[] {536870913}\r\n");
         c.stay_silent();
       }),
       "read literal for UID 5: literal too large"},
      {"silent after FETCH", fetching([](Client& c) { c.stay_silent(); }), "FETCH timeout"},
      {"silent inside a literal", fetching([](Client& c) {
         // Ten of the 100 bytes arrive, so the limit strikes inside the literal and the error
         // names the UID. In the next silent case the four bytes are complete, the client waits
         // for a new line, and the plain FETCH text applies.
         c.send("* 1 FETCH (UID 5 BODY[] {100}\r\nonly a few");
         c.stay_silent();
       }),
       "read literal for UID 5 timed out after 1s" + kCheck},
      {"silent after a literal", fetching([](Client& c) {
         c.send("* 1 FETCH (UID 5 BODY[] {4}\r\nabcd");
         c.stay_silent();
       }),
       "FETCH timeout"},
      {"closed during FETCH", fetching([](Client& c) { c.send("* 1 FETCH (UID 5 FLAGS ())\r\n"); }),
       "Connection closed during FETCH"},
      {"closed inside a literal", fetching([](Client& c) { c.send("* 1 FETCH (UID 5 BODY[] {100}\r\nabc"); }),
       "read literal for UID 5: failed to fill whole buffer"},
      {"closed inside a skipped literal", fetching([](Client& c) { c.send("* 1 FETCH (BODY[] {100}\r\nabc"); }),
       "discard literal: failed to fill whole buffer"},
      {"FETCH refused", fetching([](Client& c) { c.send("* 1 FETCH (UID 5 BODY[] {3}\r\nabc)\r\na3 NO gone\r\n"); }),
       "FETCH failed: a3 NO gone\r\n"},
      {"not UTF-8", fetching([](Client& c) { c.send("* 1 FETCH (UID 5 \xff\xfe)\r\n"); }),
       "FETCH read: stream did not contain valid UTF-8"},
      {"silent greeting", [](Client& c) { c.stay_silent(); }, "greeting timed out after 1s" + kCheck},
      {"login refused",
       [](Client& c) {
         c.send("* OK hi\r\n");
         c.line();
         c.send("a1 NO [AUTHENTICATIONFAILED] wrong\r\n");
       },
       "a1 failed: a1 NO [AUTHENTICATIONFAILED] wrong\r\n"},
      {"silent login",
       [](Client& c) {
         c.send("* OK hi\r\n");
         c.stay_silent();
       },
       "a1: timeout"},
      {"closed after login",
       [](Client& c) {
         // The script ends after the login, so it is the SELECT, tagged a2, that meets the closed
         // connection.
         c.send("* OK hi\r\n");
         c.line();
         c.send("a1 OK in\r\n");
       },
       "a2: connection closed"},
      {"folder missing",
       [](Client& c) {
         c.send("* OK hi\r\n");
         c.line();
         c.send("a1 OK in\r\n");
         c.line();
         c.send("a2 NO [NONEXISTENT] no such folder\r\n");
       },
       "a2 failed: a2 NO [NONEXISTENT] no such folder\r\n"},
      // Only the letters OK count, wherever they stand; this answer has none.
      {"STARTTLS refused",
       [](Client& c) {
         // STARTTLS carries the tag a0, which leaves a1 for the login in every mode.
         c.send("* OK hi\r\n");
         c.line();
         c.send("a0 BAD not now\r\n");
       },
       "STARTTLS rejected: a0 BAD not now\r\n", {"127.0.0.1", 0, "starttls", "user", "pw", "password", false}},
      // A refused token is explained in a continuation; answering it brings the NO at once.
      {"XOAUTH2 refused",
       [](Client& c) {
         c.send("* OK hi\r\n");
         // The string is split before "auth" because a hex escape takes in every hex digit after
         // it, and the letter a is one. On a different command the script returns and closes, so
         // the case fails with another text.
         if (c.line() != "a1 AUTHENTICATE XOAUTH2 " + encode_base64("user=user\x01" "auth=Bearer tok\x01\x01")) return;
         c.send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
         // The client has to reply with an empty line. The tagged NO is sent only after that, so a
         // client that merely waited for it would run into the time limit.
         if (c.line() != "") return;
         c.send("a1 NO [AUTHENTICATIONFAILED] bad token\r\n");
       },
       "a1 failed: a1 NO [AUTHENTICATIONFAILED] bad token\r\n", scripted(0, "oauth2", "tok")},
  };
  for (Case& c : cases) {
    // Each case gets a fresh server and connection, so its tags start again at the beginning.
    test::ScriptedImapServer server(c.serve);
    ImapConfig config = c.config.host.empty() ? scripted(server.port()) : c.config;
    // The port is known only once the server listens, so it is set here for both kinds of config.
    config.port = server.port();
    auto r = test::run_io(raw_fetch_messages(config, "INBOX", "5"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

TEST_F(ImapRawScripted, RefusedBeforeAnyConnection) {
  test::ScriptedImapServer server([](Client& c) { c.stay_silent(); });
  auto error = [&](ImapConfig config, std::string uids) {
    auto r = test::run_io(raw_fetch_messages(config, "INBOX", uids));
    return r ? std::string("ok") : r.error();
  };
  ImapConfig config = scripted(server.port());
  // The mode is compared with its case: "TLS" is not "tls", and it is refused instead of falling
  // back to another mode.
  config.security = "TLS";
  EXPECT_EQ(error(config, "5"), "Unknown security mode: TLS. Use \"tls\", \"starttls\", or \"none\".");
  EXPECT_EQ(error(scripted(server.port(), "password", "a\nb"), "5"), "validate: invalid character in input: '\n'");
  EXPECT_EQ(error(scripted(server.port()), "5 BODY[]"),
            "Invalid UID set: 5 BODY[] (an IMAP sequence set such as 1:* or 100:200)");
  // The carriage return comes first, but the error names the line feed.
  auto folder = test::run_io(raw_fetch_messages(scripted(server.port()), "a\r\nb", "5"));
  EXPECT_EQ(folder.error(), "validate: invalid character in input: '\n'");
  // Checked after all the refusals: the server was listening the whole time and none of them got
  // as far as connecting.
  EXPECT_EQ(server.accepted(), 0);
}

// ---- against Dovecot ----------------------------------------------------------------------------

class ImapRawDovecot : public test::DovecotSuite<ImapRawDovecot> {
 protected:
  static ImapConfig config(std::string security = "none") { return peer_config(std::move(security), true); }
};

TEST_F(ImapRawDovecot, FetchesInServerOrderInEveryMode) {
  ImapConfig oauth = config("tls");
  oauth.auth_method = "oauth2";
  // An OAuth account carries its token in the password field.
  oauth.password = peer_.oauth_token;
  for (const ImapConfig& c : {config("none"), config("starttls"), config("tls"), oauth}) {
    // The set is out of order and asks for UID 99, which does not exist. The messages come back as
    // the server sends them, 2, 3 and 5, and the missing one is no error.
    auto r = test::run_io(raw_fetch_messages(c, "INBOX", "5,2,99,3"));
    ASSERT_TRUE(r) << c.security << " " << c.auth_method << ": " << r.error();
    ASSERT_EQ(r->messages.size(), 3u) << c.security;
    std::vector<std::uint32_t> uids;
    for (const auto& m : r->messages) uids.push_back(m.uid);
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{2, 3, 5}));
    // The generated mailbox: odd messages seen, every fifth flagged as well.
    EXPECT_FALSE(r->messages[0].is_read);
    // The indexes follow the UIDs 2, 3 and 5: the even one is unread, 3 is read, and 5 is both
    // read and flagged.
    EXPECT_TRUE(r->messages[1].is_read);
    EXPECT_TRUE(r->messages[2].is_read && r->messages[2].is_starred);
    EXPECT_EQ(r->messages[2].subject, "Test message 5");
    EXPECT_NE(r->folder_status.uidvalidity, 0u);
    EXPECT_EQ(r->folder_status.exists, 6u);
    EXPECT_EQ(r->folder_status.uidnext, 0u);
  }
}

TEST_F(ImapRawDovecot, RefusalsOfTheServer) {
  ImapConfig wrong = config();
  wrong.password = "wrong";
  auto login = test::run_io(raw_fetch_messages(wrong, "INBOX", "1"));
  ASSERT_FALSE(login);
  // Only the start is compared, because the rest is the server's own wording. The tag tells the
  // step: a1 is the login, a2 the SELECT.
  EXPECT_TRUE(login.error().starts_with("a1 failed: a1 NO ")) << login.error();
  auto folder = test::run_io(raw_fetch_messages(config(), "Nowhere", "1"));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("a2 failed: a2 NO ")) << folder.error();
  // A folder whose name needs quoting, selected and empty.
  auto quoted = test::run_io(raw_fetch_messages(config(), "Quote\"d", "1:*"));
  ASSERT_TRUE(quoted) << quoted.error();
  // An open range over an empty folder gives an empty list, not an error.
  EXPECT_TRUE(quoted->messages.empty());
}

// ---- the diagnostic -----------------------------------------------------------------------------

TEST_F(ImapRawDovecot, DiagnosticTranscripts) {
  auto ok = test::run_io(imap_raw_fetch_diagnostic(config(), "INBOX", "1:2"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->starts_with("S: * OK")) << *ok;
  EXPECT_NE(ok->find("S: a1 OK"), std::string::npos) << *ok;
  EXPECT_NE(ok->find("* 6 EXISTS"), std::string::npos) << *ok;
  // Later searches start at this offset, so a match in the login or SELECT part cannot satisfy
  // them.
  const auto fetch = ok->find("FETCH response:\n");
  ASSERT_NE(fetch, std::string::npos) << *ok;
  EXPECT_NE(ok->find("* 1 FETCH (UID 1 FLAGS (\\Seen", fetch), std::string::npos) << *ok;
  EXPECT_NE(ok->find("a3 OK", fetch), std::string::npos) << *ok;
  // The transcript is meant to be shown to people, so the password must not occur anywhere in it.
  EXPECT_EQ(ok->find(peer_.password), std::string::npos);

  // After STARTTLS the greeting was read in the clear and is not part of the transcript.
  auto upgraded = test::run_io(imap_raw_fetch_diagnostic(config("starttls"), "INBOX", "1"));
  ASSERT_TRUE(upgraded) << upgraded.error();
  EXPECT_TRUE(upgraded->starts_with("S: a1 OK")) << *upgraded;

  // An OAuth account logs in with its token as XOAUTH2, never as a password.
  ImapConfig oauth = config("tls");
  oauth.auth_method = "oauth2";
  oauth.password = peer_.oauth_token;
  auto token = test::run_io(imap_raw_fetch_diagnostic(oauth, "INBOX", "1"));
  ASSERT_TRUE(token) << token.error();
  EXPECT_NE(token->find("S: a1 OK"), std::string::npos) << *token;

  // A wrong password stands in the transcript; the server's complaints about SELECT and FETCH follow.
  ImapConfig wrong = config();
  wrong.password = "wrong";
  auto refused = test::run_io(imap_raw_fetch_diagnostic(wrong, "INBOX", "1:*"));
  // A refused login is still a successful result here: the diagnostic goes on with its commands so
  // that the transcript shows each answer. A server takes SELECT and FETCH only after a login,
  // hence the two BAD lines.
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_NE(refused->find("S: a1 NO"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("S: a2 BAD"), std::string::npos) << *refused;
  const auto complaint = refused->find("FETCH response:\n");
  ASSERT_NE(complaint, std::string::npos) << *refused;
  EXPECT_NE(refused->find("a3 BAD", complaint), std::string::npos) << *refused;
}

TEST(ImapRawDiagnostic, GathersAFetchAnswerSplitOverReads) {
  // The server pauses 150 ms after each piece, longer than the first value, while the three pauses
  // together, 450 ms, stay below the second. A quiet spell in the middle must therefore not end
  // the gathering.
  DiagnosticTiming quick{20ms, 2s};
  test::ScriptedImapServer server([](Client& c) {
    c.send("* OK ready\r\n");
    c.line();
    c.send("a1 OK in\r\n");
    c.line();
    c.send("* 2 EXISTS\r\na2 OK selected\r\n");
    c.line();
    // The completion marker itself arrives in two pieces.
    for (std::string piece : {"* 1 FETCH (UID 4 FLAGS (\\Seen))\r\n", "* 2 FETCH (UID 9 FLAGS ())\r\na3 O", "K done\r\n"}) {
      // The second piece ends in "a3 O" and the third starts with "K", so the end can be found
      // only in the gathered text, not in a single piece.
      c.send(piece);
      std::this_thread::sleep_for(150ms);
    }
    // Keeps the connection open until the client sends another line or closes, so the end of the
    // script does not cut the answer short.
    c.line();
  });
  auto r = test::run_io(imap_raw_fetch_diagnostic(scripted(server.port()), "INBOX", "1:*", quick));
  ASSERT_TRUE(r) << r.error();
  // Each step gets one "S: " in front, even where its answer has two lines. The FETCH part has its
  // own heading instead and joins the pieces without a gap.
  EXPECT_EQ(*r,
            "S: * OK ready\r\nS: a1 OK in\r\nS: * 2 EXISTS\r\na2 OK selected\r\nFETCH response:\n"
            "* 1 FETCH (UID 4 FLAGS (\\Seen))\r\n* 2 FETCH (UID 9 FLAGS ())\r\na3 OK done\r\n");
}

TEST(ImapRawDiagnostic, EndsOfTheFetchPiece) {
  DiagnosticTiming quick{10ms, 300ms};
  // Answers in lockstep up to the FETCH, which is read but left to the handler. The handler is
  // held by value, since the returned closure outlives the call.
  auto until_fetch = [](std::function<void(Client&)> then) {
    return [then](Client& c) {
      c.send("* OK ready\r\n");
      c.line();
      c.send("a1 OK in\r\n");
      c.line();
      c.send("a2 OK selected\r\n");
      c.line();
      then(c);
    };
  };
  {
    test::ScriptedImapServer server(until_fetch([](Client& c) {
      c.send("* 1 FETCH (UID 4 FLAGS ())\r\n");
      c.stay_silent();
    }));
    auto r = test::run_io(imap_raw_fetch_diagnostic(scripted(server.port()), "INBOX", "1", quick));
    ASSERT_TRUE(r) << r.error();
    // What had arrived before the limit is kept, and the mark is put right behind it.
    EXPECT_TRUE(r->ends_with("FETCH response:\n* 1 FETCH (UID 4 FLAGS ())\r\n[timeout]")) << *r;
  }
  {
    // A server that streams without end: the piece is cut at its limit.
    test::ScriptedImapServer server(until_fetch([](Client& c) {
      // The block consists of whole lines: at 28 bytes each it takes 2341 of them, 65548 bytes, to
      // reach 64 KiB. None carries the tag a3, so the client never sees an end.
      const std::string line = "* 1 FETCH (UID 4 FLAGS ())\r\n";
      std::string block;
      while (block.size() < 64 * 1024) block += line;
      // Sends at least one block more than the limit, so the cut is certain to be reached whatever
      // the block size.
      for (std::size_t sent = 0; sent < kDiagnosticFetchLimit + block.size(); sent += block.size()) c.send(block);
      c.stay_silent();
    }));
    auto r = test::run_io(imap_raw_fetch_diagnostic(scripted(server.port()), "INBOX", "1", quick));
    ASSERT_TRUE(r) << r.error();
    const std::string cut = "[truncated after " + std::to_string(kDiagnosticFetchLimit) + " bytes]";
    EXPECT_TRUE(r->ends_with(cut)) << r->substr(r->size() - 100);
    // The 200 bytes leave room for the lines before the FETCH part and for the mark at the end.
    EXPECT_LT(r->size(), kDiagnosticFetchLimit + 200);
  }
}

TEST(ImapRawDiagnostic, RefusesInputThatWouldChangeTheCommandLine) {
  test::ScriptedImapServer server([](Client& c) { c.stay_silent(); });
  auto error = [&](std::string folder, std::string range) {
    auto r = test::run_io(imap_raw_fetch_diagnostic(scripted(server.port()), folder, range));
    return r ? std::string("ok") : r.error();
  };
  // Put into the command as it is, this range would end the FETCH line and send a DELETE as a
  // command of its own. The error repeats the input unchanged.
  EXPECT_EQ(error("INBOX", "1:* (BODY[])\r\na9 DELETE INBOX"),
            "Invalid UID set: 1:* (BODY[])\r\na9 DELETE INBOX (an IMAP sequence set such as 1:* or 100:200)");
  EXPECT_EQ(error("a\nb", "1:*"), "validate: invalid character in input: '\n'");
  // Both inputs are refused before a connection is made, so nothing of them reaches the server.
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
}  // namespace dariv::imap
