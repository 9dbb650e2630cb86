// The delta check against a real Dovecot, and against the scripted server for the answers Dovecot
// never gives (UIDVALIDITY values of our choosing, unordered or stale SEARCH answers, silence).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/commands.h"
#include "dovecot_suite.h"
#include "imap/client/connect.h"
#include "imap/client/delta_check.h"
#include "imap/client/session_pool.h"
#include "imap/client/step_limit.h"
#include "imap_scripted_replies.h"
#include "imap_test_server.h"
#include "log_capture.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Client = test::ScriptedImapServer::Client;

// Comparing the dumped text covers whole lists at once, their order included, and a mismatch
// prints both sides in readable form.
std::string as_json(const std::vector<DeltaCheckResult>& results) { return OrderedJson(results).dump(); }

// ---- Dovecot -------------------------------------------------------------------------------------

class ImapDeltaCheck : public test::DovecotSuite<ImapDeltaCheck> {
 protected:
  static ImapConfig config() { return peer_config("none", false); }
  static Result<std::vector<DeltaCheckResult>> check(std::vector<DeltaCheckRequest> folders, ImapConfig c = config()) {
    return test::run_io(imap_delta_check(std::move(c), std::move(folders)));
  }
  // A request holds the folder, the highest UID already known and the UIDVALIDITY it belongs to;
  // zeros mean that nothing is known yet. A failed check or a missing folder gives 0 here, so
  // callers that depend on the value assert that it is not 0.
  static std::uint32_t uidvalidity_of(const std::string& folder) {
    auto r = check({{folder, 0, 0}});
    return r && r->size() == 1 ? (*r)[0].uidvalidity : 0;
  }
};

// Having no folders to check does not skip the login: the same empty list that succeeds with the
// right password fails with a wrong one.
TEST_F(ImapDeltaCheck, EmptyRequestListStillNeedsAWorkingLogin) {
  auto none = check({});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  ImapConfig wrong = config();
  wrong.password += "x";
  auto refused = check({}, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().substr(0, 13), "Login failed:");
}

TEST_F(ImapDeltaCheck, ReportsNewUidsAndSkipsMissingFolders) {
  const std::uint32_t inbox = uidvalidity_of("INBOX");
  ASSERT_NE(inbox, 0u);
  test::LogCapture logs;
  // Six requests give five results, as Nowhere is left out. A caller must therefore match results
  // by folder name and not by position. With 4 known, UIDs 5 and 6 are new; with 6 known, the
  // server's answer of 6 has to be filtered out. The UIDVALIDITY of inbox + 1 counts as changed,
  // and then no UIDs are listed although some lie above 2.
  auto r = check({{"INBOX", 0, 0},
                  {"Nowhere", 3, 5},
                  {"INBOX", 4, inbox},
                  // Dovecot answers "7:*" with UID 6, the highest there is.
                  {"INBOX", 6, inbox},
                  {"INBOX", 2, inbox + 1},
                  {"Work Items", 0, 0}});
  ASSERT_TRUE(r) << r.error();
  const std::uint32_t work = uidvalidity_of("Work Items");
  std::vector<DeltaCheckResult> expected = {{"INBOX", inbox, {1, 2, 3, 4, 5, 6}, false},
                                            {"INBOX", inbox, {5, 6}, false},
                                            {"INBOX", inbox, {}, false},
                                            {"INBOX", inbox, {}, true},
                                            {"Work Items", work, {}, false}};
  EXPECT_EQ(as_json(*r), as_json(expected));
  EXPECT_TRUE(logs.has("warning brelmo::imap::client delta_check: SELECT Nowhere failed: no response: ")) << logs.text();
  // A refused SELECT does not cost the session: it returns to the pool, and the checks made one
  // after another share it.
  EXPECT_EQ(imap_session_pool().idle_count(config()), 1u);
}

