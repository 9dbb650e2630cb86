// The folder commands against a real Dovecot.
#include <gtest/gtest.h>

#include <string>

#include "dovecot_peer.h"
#include "imap/client/folder_commands.h"
#include "imap_test_server.h"

namespace dariv::imap {
namespace {

using corvane::test::DovecotPeer;

class ImapFolderCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = corvane::test::start_dovecot_peer(DARIV_DOVECOT_PEER, {"--messages", "6"});
  }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (peer_.port == 0) GTEST_FAIL() << "the Dovecot peer did not start";
  }
  static ImapConfig config() {
    return {"127.0.0.1", static_cast<std::uint16_t>(peer_.port), "none", peer_.user, peer_.password, "password", false};
  }
  static std::string create(const std::string& path) {
    auto r = test::run_io(imap_create_folder(config(), path));
    return r ? "ok" : r.error();
  }
  static DovecotPeer peer_;
};
DovecotPeer ImapFolderCommands::peer_;

std::string prefix(const std::string& text, std::size_t n) { return text.substr(0, n); }

TEST_F(ImapFolderCommands, FolderStatusAndItsFailures) {
  auto inbox = test::run_io(imap_get_folder_status(config(), "INBOX"));
  ASSERT_TRUE(inbox) << inbox.error();
  EXPECT_NE(inbox->uidvalidity, 0u);
  EXPECT_EQ(inbox->uidnext, 7u);
  EXPECT_EQ(inbox->exists, 6u);
  // Not asked for, and Dovecot volunteers it only once CONDSTORE is enabled.
  EXPECT_EQ(inbox->highest_modseq, std::nullopt);
  OrderedJson j = *inbox;
  EXPECT_TRUE(j.at("highest_modseq").is_null());

  const std::string missing = "STATUS failed: no response: ";
  auto absent = test::run_io(imap_get_folder_status(config(), "Nowhere"));
  ASSERT_FALSE(absent);
  EXPECT_EQ(prefix(absent.error(), missing.size()), missing);

  const std::string exists = "CREATE INBOX failed: no response: ";
  EXPECT_EQ(prefix(create("INBOX"), exists.size()), exists);
  const std::string broken = "CREATE a\nb failed: validate: ";
  EXPECT_EQ(prefix(create("a\nb"), broken.size()), broken);
}

}  // namespace
}  // namespace dariv::imap
