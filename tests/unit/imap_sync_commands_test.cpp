// The connection test against a real Dovecot (scripts/peers/dovecot_peer.py).
#include <gtest/gtest.h>

#include "dovecot_peer.h"
#include "imap/client/session_pool.h"
#include "imap/client/sync_commands.h"
#include "imap_test_server.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using corvane::test::DovecotPeer;

class ImapSyncCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = corvane::test::start_dovecot_peer(DARIV_DOVECOT_PEER, {"--messages", "6"}); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (peer_.port == 0) GTEST_FAIL() << "the Dovecot peer did not start";
  }
  static ImapConfig config(std::string security = "tls") {
    return {"127.0.0.1", static_cast<std::uint16_t>(security == "tls" ? peer_.tls_port : peer_.port), std::move(security),
            peer_.user, peer_.password, "password", true};
  }
  static DovecotPeer peer_;
};
DovecotPeer ImapSyncCommands::peer_;

TEST_F(ImapSyncCommands, ConnectionTestCountsFoldersAndLeavesThePoolAlone) {
  ImapConfig c = config("none");  // a pool key no other test uses
  auto ok = test::run_io(imap_test_connection(c));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Connected successfully. Found 8 folder(s).");
  EXPECT_EQ(imap_session_pool().idle_count(c), 0u);

  ImapConfig wrong = c;
  wrong.password += "x";
  auto refused = test::run_io(imap_test_connection(wrong));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().substr(0, 13), "Login failed:");
  EXPECT_EQ(imap_session_pool().idle_count(wrong), 0u);
}

}  // namespace
}  // namespace dariv::imap