TEST_F(ImapDeltaCheck, DeletedAndRecreatedFolderCountsAsChanged) {
  const std::uint32_t before = uidvalidity_of("Trash");
  ASSERT_NE(before, 0u);
  // Works on a session opened for the purpose. Each step returns its own error text, so the
  // assertion below shows which one failed.
  auto recreated = test::run_io([]() -> asio::awaitable<std::string> {
    auto session = co_await open_imap_session(config());
    if (!session) co_return session.error();
    auto deleted = co_await corvane::run_command_checked(*session, "DELETE \"Trash\"");
    if (!deleted) co_return deleted.error().to_string();
    auto created = co_await corvane::run_create(*session, "Trash");
    co_return created ? "ok" : created.error().to_string();
  }());
  ASSERT_EQ(recreated, "ok");

  // The known UID of 0 would make any message new, yet the list stays empty: UIDs have no meaning
  // across a change of UIDVALIDITY, so the change is all that is reported.
  auto r = check({{"Trash", 0, before}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE((*r)[0].uidvalidity_changed);
  EXPECT_NE((*r)[0].uidvalidity, before);
  EXPECT_NE((*r)[0].uidvalidity, 0u);
  EXPECT_TRUE((*r)[0].new_uids.empty());
}

// ---- scripted server -----------------------------------------------------------------------------

struct Folder {
  std::string select;  // untagged lines of the SELECT answer
  std::string search;  // the whole answer to UID SEARCH, "{tag}" standing for the command's tag
  // A silent folder has its command read and recorded but not answered, so the client runs into
  // its own time limit.
  bool silent_select = false;
  bool silent_search = false;
};

// Replaces each "{tag}", five characters long, searching again from the start. This ends because a
// client's tag does not itself contain "{tag}".
std::string with_tag(std::string text, const std::string& tag) {
  for (auto at = text.find("{tag}"); at != std::string::npos; at = text.find("{tag}"))
    text.replace(at, 5, tag);
  return text;
}

// Serves every connection from the same folders; records each command as "{connection}:{command}".
// Connections after the first `good_logins` refuse the login.
class FolderServer {
 public:
  // The default of 100 good logins is more than any test here uses; a test passes a small number
  // to make later connections fail.
  explicit FolderServer(std::map<std::string, Folder> folders, int good_logins = 100)
      : folders_(std::move(folders)), good_logins_(good_logins), server_([this](Client& c) { serve(c); }) {}

  ImapConfig config() const { return {"127.0.0.1", server_.port(), "none", "u", "p", "password", false}; }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int connections() const { return server_.accepted(); }

 private:
  void serve(Client& c) {
    // Connections count from 1 in the order they are served. The number is taken under the lock,
    // then kept in a local that both labels the recorded commands and decides whether the login
    // succeeds.
    int n;
    {
      std::lock_guard lock(mutex_);
      n = ++connections_;
    }
    c.send("* OK ready\r\n");
    // Points into folders_, which is not changed after construction, so the pointer stays valid. A
    // refused SELECT sets it back to null, as the client then has no folder selected.
    const Folder* selected = nullptr;
    for (std::string line = c.line(); !line.empty(); line = c.line()) {
      std::string tag = line.substr(0, line.find(' '));
      std::string command = line.substr(tag.size() + 1);
      auto starts = [&](const char* w) { return command.rfind(w, 0) == 0; };
      // Logins are left out of the record, so the expected lists hold just the commands that
      // follow them.
      if (!starts("LOGIN")) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::to_string(n) + ":" + command);
      }
      if (starts("LOGIN")) {
        c.send(tag + (n <= good_logins_ ? " OK logged in\r\n" : " NO [AUTHENTICATIONFAILED] nope\r\n"));
      } else if (starts("SELECT")) {
        // Cuts the name out of its quotes: SELECT, a space and the opening quote make 8
        // characters, and the closing quote is the ninth to drop. For SELECT "Gap", 12 characters
        // long, that leaves 3 from position 8.
        std::string name = command.substr(8, command.size() - 9);
        auto found = folders_.find(name);
        selected = found == folders_.end() ? nullptr : &found->second;
        if (!selected) {
          c.send(tag + " NO [NONEXISTENT] Mailbox doesn't exist\r\n");
        } else if (selected->silent_select) {
          c.stay_silent();
          return;
        } else {
          c.send(selected->select + tag + " OK [READ-WRITE] Select completed\r\n");
        }
      } else if (starts("UID SEARCH") && selected) {
        if (selected->silent_search) {
          c.stay_silent();
          return;
        }
        // The scripted search text carries its own tagged line, so a folder can answer NO. A
        // SELECT answer gets its tagged OK added above instead.
        c.send(with_tag(selected->search, tag));
      } else {
        c.send(tag + " OK done\r\n");
      }
    }
  }

  std::map<std::string, Folder> folders_;
  int good_logins_;
  std::mutex mutex_;
  int connections_ = 0;
  std::vector<std::string> lines_;
  test::ScriptedImapServer server_;  // last: its threads use the members above
};

