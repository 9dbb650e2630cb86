/*
 * Keeps logged-in IMAP sessions for reuse and hands them out again after a probe. A checkout takes
 * an idle entry out of the map under the mutex, probes it with the lock released, and falls back
 * to the opener once no matching entry is left. A checkin puts the session back or, when the
 * account already has enough idle ones, logs it out in a detached task. Both sweep expired entries
 * first, moving them to a local list so that their connections close after the lock is released.
 */
#include "imap/client/session_pool.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "client/commands.h"
#include "imap/client/connect.h"
#include "imap/client/step_limit.h"
#include "lib/task_runtime.h"

namespace dariv::imap {

namespace asio = boost::asio;
using corvane::ImapSession;

namespace {

// `b` must lie between 1 and 63, since a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Assembles bytes by shifting, so the result does not depend on the host's byte order: 01 02 gives
// 0x0201. `n` may be 0 to 8, and 0 gives 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  // The last block holds the 0 to 7 left-over bytes with the length modulo 256 in its top byte.
  // For 11 bytes, `whole` is 8, three bytes remain and the top byte is 0x0b.
  std::uint64_t last = (std::uint64_t(n) << 56) | load_le(p + whole, n - whole);
  s.v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t hash_imap_config(const ImapConfig& c) {
  std::string bytes;
  bytes.reserve(c.host.size() + c.security.size() + c.username.size() + c.password.size() + c.auth_method.size() + 7);
  // The separator keeps neighbouring fields apart: username "ab" with password "c" would otherwise
  // give the same bytes as "a" with "bc".
  auto field = [&](const std::string& text) {
    bytes += text;
    bytes += '\xff';
  };
  field(c.host);
  // The port has a fixed width of two bytes and needs no separator; 993 (0x03e1) becomes e1 03.
  bytes += static_cast<char>(c.port & 0xff);
  bytes += static_cast<char>(c.port >> 8);
  field(c.security);
  field(c.username);
  field(c.password);
  field(c.auth_method);
  // `accept_invalid_certs` is not part of the digest, so settings differing only there share a
  // list and are told apart by the comparison of whole configs.
  return siphash(1, 3, 0, 0, bytes);
}

ImapSessionPool::ImapSessionPool(Opener opener, Clock clock) : opener_(std::move(opener)), clock_(std::move(clock)) {}

void ImapSessionPool::sweep_locked(std::vector<Entry>& stale) {
  const auto now = clock_();
  // Idle entries of keys nobody asks for any more (an OAuth account after a token refresh) would
  // otherwise hold their connections until the process ends.
  for (auto& [key, list] : idle_) {
    for (auto it = list.begin(); it != list.end();) {
      // An entry idle for exactly the limit is kept. Expired ones are moved, not destroyed,
      // because the caller still holds the lock.
      if (now - it->since > kIdleLimit) {
        stale.push_back(std::move(*it));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::optional<ImapSessionPool::Entry> ImapSessionPool::take_locked(const ImapConfig& config, std::vector<Entry>& stale) {
  sweep_locked(stale);
  auto found = idle_.find(hash_imap_config(config));
  if (found == idle_.end()) return std::nullopt;
  auto& list = found->second;
  // Entries are appended at the back, so walking from the end finds the newest match first; others
  // in the list may belong to different settings.
  for (auto it = list.end(); it != list.begin();) {
    --it;
    if (it->config == config) {
      Entry entry = std::move(*it);
      list.erase(it);
      return entry;
    }
  }
  return std::nullopt;
}

// `config` is held by reference across suspensions, so the caller must keep it alive until the
// awaitable completes.
asio::awaitable<Result<ImapSession>> ImapSessionPool::checkout(const ImapConfig& config) {
  while (true) {
    std::vector<Entry> stale;
    std::optional<Entry> entry;
    {
      // The lock ends with this block, before any `co_await`: a coroutine may resume on another
      // thread, and a `std::mutex` must be unlocked by the thread that locked it.
      std::lock_guard lock(mutex_);
      entry = take_locked(config, stale);
    }
    stale.clear();  // closes their connections, without LOGOUT and outside the lock
    if (!entry) co_return co_await opener_(config);
    // A NO or BAD still proves a live server; only a broken or silent connection fails the probe.
    auto probe = co_await within(imap_limits().probe, corvane::run_noop(entry->session));
    // A session that fails the probe is already out of the map and is destroyed at the end of this
    // pass; the loop then tries the next newest.
    if (probe && *probe) co_return std::move(entry->session);
  }
}

asio::awaitable<void> ImapSessionPool::checkin(const ImapConfig& config, ImapSession session) {
  std::vector<Entry> stale;
  std::optional<ImapSession> surplus;
  {
    std::lock_guard lock(mutex_);
    sweep_locked(stale);
    auto& list = idle_[hash_imap_config(config)];
    // Counts equal settings rather than the list's size, since one list can hold several. The
    // sweep came first, so expired entries do not use up the allowance.
    auto same = std::count_if(list.begin(), list.end(), [&](const Entry& e) { return e.config == config; });
    if (static_cast<std::size_t>(same) >= kIdlePerAccount) surplus.emplace(std::move(session));
    else list.push_back(Entry{config, std::move(session), clock_()});
  }
  stale.clear();
  if (surplus) {
    auto ex = co_await asio::this_coro::executor;
    // The session is moved into the new task, which owns it until the logout ends, so the caller
    // does not wait for the server.
    asio::co_spawn(asio::make_strand(ex), logout_surplus_session(std::move(*surplus)), asio::detached);
  }
}

std::size_t ImapSessionPool::idle_count(const ImapConfig& config) const {
  std::lock_guard lock(mutex_);
  auto found = idle_.find(hash_imap_config(config));
  if (found == idle_.end()) return 0;
  return std::count_if(found->second.begin(), found->second.end(), [&](const Entry& e) { return e.config == config; });
}

void ImapSessionPool::close_all() {
  // Declared outside the locked block, so the swapped-out sessions are destroyed on return, after
  // the mutex is released.
  std::unordered_map<std::uint64_t, std::list<Entry>> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_);
  }
}

ImapSessionPool& imap_session_pool() {
  static ImapSessionPool pool([](const ImapConfig& c) { return open_imap_session(c); },
                              [] { return std::chrono::steady_clock::now(); });
  // Idle sessions hold sockets of the runtime they were opened on; they must not outlive it.
  static const bool closed_with_runtime = (at_task_runtime_stop([] { pool.close_all(); }), true);
  (void)closed_with_runtime;
  return pool;
}

asio::awaitable<Result<ImapSession>> checkout_imap_session(const ImapConfig& config) {
  co_return co_await on_own_strand(imap_session_pool().checkout(config));
}

asio::awaitable<void> checkin_imap_session(const ImapConfig& config, ImapSession session) {
  co_await imap_session_pool().checkin(config, std::move(session));
}

// Taking the session by value keeps it in the coroutine frame, alive while `run_logout` uses it by
// reference.
asio::awaitable<void> logout_surplus_session(ImapSession session) {
  auto done = co_await within(imap_limits().logout, corvane::run_logout(session));
  (void)done;
}

}  // namespace dariv::imap
