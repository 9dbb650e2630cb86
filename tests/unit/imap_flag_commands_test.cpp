// The flag commands against a real Dovecot, and against a scripted server for the answers Dovecot
// never gives (lower-case system flags, records without a UID, a refused fetch, silence).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dovecot_suite.h"
#include "imap/client/command_frame.h"
#include "imap/client/flag_commands.h"
#include "imap/client/mail_ops.h"
#include "imap_scripted_replies.h"
#include "imap_test_server.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::ScriptedReplies;

ImapConfig unreachable() { return {"127.0.0.1", 1, "none", "u", "p", "password", false}; }

std::string text_of(const Result<std::vector<ImapMessageFlags>>& r) {
  if (!r) return r.error();
  OrderedJson j = *r;
  return j.dump();
}

std::string text_of(const Result<std::nullptr_t>& r) { return r ? "null" : r.error(); }

// Maildir flags of the generated messages: odd ones \Seen, the fifth \Flagged \Seen.
class ImapFlagCommands : public test::DovecotSuite<ImapFlagCommands> {
 protected:
  static ImapConfig config() { return peer_config("none", false); }
  static std::string fetch(std::vector<std::uint32_t> uids, std::string folder = "INBOX") {
    return text_of(test::run_io(imap_fetch_flags(config(), std::move(folder), std::move(uids))));
  }
  static std::string set(std::vector<std::uint32_t> uids, std::vector<std::string> flags, bool add,
                         std::string folder = "INBOX") {
    return text_of(test::run_io(imap_set_flags(config(), std::move(folder), std::move(uids), std::move(flags), add)));
  }
};

std::string prefix(const std::string& text, std::size_t n) { return text.substr(0, n); }

TEST_F(ImapFlagCommands, ReadAddAndRemove) {
  // The server answers once per message, in mailbox order, and not at all for an unknown UID.
  EXPECT_EQ(fetch({5, 1, 2, 5, 99}),
            R"([{"uid":1,"is_read":true,"is_starred":false},{"uid":2,"is_read":false,"is_starred":false},)"
            R"({"uid":5,"is_read":true,"is_starred":true}])");

  EXPECT_EQ(set({4, 2, 4}, {"Seen", "\\Flagged"}, true), "null");
  EXPECT_EQ(fetch({2, 4}), R"([{"uid":2,"is_read":true,"is_starred":true},{"uid":4,"is_read":true,"is_starred":true}])");
  EXPECT_EQ(set({2}, {"Seen", "\\Flagged"}, false), "null");
  EXPECT_EQ(set({4}, {"flagged"}, false), "null");
  EXPECT_EQ(fetch({2, 4}), R"([{"uid":2,"is_read":false,"is_starred":false},{"uid":4,"is_read":true,"is_starred":false}])");

  // A keyword is stored as a keyword; with a backslash in front Dovecot would refuse it.
  EXPECT_EQ(set({3}, {"$Forwarded"}, true), "null");
  std::string keywords;
  auto r = test::run_io(run_imap_command<Unit>(config(), "INBOX", [&](CommandSession& s) -> asio::awaitable<Result<Unit>> {
    auto items = co_await fetch_uid_flags(s.session, "INBOX", "3");
    if (!items) co_return make_error(items.error());
    for (const auto& item : *items)
      for (auto f : item->fetch_flags())
        if (f.kind == corvane::MessageFlag::Kind::Custom) keywords += std::string(f.custom) + ";";
    co_return Unit{};
  }));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(keywords, "$Forwarded;");
}

TEST_F(ImapFlagCommands, FailuresAndEarlyAnswers) {
  // Nothing to do, or nothing sendable: no connection is tried.
  EXPECT_EQ(text_of(test::run_io(imap_fetch_flags(unreachable(), "INBOX", {}))), "[]");
  EXPECT_EQ(text_of(test::run_io(imap_set_flags(unreachable(), "INBOX", {}, {"Seen"}, true))), "null");
  EXPECT_EQ(text_of(test::run_io(imap_set_flags(unreachable(), "INBOX", {1}, {"Seen)"}, true))),
            "invalid flag: Seen)");
  EXPECT_EQ(text_of(test::run_io(imap_set_flags(unreachable(), "INBOX", {1}, {""}, true))), "invalid flag: ");

  const std::string no_folder = "SELECT Nowhere failed: no response: ";
  EXPECT_EQ(prefix(fetch({1}, "Nowhere"), no_folder.size()), no_folder);
  EXPECT_EQ(prefix(set({1}, {"Seen"}, true, "Nowhere"), no_folder.size()), no_folder);
  // A refused change fails, so that the caller's queue takes its local change back.
  const std::string refused = "UID STORE failed: bad response: ";
  EXPECT_EQ(prefix(set({1}, {"\\Bogus"}, true), refused.size()), refused);
  // The failed command dropped its session; the next one works.
  EXPECT_EQ(fetch({1}), R"([{"uid":1,"is_read":true,"is_starred":false}])");
}