class ImapDeltaCheckScripted : public test::ScriptedImapTest {};

// The usual start of a SELECT answer. It has no UIDNEXT, so a folder that needs one adds its own
// line.
const std::string kValidity9 = "* 60 EXISTS\r\n* OK [UIDVALIDITY 9] UIDs valid\r\n";

TEST_F(ImapDeltaCheckScripted, ReadsEachFolderFromItsSelectAndSearch) {
  FolderServer server({
      {"Changed", {kValidity9 + "* OK [UIDNEXT 61] next\r\n", ""}},
      {"NoValidity", {"* 3 EXISTS\r\n", "* SEARCH 1 2 3\r\n{tag} OK done\r\n"}},
      {"Stale", {kValidity9 + "* OK [UIDNEXT 43] next\r\n", "* SEARCH 42\r\n{tag} OK done\r\n"}},
      {"Unordered", {kValidity9, "* SEARCH 50 44\r\n* SEARCH 47\r\n{tag} OK done\r\n"}},
      {"Gap", {kValidity9 + "* OK [UIDNEXT 60] next\r\n", "* SEARCH\r\n{tag} OK done\r\n"}},
      {"Refused", {kValidity9 + "* OK [UIDNEXT 44] next\r\n", "{tag} NO [SERVERBUG] search broke\r\n"}},
  });
  test::LogCapture logs;
  // Changed knows 7 where the server says 9. NoValidity reports none, which counts as 0: a change
  // against a known 5, but not against 0. Unordered knows 0, so the server's 9 is no change there,
  // and its two SEARCH lines must come back merged and sorted. Stale answers with the known UID
  // 42, which is not new.
  auto r = test::run_io(imap_delta_check(server.config(), {{"Changed", 10, 7},
                                                           {"NoValidity", 0, 5},
                                                           {"NoValidity", 0, 0},
                                                           {"Missing", 1, 1},
                                                           {"Stale", 42, 9},
                                                           {"Unordered", 42, 0},
                                                           {"Gap", 42, 9},
                                                           {"Refused", 42, 9}}));
  ASSERT_TRUE(r) << r.error();
  std::vector<DeltaCheckResult> expected = {{"Changed", 9, {}, true},      {"NoValidity", 0, {}, true},
                                            {"NoValidity", 0, {1, 2, 3}, false}, {"Stale", 9, {}, false},
                                            {"Unordered", 9, {44, 47, 50}, false}, {"Gap", 9, {}, false},
                                            {"Refused", 9, {}, false}};
  EXPECT_EQ(as_json(*r), as_json(expected));

  // Eight requests lead to 13 commands. Changed, the first NoValidity and Missing stop after
  // SELECT; the other five go on to a search that starts one above the known UID, at 1 or 43.
  std::vector<std::string> sent = {
      "1:SELECT \"Changed\"", "1:SELECT \"NoValidity\"", "1:SELECT \"NoValidity\"", "1:UID SEARCH UID 1:*",
      "1:SELECT \"Missing\"", "1:SELECT \"Stale\"",      "1:UID SEARCH UID 43:*",   "1:SELECT \"Unordered\"",
      "1:UID SEARCH UID 43:*", "1:SELECT \"Gap\"",       "1:UID SEARCH UID 43:*",   "1:SELECT \"Refused\"",
      "1:UID SEARCH UID 43:*"};
  EXPECT_EQ(server.lines(), sent);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(imap_session_pool().idle_count(server.config()), 1u);

  // With 42 known, the next UID would be 43. A UIDNEXT of 60 or 44 lies beyond that, so an empty
  // search is worth a log line; the 43 of Stale is just what is expected. The results stay the
  // same either way.
  EXPECT_TRUE(logs.has("delta_check Gap: UIDNEXT=60 implies new mail beyond last_uid=42 but UID SEARCH returned none"))
      << logs.text();
  EXPECT_TRUE(logs.has("delta_check Refused: UIDNEXT=44 implies new mail beyond last_uid=42"));
  EXPECT_FALSE(logs.has("delta_check Stale: UIDNEXT"));
  EXPECT_TRUE(logs.has("warning brelmo::imap::client delta_check: SELECT Missing failed: no response: "));
  // A refused search is an answered search with nothing in it, not a failure.
  EXPECT_FALSE(logs.has("UID SEARCH Refused failed"));
}

