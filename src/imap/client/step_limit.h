// Time limits of the IMAP client. Every network step is raced against a timer; when the timer wins
// the step is cancelled and abandoned half-way, so whoever holds the session must drop it.
//
// The races complete their handlers on whatever executor the caller runs on: run them on a strand
// (or a single-threaded context), as the command frame and the pool do.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace dariv::imap {

using Millis = std::chrono::milliseconds;

// The product's limits; tests shorten them so that a silent server costs a second, not a minute.
struct ImapLimits {
  Millis step{std::chrono::seconds(30)};        // each connection step, SELECT, STORE, COPY, MOVE
  Millis connection{std::chrono::seconds(60)};  // the whole of imap_connect
  Millis probe{std::chrono::seconds(5)};        // the pool's NOOP
  Millis logout{std::chrono::seconds(30)};      // LOGOUT of a surplus session
  Millis search{std::chrono::seconds(60)};      // UID SEARCH, whose answer can be long
  Millis fetch{std::chrono::seconds(120)};      // UID FETCH of whole messages
};

void set_imap_limits(ImapLimits limits);
ImapLimits imap_limits();

// "{step} timed out after {n}s — check your server settings or network connection", with the
// limit in whole seconds.
std::string timed_out_text(std::string_view step, Millis limit);

namespace detail {
// The race and the strand hop themselves, compiled once in step_limit.cpp: Asio's awaitable operators
// and co_spawn are heavy templates, and every caller used to instantiate them anew for its own type.

// Races `op` against a timer of `limit`; true when `op` completed first. When the timer wins, `op`
// is cancelled and the race still waits for it to end, so nothing it refers to is left dangling.
boost::asio::awaitable<bool> completes_within(Millis limit, boost::asio::awaitable<void> op);
// Runs `op` to its end on a new strand of the calling executor; its exception, if any, comes back.
boost::asio::awaitable<void> run_on_own_strand(boost::asio::awaitable<void> op);

// Results such as a session have no empty state, so they wait in an optional of the caller's frame.
template <typename T>
boost::asio::awaitable<void> store_into(std::optional<T>& slot, boost::asio::awaitable<T> op) {
  slot.emplace(co_await std::move(op));
}
}  // namespace detail

// The operation's value, or nothing when `limit` passed first. The operation must report its own
// failures as values: an exception counts as "not done" and the race then waits for the timer.
template <typename T>
boost::asio::awaitable<std::optional<T>> within(Millis limit, boost::asio::awaitable<T> op) {
  std::optional<T> value;
  if (!co_await detail::completes_within(limit, detail::store_into(value, std::move(op)))) co_return std::nullopt;
  co_return value;
}

// Runs `op` on a strand of its own, so that a race's two branches never run on two threads at once.
template <typename T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> op) {
  std::optional<T> value;
  co_await detail::run_on_own_strand(detail::store_into(value, std::move(op)));
  co_return std::move(*value);
}

}  // namespace dariv::imap
