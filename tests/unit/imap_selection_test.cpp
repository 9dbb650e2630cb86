// A pooled session that still has a folder selected skips the SELECT of the next call for that
// folder, against a real Dovecot (scripts/peers/dovecot_peer.py) and a second client that changes
// the folder between two calls: whatever it did, the second call's folder state and messages are
// those a fresh SELECT on a new connection sees.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dovecot_peer.h"
#include "imap/client/command_frame.h"
#include "imap/client/connect.h"
#include "imap/client/fetch_commands.h"
#include "imap/client/session_pool.h"
#include "imap_test_server.h"
#include "log_capture.h"
#include "source_tree.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using corvane::ImapSession;
using corvane::test::DovecotPeer;

// A message another client appends.
const std::string kNewMessage =
    "From: other@example.test\r\nTo: u@example.test\r\nSubject: Appended\r\n"
    "Message-ID: <appended@example.test>\r\nDate: Mon, 3 Mar 2025 10:00:00 +0000\r\n\r\nHello.\r\n";

// The host's lines, debug ones included.
class SelectLog : public test::LogCapture {
 public:
  SelectLog() : LogCapture("%l %n %v", spdlog::level::debug) {}
  // The SELECTs a fetch skipped because the session still had the folder selected, unchanged.
  std::size_t skipped() const {
    const std::string text = this->text(), mark = "SELECT skipped";
    std::size_t n = 0;
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
    return n;
  }
};

using Change = std::function<asio::awaitable<corvane::Outcome>(ImapSession&)>;

asio::awaitable<corvane::Outcome> run_all(ImapSession& s, std::vector<std::string> commands) {
  for (const auto& command : commands)
    if (auto done = co_await corvane::run_command_checked(s, command); !done) co_return done;
  co_return corvane::Unit{};
}

Change commands(std::vector<std::string> lines) {
  return [lines](ImapSession& s) { return run_all(s, lines); };
}

Change append_to(std::string folder) {
  return [folder](ImapSession& s) { return corvane::run_append(s, folder, std::nullopt, std::nullopt, kNewMessage); };
}

std::string describe(const ImapFolderStatus& s) {
  return "uidvalidity=" + std::to_string(s.uidvalidity) + " uidnext=" + std::to_string(s.uidnext) +
         " exists=" + std::to_string(s.exists) + " unseen=" + std::to_string(s.unseen) +
         " highest_modseq=" + (s.highest_modseq ? std::to_string(*s.highest_modseq) : "none");
}

class ImapSelectionReuse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"),
                                              {"--messages", "12"});
  }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (peer_.port == 0) GTEST_FAIL() << "the Dovecot peer did not start";
  }

  static ImapConfig config() {
    return {"127.0.0.1", static_cast<std::uint16_t>(peer_.port), "none", peer_.user, peer_.password, "password", false};
  }

  // A second client, on a connection of its own outside the pool.
  static std::string as_other_client(const Change& change) {
    return test::run_io([](ImapConfig c, Change change) -> asio::awaitable<std::string> {
      auto session = co_await open_imap_session(c);
      if (!session) co_return session.error();
      auto done = co_await change(*session);
      co_await corvane::run_logout(*session);
      co_return done ? "ok" : done.error().to_string();
    }(config(), change));
  }

  // What a fresh SELECT on a new connection reports, and the folder's UIDs. With `qresync` the
  // connection enables it first, as the server then reports the folder's HIGHESTMODSEQ too.
  static std::pair<std::string, std::vector<std::uint32_t>> truth(const std::string& folder, bool qresync) {
    return test::run_io([](ImapConfig c, std::string folder, bool qresync) -> asio::awaitable<std::pair<std::string, std::vector<std::uint32_t>>> {
      auto session = co_await open_imap_session(c);
      if (!session) co_return std::pair{session.error(), std::vector<std::uint32_t>{}};
      if (qresync) co_await corvane::run_command_checked(*session, "ENABLE QRESYNC");
      auto selected = co_await corvane::run_select(*session, folder);
      if (!selected) co_return std::pair{selected.error().to_string(), std::vector<std::uint32_t>{}};
      auto found = co_await corvane::run_uid_search(*session, "ALL");
      std::vector<std::uint32_t> uids(found->begin(), found->end());
      std::sort(uids.begin(), uids.end());
      co_await corvane::run_logout(*session);
      co_return std::pair{describe(folder_status_from(*selected)), uids};
    }(config(), folder, qresync));
  }

  static DovecotPeer peer_;
};
DovecotPeer ImapSelectionReuse::peer_;

