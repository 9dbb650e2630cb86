// The two fetch roads must be indistinguishable to the caller: the web application never learns
// which one answered, so a message stored after a fallback must equal the one the library gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dovecot_peer.h"
#include "imap/client/fetch_commands.h"
#include "imap/client/raw_fetch.h"
#include "imap/client/uid_set.h"
#include "imap_test_server.h"
#include "source_tree.h"

namespace dariv::imap {
namespace {

TEST(ImapFetchRoads, LibraryAndRawRoadGiveTheSameMessages) {
  auto peer = corvane::test::start_dovecot_peer(dariv::test::source_path("scripts/peers/dovecot_peer.py"), {"--mixed-mime", "--messages", "48"});
  ASSERT_NE(peer.port, 0) << "the Dovecot peer did not start";
  const ImapConfig config{"127.0.0.1", static_cast<std::uint16_t>(peer.port), "none", peer.user, peer.password,
                          "password", false};
  // Out of order, a repeat and a UID the folder does not hold: both roads send the set as given.
  std::vector<std::uint32_t> uids{30, 2, 2, 999};
  for (std::uint32_t u = 1; u <= 48; ++u) uids.push_back(u);

  auto library = test::run_io(imap_fetch_messages(config, "INBOX", uids));
  ASSERT_TRUE(library) << library.error();
  auto raw = test::run_io(raw_fetch_messages(config, "INBOX", make_uid_set(uids)));
  ASSERT_TRUE(raw) << raw.error();

  ASSERT_GT(library->messages.size(), 40u);
  EXPECT_EQ(OrderedJson(library->messages).dump(), OrderedJson(raw->messages).dump());
  // The raw road reads no UIDNEXT (the caller keeps only UIDVALIDITY); the rest of the status agrees.
  EXPECT_EQ(raw->folder_status.uidnext, 0u);
  raw->folder_status.uidnext = library->folder_status.uidnext;
  EXPECT_EQ(OrderedJson(library->folder_status).dump(), OrderedJson(raw->folder_status).dump());
  peer.stop();
}

}  // namespace
}  // namespace dariv::imap
