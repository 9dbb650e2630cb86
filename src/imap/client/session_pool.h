// The process-wide pool of logged-in IMAP sessions, so that a sync run's many commands for one
// account share a few connections instead of paying TCP, TLS and login each time.
//
// Sessions are kept per account, newest last; a checkout takes the newest one that is at most
// 240 s idle and answers a NOOP within the probe limit, and opens a new one when none is left. At
// most two idle sessions are kept per account; a third one handed back is logged out in the
// background. The mutex guards only the map: probing, connecting and logging out happen outside it.
//
// The 64-bit key only finds the list; an entry is handed out only to a checkout whose settings are
// equal to the ones it was opened with, every field and `accept_invalid_certs` included, so a digest
// collision can never give one account's session to another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/session.h"
#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// SipHash-1-3 with a zero key over host, 0xFF, port (little-endian), security, 0xFF, username, 0xFF,
// password, 0xFF, auth_method, 0xFF.
std::uint64_t hash_imap_config(const ImapConfig& config);

// SipHash-c-d with the given key; exposed so that the tests can check it against published vectors.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

inline constexpr std::chrono::seconds kIdleLimit{240};
inline constexpr std::size_t kIdlePerAccount = 2;

class ImapSessionPool {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Opener = std::function<boost::asio::awaitable<Result<corvane::ImapSession>>(const ImapConfig&)>;

  // The product's pool uses the steady clock and `open_imap_session`; tests give their own.
  explicit ImapSessionPool(Opener opener, Clock clock);

  boost::asio::awaitable<Result<corvane::ImapSession>> checkout(const ImapConfig& config);
  // Returns at once; a LOGOUT it decides on runs as a task of its own on the caller's executor.
  boost::asio::awaitable<void> checkin(const ImapConfig& config, corvane::ImapSession session);

  std::size_t idle_count(const ImapConfig& config) const;

  // Closes every idle connection, without LOGOUT. Called before the runtime the sockets were made
  // on goes away: a socket that outlives its context cannot even be destroyed safely.
  void close_all();

 private:
  struct Entry {
    ImapConfig config;
    corvane::ImapSession session;
    std::chrono::steady_clock::time_point since;
  };

  // Under the lock: moves every entry idle too long, under any key, into `stale`.
  void sweep_locked(std::vector<Entry>& stale);
  // Under the lock: sweeps, then takes the newest entry opened with exactly `config`.
  std::optional<Entry> take_locked(const ImapConfig& config, std::vector<Entry>& stale);

  Opener opener_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::list<Entry>> idle_;
};

// The process-wide pool, created on first use.
ImapSessionPool& imap_session_pool();

boost::asio::awaitable<Result<corvane::ImapSession>> checkout_imap_session(const ImapConfig& config);
boost::asio::awaitable<void> checkin_imap_session(const ImapConfig& config, corvane::ImapSession session);

// LOGOUT under its limit, whatever comes of it; then the session is dropped.
boost::asio::awaitable<void> logout_surplus_session(corvane::ImapSession session);

}  // namespace dariv::imap
