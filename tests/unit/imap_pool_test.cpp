// The session pool with a clock the test moves and sessions over in-memory peers: freshness at the
// 240 s boundary, newest first, the probe, the two-per-account cap and the full-settings match.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "client/commands.h"
#include "imap/client/session_pool.h"
#include "imap/client/step_limit.h"
#include "imap_test_server.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// One server side per session: how it answers NOOP, and what the client wrote.
struct Peer {
  // A closed peer queues no answer, so its next read yields zero bytes without an error, which a
  // stream client takes as the end of the connection.
  enum class Noop { ok, no, silent, closed } noop = Noop::ok;
  std::string name;
  std::string written;
};

class PeerStream final : public corvane::ByteStream {
 public:
  explicit PeerStream(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}

  asio::awaitable<std::pair<corvane::error_code, std::size_t>> read_some(char* data, std::size_t size) override {
    // Only an empty queue makes a silent peer wait; an answer queued for LOGOUT is still
    // delivered.
    if (pending_.empty() && peer_->noop == Peer::Noop::silent) {
      // A server that keeps the connection but never answers: only the caller's limit ends this.
      asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
      auto [ec] = co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
      // A cancelled wait passes on its own error. Had the hour run out, ec would be clear, so
      // timed_out stands in and zero bytes are not mistaken for a closed connection.
      co_return std::pair{ec ? ec : corvane::error_code(asio::error::timed_out), std::size_t{0}};
    }
    std::size_t n = std::min(size, pending_.size());
    std::copy_n(pending_.data(), n, data);
    // What did not fit the caller's buffer stays queued for the next read.
    pending_.erase(0, n);
    co_return std::pair{corvane::error_code{}, n};
  }

  asio::awaitable<std::pair<corvane::error_code, std::size_t>> write_some(const char* data, std::size_t size) override {
    // Each write is taken as one whole command line whose tag ends at the first space. A command
    // split over two writes would not be recognised.
    std::string line(data, size);
    peer_->written += line;
    std::string tag = line.substr(0, line.find(' '));
    // Only NOOP and LOGOUT queue an answer; any other command, such as MARK in take(), is recorded
    // and left unanswered.
    if (line.find(" NOOP") != std::string::npos) {
      if (peer_->noop == Peer::Noop::ok) pending_ += tag + " OK done\r\n";
      if (peer_->noop == Peer::Noop::no) pending_ += tag + " NO not now\r\n";
    } else if (line.find(" LOGOUT") != std::string::npos) {
      pending_ += "* BYE\r\n" + tag + " OK bye\r\n";
    }
    co_return std::pair{corvane::error_code{}, size};
  }

 private:
  // Shared with the test, which still reads what was written after the pool has dropped the
  // session.
  std::shared_ptr<Peer> peer_;
  std::string pending_;
};

corvane::ImapSession session_for(std::shared_ptr<Peer> peer) {
  return corvane::new_imap_session(corvane::new_imap_connection(std::make_unique<PeerStream>(std::move(peer))));
}

ImapConfig account(std::string password = "pw") {
  // Two calls with the same password give equal settings, so the tests can build the config afresh
  // for each checkin and checkout.
  return {"imap.example.test", 993, "tls", "user", std::move(password), "password", false};
}

// A pool whose clock the test sets and whose "new connections" are in-memory peers, counted.
struct Fixture {
  // Both lambdas given to the pool capture this, so a Fixture must stay where it was built. now
  // and opened are declared before the pool and therefore outlive it.
  std::chrono::steady_clock::time_point now{};
  std::vector<std::shared_ptr<Peer>> opened;
  ImapSessionPool pool{[this](const ImapConfig&) -> asio::awaitable<Result<corvane::ImapSession>> {
                         auto peer = std::make_shared<Peer>();
                         // The name takes the count before the push, so the first connection
                         // opened is new0 and the second new1.
                         peer->name = "new" + std::to_string(opened.size());
                         opened.push_back(peer);
                         co_return session_for(peer);
                       },
                       [this] { return now; }};

  std::shared_ptr<Peer> give_back(const ImapConfig& config, std::string name, Peer::Noop noop = Peer::Noop::ok) {
    auto peer = std::make_shared<Peer>(Peer{noop, std::move(name), {}});
    // The clock stands still during the checkin, so idle time counts from the value now has here.
    test::run_io(checkin(config, session_for(peer)));
    return peer;
  }
  asio::awaitable<int> checkin(const ImapConfig& config, corvane::ImapSession session) {
    co_await pool.checkin(config, std::move(session));
    co_return 0;
  }
  // Checks a session out and names the peer it talks to, by the NOOP it carries.
  std::string take(const ImapConfig& config, const std::vector<std::shared_ptr<Peer>>& peers) {
    // The session is a local, dropped when take() returns and never checked in again, so a second
    // take() cannot meet it.
    auto s = test::run_io(pool.checkout(config));
    if (!s) return "error: " + s.error();
    auto tag = test::run_io(corvane::send_command(*s, "MARK"));
    (void)tag;
    // opened is read only after the checkout, so it includes a peer which that checkout has just
    // created.
    auto all = peers;
    all.insert(all.end(), opened.begin(), opened.end());
    for (const auto& p : all)
      if (auto at = p->written.find(" MARK\r\n"); at != std::string::npos) {
        // Without this erase a later take() would find the old mark and name the wrong peer.
        p->written.erase(at);
        return p->name;
      }
    return "?";
  }
};

