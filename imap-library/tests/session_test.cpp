/*
 * Runs commands and logins against a server scripted by the test, then checks the outcome, the
 * bytes sent and the messages put on the unsolicited channel. Test and peer share one PeerState:
 * lines the client writes collect in from_client and go to `respond`, whose answer is added to
 * to_client for the next reads. The script must therefore be in place before the command runs. An
 * empty to_client reads as a closed connection, so a reply without a completion ends the wait
 * instead of hanging it.
 */
#include <gtest/gtest.h>

#include "client/session.h"
#include "test_support.h"

namespace corvane {
namespace {

// `peer` must be declared before `session`, whose initializer copies the pointer. The session is
// built straight from a connection, with no greeting or login.
struct SessionFixture {
  std::shared_ptr<test::PeerState> peer = std::make_shared<test::PeerState>();
  ImapSession session{new_imap_connection(std::make_unique<test::ScriptedPeer>(peer))};

  // Answers the next command with `reply`, in which "$" stands for the command's tag.
  void answer(std::string reply) {
    // The lambda keeps its own copy of the reply and stays installed, so it answers later commands
    // too until it is replaced.
    peer->respond = [reply](const std::string& line) {
      std::string out = reply, tag = test::tag_of(line);
      // Replaces every "$", so "$ OK" becomes "A0001 OK" for the tag A0001. The search restarts at
      // the front each time and ends only because a tag holds no "$" itself.
      for (std::size_t at; (at = out.find('$')) != std::string::npos;) out.replace(at, 1, tag);
      return out;
    };
  }
  std::string checked(std::string_view command) {
    Outcome o = test::run(run_command_checked(session, command));
    return o ? "ok" : o.error().to_string();
  }
};

TEST(CommandTag, CountsFromA0001AndWrapsAfterA9999) {
  struct Case {
    std::uint64_t counter_before;
    const char* tag;
  } cases[] = {{0, "A0001"}, {41, "A0042"}, {9998, "A9999"}, {9999, "A0000"}, {10000, "A0001"}, {19999, "A0000"}};
  // The tag is the counter plus one, modulo 10,000, padded to four digits: 9998 gives A9999, 9999
  // gives A0000 and 10000 gives A0001.
  for (const auto& c : cases) {
    ImapConnection connection(std::make_unique<test::ScriptedPeer>(std::make_shared<test::PeerState>()));
    connection.tag_counter = c.counter_before;
    EXPECT_EQ(next_command_tag(connection), c.tag) << c.counter_before;
  }
}

TEST(CommandTag, LoginAndLaterCommandsShareOneSequence) {
  auto peer = std::make_shared<test::PeerState>();
  peer->respond = [](const std::string& line) { return test::tag_of(line) + " OK done\r\n"; };
  peer->to_client = "* OK greeting\r\n";
  auto session = test::run(run_login(new_imap_connection(std::make_unique<test::ScriptedPeer>(peer)), "u", "p"));
  ASSERT_TRUE(session.ok());
  EXPECT_TRUE(test::run(run_command_checked(*session, "NOOP")).ok());
  // The second command gets A0002 because the tag counter travels with the connection from the
  // login into the session.
  EXPECT_EQ(peer->from_client, "A0001 LOGIN \"u\" \"p\"\r\nA0002 NOOP\r\n");
}

// `channel`: the kinds that reached the unsolicited channel, in order.
struct CompletionCase {
  const char* name;
  const char* reply;
  // Either "ok" or the error's text, as `checked` returns it.
  const char* expected;
  const char* channel;
} const kCompletionCases[] = {
    {"ok", "$ OK done\r\n", "ok", ""},
    {"no with code", "$ NO [TRYCREATE] no such mailbox\r\n",
     "no response: code: Some(TryCreate), info: Some(\"no such mailbox\")", ""},
    {"bad", "$ BAD [UIDVALIDITY 42] nope\r\n", "bad response: code: Some(UidValidity(42)), info: Some(\"nope\")", ""},
    {"bare no", "$ NO\r\n", "no response: code: None, info: None", ""},
    {"bye completion", "$ BYE going \"away\"\r\n",
     "io: status: Bye, code: None, information: Some(\"going \\\"away\\\"\")", ""},
    {"preauth completion", "$ PREAUTH [ALERT] x\r\n", "io: status: PreAuth, code: Some(Alert), information: Some(\"x\")", ""},
    {"late NO of another tag ends the wait", "A0999 NO stale\r\n$ OK done\r\n",
     "no response: code: None, info: Some(\"stale\")", ""},
    {"late OK of another tag goes to the channel", "A0999 OK stale\r\n$ OK done\r\n", "ok",
     "Other"},
    {"untagged data goes to the channel", "* 3 EXPUNGE\r\n* 4 EXISTS\r\n* 1 RECENT\r\n* STATUS x (MESSAGES 1)\r\n+ go\r\n$ OK\r\n",
     "ok",
     "Expunge Exists Recent Status Other"},
    {"server closes first", "* OK still here\r\n", "connection lost", "Other"},
    {"unparsable answer", "$ OK\r\n)\r\n", "ok", ""},
    {"cut answer", "* 1 FETCH (BODY[] {50}\r\nabc", "io: bytes remaining in stream", ""},
};
// A tagged NO ends the wait even under another tag, whereas an OK under another tag goes to the
// channel and the wait goes on. BYE or PREAUTH as the completion is an io error. A close between
// responses gives "connection lost", but one in the middle of a response reports the bytes left
// over. Once the completion is found, a malformed line behind it does no harm.
TEST(WaitForCompletion, OutcomesByWhatTheServerSends) {

  for (const auto& c : kCompletionCases) {
    SessionFixture f;
    f.answer(c.reply);
    EXPECT_EQ(f.checked("NOOP"), c.expected) << c.name;
    // Indexed by the numeric value of the message kind, so the names must keep that order, and a
    // new kind needs an entry or the lookup runs past the array.
    static const char* names[] = {"Status", "Recent", "Exists", "Expunge", "Other"};
    std::string got;
    while (auto m = f.session.unsolicited_rx.try_receive())
      got += (got.empty() ? "" : " ") + std::string(names[static_cast<int>(m->kind)]);
    EXPECT_EQ(got, c.channel) << c.name;
  }
}

TEST(WaitForCompletion, ChannelContentIsCopiedOut) {
  SessionFixture f;
  // The command has finished before the messages are examined, so the number, mailbox and
  // attributes must not depend on its response buffers. Attributes keep their wire order, which
  // puts UIDNEXT at index 1.
  f.answer("* 7 EXPUNGE\r\n* STATUS \"Sent Items\" (MESSAGES 3 UIDNEXT 9)\r\n$ OK\r\n");
  EXPECT_EQ(f.checked("NOOP"), "ok");
  auto expunge = f.session.unsolicited_rx.try_receive();
  ASSERT_TRUE(expunge);
  EXPECT_EQ(expunge->number, 7u);
  auto status = f.session.unsolicited_rx.try_receive();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->mailbox, "Sent Items");
  ASSERT_EQ(status->attributes.size(), 2u);
  EXPECT_EQ(status->attributes[1].first, parse::StatusAttrKind::UidNext);
  EXPECT_EQ(status->attributes[1].second, 9u);
}

TEST(WaitForCompletion, FullChannelDropsAndTheCommandStillSucceeds) {
  SessionFixture f;
  std::string reply;
  // One more message than the channel holds: number 101 is dropped, and the oldest, number 1, is
  // still first in line.
  for (int i = 1; i <= 101; ++i) reply += "* " + std::to_string(i) + " EXISTS\r\n";
  f.answer(reply + "$ OK\r\n");
  EXPECT_EQ(f.checked("NOOP"), "ok");
  EXPECT_EQ(f.session.unsolicited_rx.size(), 100u);
  // Taking one message out also frees the place that the next command's message needs.
  EXPECT_EQ(f.session.unsolicited_rx.try_receive()->number, 1u);
  // Messages of later commands collect behind the first ones.
  f.answer("* 500 EXISTS\r\n$ OK\r\n");
  EXPECT_EQ(f.checked("NOOP"), "ok");
  std::uint32_t last = 0;
  while (auto m = f.session.unsolicited_rx.try_receive()) last = m->number;
  EXPECT_EQ(last, 500u);
}

TEST(WaitForCompletion, GoneReceiverDropsSilently) {
  auto [tx, rx] = make_unsolicited_channel(2);
  {
    // The receiver is destroyed at the end of this block. The channel is empty with room for two,
    // so the failed send is due to the missing receiver and not to a full queue.
    UnsolicitedReceiver gone = std::move(rx);
  }
  EXPECT_FALSE(tx.try_send(UnsolicitedResponse{}));
}

TEST(WaitForCompletion, WriteFailureReadsNothing) {
  SessionFixture f;
  f.peer->fail_writes = true;
  // A completion is ready to be read, so zero reads shows that the write error is returned before
  // any wait begins.
  f.peer->to_client = "A0001 OK\r\n";
  // Tests only the prefix, since the rest of the text comes from the system's error message.
  EXPECT_EQ(f.checked("NOOP").rfind("io: ", 0), 0u);
  EXPECT_EQ(f.peer->reads, 0u);
}

TEST(QuoteImapString, QuotesEscapesAndRefusesLineBreaks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"INBOX", "\"INBOX\""},
      {"", "\"\""},
      {"Sent Items", "\"Sent Items\""},
      {"p\"w\\d", "\"p\\\"w\\\\d\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"a\nb", "validate: invalid character in input: '\n'"},
      {"a\rb", "validate: invalid character in input: '\r'"},
      {"a\r\nb", "validate: invalid character in input: '\n'"},
  };
  // `out` holds the quoted string or the error text. Quotes and backslashes get a backslash, and
  // bytes above ASCII pass unchanged. For "a\r\nb" the error names '\n' although '\r' comes first,
  // so a line feed takes precedence wherever it stands.
  for (const auto& c : cases) {
    auto q = quote_imap_string(c.in);
    EXPECT_EQ(q ? *q : q.error().to_string(), c.out);
  }
}