// Answers SELECT, then UID FETCH and UID STORE as scripted.
struct Script {
  std::string fetch_answer;  // untagged lines before the completion
  std::string fetch_status = "OK";
  bool silent_select = false;
  bool silent_fetch = false;
};

ScriptedReplies::Reply answering(Script s) {
  return [s](const std::string& tag, const std::string& command) -> std::string {
    auto word = [&](const char* w) { return command.rfind(w, 0) == 0; };
    if ((word("SELECT") && s.silent_select) || (word("UID FETCH") && s.silent_fetch)) return "";
    if (word("SELECT")) return "* 9 EXISTS\r\n" + tag + " OK [READ-WRITE] done\r\n";
    if (word("UID FETCH")) return s.fetch_answer + tag + " " + s.fetch_status + " done\r\n";
    if (word("UID STORE")) return "* 1 FETCH (UID 17 FLAGS (\\Seen))\r\n" + tag + " OK done\r\n";
    return tag + " OK done\r\n";
  };
}

class ImapFlagWire : public test::ScriptedImapTest {};

TEST_F(ImapFlagWire, SetsInTheCallersOrderAndRecordsAsTheServerSendsThem) {
  Script script;
  script.fetch_answer =
      "* 1 FETCH (UID 17 FLAGS (\\seen \\FLAGGED))\r\n"  // flag names are case-insensitive
      "* 2 FETCH (FLAGS (\\Seen))\r\n"                   // no UID: left out
      "* 3 FETCH (UID 5)\r\n"                            // no FLAGS: neither read nor starred
      "* 4 FETCH (UID 23 FLAGS (\\Seen $Forwarded))\r\n";  // a message nobody asked for
  script.fetch_status = "NO [SERVERBUG] half done";      // the records so far stand
  ScriptedReplies server(answering(script));
  const std::string fetched = text_of(test::run_io(imap_fetch_flags(config(server.port()), "INBOX", {17, 5, 5})));
  const std::string stored =
      text_of(test::run_io(imap_set_flags(config(server.port()), "INBOX", {17, 5, 9, 5}, {"Seen", "\\Flagged"}, false)));
  EXPECT_EQ(fetched,
            R"([{"uid":17,"is_read":true,"is_starred":true},{"uid":5,"is_read":false,"is_starred":false},)"
            R"({"uid":23,"is_read":true,"is_starred":false}])");
  EXPECT_EQ(stored, "null");
  EXPECT_EQ(server.commands(),
            "SELECT \"INBOX\"|UID FETCH 17,5,5 (UID FLAGS)|NOOP|SELECT \"INBOX\"|"
            "UID STORE 17,5,9,5 -FLAGS (\\Seen \\Flagged)|");
}

TEST_F(ImapFlagWire, TheReadSyncsTimeOutTextsCarryNoAdvice) {
  struct Case {
    Script script;
    std::string fetched;
  };
  std::vector<Case> cases;
  cases.push_back({Script{"", "OK", true, false}, "SELECT Work timed out after 1s"});
  cases.push_back({Script{"", "OK", false, true}, "UID FETCH FLAGS Work timed out after 1s"});
  for (const auto& c : cases) {
    ScriptedReplies server(answering(c.script));
    EXPECT_EQ(text_of(test::run_io(imap_fetch_flags(config(server.port()), "Work", {1}))), c.fetched);
  }
  // The flag change keeps the frame's texts, advice included.
  ScriptedReplies server(answering(Script{"", "OK", true, false}));
  EXPECT_EQ(text_of(test::run_io(imap_set_flags(config(server.port()), "Work", {1}, {"Seen"}, true))),
            "SELECT Work timed out after 1s \u2014 check your server settings or network connection");
}

}  // namespace
}  // namespace dariv::imap
