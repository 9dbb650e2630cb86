// The UID search commands against a real Dovecot (INBOX holds UIDs 1 to 6), and against a scripted
// server for answers Dovecot will not give: UIDs out of order and repeated, a refusal, silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dovecot_suite.h"
#include "imap/client/session_pool.h"
#include "imap/client/step_limit.h"
#include "imap/client/uid_search_commands.h"
#include "imap_scripted_replies.h"
#include "imap_test_server.h"

namespace dariv::imap {
namespace {

using Uids = std::vector<std::uint32_t>;

std::string shown(const Result<Uids>& r) {
  if (!r) return "error: " + r.error();
  return OrderedJson(*r).dump();
}

class ImapUidSearch : public test::DovecotSuite<ImapUidSearch> {
 protected:
  static ImapConfig config() { return peer_config("none", false); }
};

TEST_F(ImapUidSearch, NewUidsAboveTheLastKnownOne) {
  struct Case {
    std::uint32_t since;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, "[1,2,3,4,5,6]"},
      {4, "[5,6]"},
      // The server answers "7:*" with its highest UID, 6, which is not new.
      {6, "[]"},
      {120, "[]"},
      // The next UID wraps to 0; whatever the server makes of "0:*", nothing lies above the top.
      {4294967295u, "[]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(test::run_io(imap_fetch_new_uids(config(), "INBOX", c.since))), c.expected) << c.since;
}

TEST_F(ImapUidSearch, AllUidsEmptyFoldersAndMissingOnes) {
  EXPECT_EQ(shown(test::run_io(imap_search_all_uids(config(), "INBOX"))), "[1,2,3,4,5,6]");

  std::size_t idle_before = imap_session_pool().idle_count(config());
  EXPECT_EQ(shown(test::run_io(imap_search_all_uids(config(), "Sent"))), "[]");
  EXPECT_EQ(shown(test::run_io(imap_fetch_new_uids(config(), "Sent", 0))), "[]");
  // An empty folder is no failure: the session goes back.
  EXPECT_EQ(imap_session_pool().idle_count(config()), std::max<std::size_t>(idle_before, 1));

  const std::string missing = "error: SELECT Nowhere failed: no response: ";
  EXPECT_EQ(shown(test::run_io(imap_fetch_new_uids(config(), "Nowhere", 0))).substr(0, missing.size()), missing);
  EXPECT_EQ(shown(test::run_io(imap_search_all_uids(config(), "Nowhere"))).substr(0, missing.size()), missing);
}

using test::ScriptedReplies;

class ImapUidSearchScripted : public test::ScriptedImapTest {};

// Answers UID SEARCH with `search` (the untagged lines and the completion; "" for silence).
ScriptedReplies::Reply searching(std::string search) {
  return [search](const std::string& tag, const std::string& command) -> std::string {
    if (command.rfind("UID SEARCH ", 0) == 0) return search.empty() ? "" : search + "\r\n" + tag + " OK done\r\n";
    if (command.rfind("SELECT ", 0) == 0) return "* 9 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-WRITE] done\r\n";
    return tag + " OK done\r\n";
  };
}

TEST_F(ImapUidSearchScripted, AnswersEachUidOnceAscending) {
  ScriptedReplies server(searching("* SEARCH 9 3 7\r\n* SEARCH 3 9 12 1"));
  EXPECT_EQ(shown(test::run_io(imap_fetch_new_uids(config(server.port()), "INBOX", 3))), "[7,9,12]");
  EXPECT_EQ(shown(test::run_io(imap_search_all_uids(config(server.port()), "INBOX"))), "[1,3,7,9,12]");
  EXPECT_EQ(server.commands(), "SELECT \"INBOX\"|UID SEARCH UID 4:*|NOOP|SELECT \"INBOX\"|UID SEARCH ALL|");
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(ImapUidSearchScripted, RefusedSearchIsAnEmptyAnswerAndKeepsTheSession) {
  for (std::string refusal : {"NO [CANNOT] not now", "BAD what"}) {
    ScriptedReplies server([refusal](const std::string& tag, const std::string& command) -> std::string {
      if (command.rfind("UID SEARCH ", 0) == 0) return tag + " " + refusal + "\r\n";
      return tag + " OK done\r\n";
    });
    EXPECT_EQ(shown(test::run_io(imap_fetch_new_uids(config(server.port()), "INBOX", 0))), "[]") << refusal;
    EXPECT_EQ(shown(test::run_io(imap_search_all_uids(config(server.port()), "INBOX"))), "[]") << refusal;
    EXPECT_EQ(server.connections(), 1) << refusal;
  }
}

TEST_F(ImapUidSearchScripted, SilentSearchTimesOutAndDropsTheSession) {
  const std::string tail = " timed out after 1s \u2014 check your server settings or network connection";
  ScriptedReplies server(searching(""));
  EXPECT_EQ(shown(test::run_io(imap_fetch_new_uids(config(server.port()), "INBOX", 5))), "error: UID SEARCH" + tail);
  EXPECT_EQ(shown(test::run_io(imap_search_all_uids(config(server.port()), "INBOX"))), "error: UID SEARCH ALL" + tail);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(imap_session_pool().idle_count(config(server.port())), 0u);
}

}  // namespace
}  // namespace dariv::imap