TEST(RunLogin, LineBreakInPasswordSendsNothing) {
  auto peer = std::make_shared<test::PeerState>();
  auto result = test::run(run_login(new_imap_connection(std::make_unique<test::ScriptedPeer>(peer)), "joe", "a\nb"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "validate: invalid character in input: '\n'");
  // Not even the valid user name goes out: both arguments are checked before any of the command is
  // written.
  EXPECT_EQ(peer->from_client, "");
}

TEST(RunLogin, RefusedLoginMakesNoSession) {
  auto peer = std::make_shared<test::PeerState>();
  // The greeting has to be queued up front, because `respond` runs only once the client has sent a
  // line.
  peer->to_client = "* OK [CAPABILITY IMAP4rev1] ready\r\n";
  peer->respond = [](const std::string& line) {
    return "* CAPABILITY IMAP4rev1\r\n" + test::tag_of(line) + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
  };
  auto result = test::run(run_login(new_imap_connection(std::make_unique<test::ScriptedPeer>(peer)), "joe", "bad"));
  ASSERT_FALSE(result.ok());
  // The untagged CAPABILITY line doesn't end the login; the tagged NO does. A response code
  // without a kind of its own appears as Other with its name, and None where it has no argument.
  EXPECT_EQ(result.error().to_string(),
            "no response: code: Some(Other(\"AUTHENTICATIONFAILED\", None)), info: Some(\"Authentication failed.\")");
}

}  // namespace
}  // namespace corvane