std::vector<std::uint32_t> uids_of(const FetchMessagesResult& r) {
  std::vector<std::uint32_t> out;
  for (const auto& m : r.messages) out.push_back(m.uid);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ImapSelectionReuse, ASecondClientsChangesBetweenTwoCallsStillGiveExactAnswers) {
  struct Case {
    std::string name;
    std::string folder;
    Change change;       // by the second client, between the two fetches; none: nothing happens
    bool selects_again;  // the second fetch sends a SELECT rather than skip it
  };
  const std::vector<Case> cases = {
      {"nothing changed", "INBOX", nullptr, false},
      {"another client expunged a message", "INBOX",
       commands({"SELECT \"INBOX\"", "UID STORE 3 +FLAGS (\\Deleted)", "EXPUNGE"}), true},
      {"another client marked the first unseen message seen", "INBOX",
       commands({"SELECT \"INBOX\"", "UID STORE 2 +FLAGS (\\Seen)"}), true},
      {"new mail arrived", "INBOX", append_to("INBOX"), true},
      {"the folder was deleted and made anew (a new UIDVALIDITY)", "Work Items",
       [](ImapSession& s) -> asio::awaitable<corvane::Outcome> {
         std::vector<std::string> anew = {"DELETE \"Work Items\"", "CREATE \"Work Items\""};
         if (auto done = co_await run_all(s, std::move(anew)); !done) co_return done;
         co_return co_await corvane::run_append(s, "Work Items", std::nullopt, std::nullopt, kNewMessage);
       },
       true},
      // Only after the change above does the folder hold a message to fetch; nothing changes now.
      {"the made-anew folder, unchanged", "Work Items", nullptr, false},
      {"QRESYNC enabled on the pooled session, then another client expunged", "INBOX",
       commands({"SELECT \"INBOX\"", "UID STORE 5 +FLAGS (\\Deleted)", "EXPUNGE"}), true},
  };

  // A command that turns QRESYNC on for the pool's session of this account, as a sync may.
  auto enable_qresync = [] {
    return test::run_io(run_imap_command<Unit>(config(), std::nullopt, [](CommandSession& cs) -> asio::awaitable<Result<Unit>> {
      auto done = co_await corvane::run_command_checked(cs.session, "ENABLE QRESYNC");
      if (!done) co_return make_error(done.error().to_string());
      co_return Unit{};
    }));
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name.starts_with("QRESYNC")) ASSERT_TRUE(enable_qresync());
    // The search selects; the first fetch finds the folder still selected and unchanged.
    auto found = test::run_io(imap_search_folder(config(), c.folder, std::nullopt));
    ASSERT_TRUE(found) << found.error();
    {
      SelectLog log;
      auto first = test::run_io(imap_fetch_messages(config(), c.folder, found->uids.empty() ? std::vector<std::uint32_t>{1} : found->uids));
      ASSERT_TRUE(first) << first.error();
      EXPECT_EQ(describe(first->folder_status), describe(found->folder_status));
      EXPECT_EQ(log.skipped(), 1u) << log.text();
    }
    if (c.change) ASSERT_EQ(as_other_client(c.change), "ok");
    auto [expected_status, expected_uids] = truth(c.folder, c.name.starts_with("QRESYNC"));

    SelectLog log;
    std::vector<std::uint32_t> asked = found->uids;
    asked.push_back(found->folder_status.uidnext);  // the appended message, where one was
    auto second = test::run_io(imap_fetch_messages(config(), c.folder, asked));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(describe(second->folder_status), expected_status);
    std::vector<std::uint32_t> expected_fetched;
    for (auto uid : expected_uids)
      if (std::find(asked.begin(), asked.end(), uid) != asked.end()) expected_fetched.push_back(uid);
    EXPECT_EQ(uids_of(*second), expected_fetched);
    EXPECT_EQ(log.skipped(), c.selects_again ? 0u : 1u) << log.text();
  }
}

// Another folder, or a command that changed the folder itself, always selects again.
TEST_F(ImapSelectionReuse, AnotherFolderOrAWritingCommandSelectsAgain) {
  ASSERT_TRUE(test::run_io(imap_search_folder(config(), "INBOX", std::nullopt)));
  struct Step {
    std::string name;
    std::function<Result<Unit>()> call;
    std::size_t skipped;  // SELECTs the step did without
  };
  auto fetch = [](std::string folder) {
    return [folder]() -> Result<Unit> {
      auto r = test::run_io(imap_fetch_messages(config(), folder, {1, 2}));
      if (!r) return make_error(r.error());
      return Unit{};
    };
  };
  const std::vector<Step> steps = {
      {"INBOX again", fetch("INBOX"), 1},
      {"another folder", fetch("Archive"), 0},
      {"back to INBOX", fetch("INBOX"), 0},
      {"a command that stores flags in INBOX",
       [] {
         return test::run_io(run_imap_command<Unit>(config(), "INBOX", [](CommandSession& cs) -> asio::awaitable<Result<Unit>> {
           auto done = co_await corvane::run_command_checked(cs.session, "UID STORE 2 +FLAGS (\\Flagged)");
           if (!done) co_return make_error(done.error().to_string());
           co_return Unit{};
         }));
       },
       1},
      {"INBOX after the store", fetch("INBOX"), 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    SelectLog log;
    auto r = step.call();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(log.skipped(), step.skipped) << log.text();
  }
}

}  // namespace
}  // namespace dariv::imap