TEST_F(ImapDeltaCheckScripted, TimeOutsDropTheSessionAndTheRestGoOnAFreshOne) {
  const std::string found = "* SEARCH 5\r\n{tag} OK done\r\n";
  // The third value of a folder silences its SELECT and the fourth its search. The other folders
  // report UID 5, one above the known 4.
  FolderServer server({{"A", {kValidity9, found}},
                       {"SilentSelect", {kValidity9, found, true}},
                       {"B", {kValidity9, found}},
                       {"SilentSearch", {kValidity9, found, false, true}},
                       {"C", {kValidity9, found}}});
  test::LogCapture logs;
  auto r = test::run_io(imap_delta_check(
      server.config(), {{"A", 4, 9}, {"SilentSelect", 4, 9}, {"B", 4, 9}, {"SilentSearch", 4, 9}, {"C", 4, 9}}));
  ASSERT_TRUE(r) << r.error();
  // The two time-outs end differently. Without an answer to SELECT nothing is known about the
  // folder, so it has no entry. After a silent search the UIDVALIDITY is already known, so the
  // folder is listed with no new UIDs.
  std::vector<DeltaCheckResult> expected = {
      {"A", 9, {5}, false}, {"B", 9, {5}, false}, {"SilentSearch", 9, {}, false}, {"C", 9, {5}, false}};
  EXPECT_EQ(as_json(*r), as_json(expected));
  // The connection number rises after each time-out, because a late answer on the old session
  // could be mistaken for the answer to the next command. The folder that timed out is not tried
  // again; the check goes on with the next one.
  std::vector<std::string> sent = {"1:SELECT \"A\"",           "1:UID SEARCH UID 5:*", "1:SELECT \"SilentSelect\"",
                                   "2:SELECT \"B\"",           "2:UID SEARCH UID 5:*", "2:SELECT \"SilentSearch\"",
                                   "2:UID SEARCH UID 5:*",     "3:SELECT \"C\"",       "3:UID SEARCH UID 5:*"};
  EXPECT_EQ(server.lines(), sent);
  EXPECT_TRUE(logs.has("warning brelmo::imap::client delta_check: SELECT SilentSelect timed out after 1s"));
  EXPECT_TRUE(logs.has("warning brelmo::imap::client delta_check: UID SEARCH SilentSearch timed out after 1s"));
}

TEST_F(ImapDeltaCheckScripted, NoFreshSessionAnswersTheFoldersExaminedSoFar) {
  // One good login: the session that replaces the first after the time-out is refused.
  FolderServer server({{"A", {kValidity9, "* SEARCH 5\r\n{tag} OK done\r\n"}},
                       {"SilentSelect", {kValidity9, "", true}}},
                      1);
  test::LogCapture logs;
  // The third request, for A again, is not reached. The check still succeeds, returning the result
  // it has and logging the one folder left over; SilentSelect does not count as left over, having
  // been tried.
  auto r = test::run_io(imap_delta_check(server.config(), {{"A", 4, 9}, {"SilentSelect", 4, 9}, {"A", 0, 9}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(as_json(*r), as_json({{"A", 9, {5}, false}}));
  // The second connection is the refused login, and no third attempt follows it.
  EXPECT_EQ(server.connections(), 2);
  EXPECT_TRUE(logs.has("delta_check: no session for the 1 folder(s) from A on: Login failed:")) << logs.text();
}

}  // namespace
}  // namespace dariv::imap