class ImapPool : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = imap_limits();
    // Short limits keep a silent peer from holding up a test for long. They are shared state,
    // hence the restore in TearDown, which also runs after a failed assertion.
    set_imap_limits({1s, 2s, 200ms, 200ms});
  }
  void TearDown() override { set_imap_limits(saved_); }
  ImapLimits saved_;
};

TEST_F(ImapPool, ReusesUpToExactly240SecondsIdle) {
  struct Case {
    std::chrono::nanoseconds idle;
    std::string expected;
  };
  // The boundary is inclusive: 240 s idle is reused, one nanosecond more is not. Each case builds
  // its own Fixture, so a fresh connection is named new0 every time.
  for (const auto& c : {Case{0s, "kept"}, Case{240s, "kept"}, Case{240s + 1ns, "new0"}, Case{1h, "new0"}}) {
    Fixture f;
    auto kept = f.give_back(account(), "kept");
    f.now += c.idle;
    EXPECT_EQ(f.take(account(), {kept}), c.expected) << c.idle.count();
    // A stale entry is closed unprobed: it never saw a NOOP.
    if (c.expected != "kept") EXPECT_EQ(kept->written.find("NOOP"), std::string::npos);
  }
}

TEST_F(ImapPool, HandsOutTheNewestFirstAndKeepsTheOlder) {
  Fixture f;
  auto older = f.give_back(account(), "older");
  f.now += 1s;
  auto newer = f.give_back(account(), "newer");
  EXPECT_EQ(f.take(account(), {older, newer}), "newer");
  // The session taken above is gone from the pool, which leaves the older one; after the next take
  // the pool is empty and has to connect.
  EXPECT_EQ(f.pool.idle_count(account()), 1u);
  EXPECT_EQ(f.take(account(), {older, newer}), "older");
  EXPECT_EQ(f.take(account(), {older, newer}), "new0");
}

TEST_F(ImapPool, AFailedProbeMovesOnToTheNextEntryWithoutAnError) {
  struct Case {
    Peer::Noop newest;
    std::string expected;
  };
  // NO still proves a live server; silence and a closed connection do not.
  for (const auto& c : {Case{Peer::Noop::no, "newest"}, Case{Peer::Noop::silent, "older"},
                        Case{Peer::Noop::closed, "older"}}) {
    Fixture f;
    // Both are checked in at the same clock reading, so the order of the checkins alone makes the
    // second one the newest.
    auto older = f.give_back(account(), "older");
    auto newest = f.give_back(account(), "newest", c.newest);
    EXPECT_EQ(f.take(account(), {older, newest}), c.expected);
    // The older entry serves the request after a failed probe, so no connection is opened while an
    // idle one is left.
    EXPECT_TRUE(f.opened.empty());
  }
}

TEST_F(ImapPool, KeepsTwoIdlePerAccountAndLogsTheThirdOut) {
  Fixture f;
  auto first = f.give_back(account(), "first");
  auto second = f.give_back(account(), "second");
  auto third = f.give_back(account(), "third");
  EXPECT_EQ(f.pool.idle_count(account()), 2u);
  // With two already idle it is the newcomer that is turned away, not the oldest entry that is
  // pushed out.
  EXPECT_NE(third->written.find("LOGOUT"), std::string::npos);
  EXPECT_EQ(first->written.find("LOGOUT"), std::string::npos);
  EXPECT_EQ(second->written.find("LOGOUT"), std::string::npos);
}

TEST_F(ImapPool, SharesSessionsOnlyBetweenEqualSettings) {
  Fixture f;
  auto kept = f.give_back(account(), "kept");
  ImapConfig lax = account();
  lax.accept_invalid_certs = true;  // the same digest, other settings
  // Guards the test itself: if the digests differed, the next checkout would not show that an
  // equal digest is too little for a match.
  ASSERT_EQ(hash_imap_config(lax), hash_imap_config(account()));
  EXPECT_EQ(f.take(lax, {kept}), "new0");
  EXPECT_EQ(f.take(account("refreshed-token"), {kept}), "new1");
  // The two mismatches neither handed out the kept session nor removed it.
  EXPECT_EQ(f.take(account(), {kept}), "kept");
}

TEST_F(ImapPool, ClosesStaleEntriesOfEveryAccountOnAnyAccess) {
  Fixture f;
  f.give_back(account("old-token"), "old");
  // 241 s is past the 240 s limit. The only checkin that follows is for another password, so the
  // old entry leaves without a checkout for its own account.
  f.now += 241s;
  f.give_back(account("new-token"), "new");
  EXPECT_EQ(f.pool.idle_count(account("old-token")), 0u);
  EXPECT_EQ(f.pool.idle_count(account("new-token")), 1u);
}

}  // namespace
}  // namespace dariv::imap
