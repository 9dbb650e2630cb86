// What changed at or below the stored UIDs, against a real Dovecot: the first answer (no modseq
// yet) lists every flag and so every present UID, a later one with the stored modseq names only
// the changed flags and, by QRESYNC, the vanished UIDs; a changed UIDVALIDITY answers nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/commands.h"
#include "dovecot_suite.h"
#include "imap/client/connect.h"
#include "imap/client/folder_changes.h"
#include "imap/client/session_pool.h"
#include "imap_test_server.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;

class ImapFolderChanges : public test::DovecotSuite<ImapFolderChanges> {
 protected:
  static ImapConfig config() { return peer_config("none", false); }
  static Result<std::vector<FolderChanges>> changes(std::vector<FolderChangesRequest> folders) {
    return test::run_io(imap_folder_changes(config(), std::move(folders)));
  }
  // Another client's commands on a session of its own, each to be answered OK.
  static std::string other_client(std::vector<std::string> commands) {
    return test::run_io([](std::vector<std::string> commands) -> asio::awaitable<std::string> {
      auto session = co_await open_imap_session(config());
      if (!session) co_return session.error();
      for (const auto& c : commands) {
        auto done = co_await corvane::run_command_checked(*session, c);
        if (!done) co_return c + ": " + done.error().to_string();
      }
      co_await corvane::run_logout(*session);
      co_return "ok";
    }(std::move(commands)));
  }
  static std::vector<std::uint32_t> uids_of(const std::vector<ImapMessageFlags>& flags) {
    std::vector<std::uint32_t> out;
    for (const auto& f : flags) out.push_back(f.uid);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ImapFolderChanges, FirstAnswerListsAllThenOnlyWhatChangedWithTheVanished) {
  auto first = changes({{"INBOX", 0, 5, 0, true}, {"Nowhere", 0, 3, 0, true}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  const FolderChanges& base = (*first)[0];
  EXPECT_FALSE(base.uidvalidity_changed);
  EXPECT_GT(base.highest_modseq, 0u);
  ASSERT_TRUE(base.changed.has_value());
  // At or below the stored UID only: the sixth message is not the caller's yet.
  EXPECT_EQ(uids_of(*base.changed), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(base.present, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(base.vanished.has_value());

  ASSERT_EQ(other_client({"SELECT INBOX", "UID STORE 4 +FLAGS (\\Seen)", "UID STORE 2 +FLAGS (\\Deleted)",
                          "UID EXPUNGE 2", "UID STORE 6 +FLAGS (\\Flagged)"}),
            "ok");
  auto later = changes({{"INBOX", base.uidvalidity, 5, base.highest_modseq, true},
                        {"INBOX", base.uidvalidity + 1, 5, base.highest_modseq, true}});
  ASSERT_TRUE(later) << later.error();
  ASSERT_EQ(later->size(), 2u);
  const FolderChanges& delta = (*later)[0];
  EXPECT_GT(delta.highest_modseq, base.highest_modseq);
  ASSERT_TRUE(delta.changed.has_value());
  ASSERT_EQ(delta.changed->size(), 1u);
  EXPECT_EQ((*delta.changed)[0].uid, 4u);
  EXPECT_TRUE((*delta.changed)[0].is_read);
  EXPECT_EQ(delta.vanished, (std::vector<std::uint32_t>{2}));
  EXPECT_FALSE(delta.present.has_value());

  const FolderChanges& replaced = (*later)[1];
  EXPECT_TRUE(replaced.uidvalidity_changed);
  EXPECT_EQ(replaced.uidvalidity, base.uidvalidity);
  EXPECT_FALSE(replaced.changed || replaced.vanished || replaced.present);
  EXPECT_EQ(imap_session_pool().idle_count(config()), 1u);
}

}  // namespace
}  // namespace dariv::imap
