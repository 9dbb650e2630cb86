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

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dariv::imap {

using Millis = std::chrono::milliseconds;

// The product's limits; tests shorten them so that a silent server costs a second, not a minute.
struct ImapLimits {
  Millis step{std::chrono::seconds(30)};        // each connection step, SELECT, STORE, COPY, MOVE
  Millis connection{std::chrono::seconds(60)};  // the whole of imap_connect
  Millis probe{std::chrono::seconds(5)};        // the pool's NOOP
  Millis logout{std::chrono::seconds(30)};      // LOGOUT of a surplus session
  Millis transfer{std::chrono::seconds(120)};   // UID FETCH and APPEND, which may carry whole messages
};

void set_imap_limits(ImapLimits limits);
ImapLimits imap_limits();

// "{step} timed out after {n}s — check your server settings or network connection", with the
// limit in whole seconds.
std::string timed_out_text(std::string_view step, Millis limit);

// The operation's value, or nothing when `limit` passed first. The operation must report its own
// failures as values: an exception counts as "not done" and the race then waits for the timer.
namespace detail {
// Asio's spawn machinery default-constructs a value it may never fill; results such as a session
// have no empty state, so they travel inside an optional.
template <typename T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}
}  // namespace detail

template <typename T>
boost::asio::awaitable<std::optional<T>> within(Millis limit, boost::asio::awaitable<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto raced = co_await (detail::as_optional(std::move(op)) ||
                         timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::nullopt;
}

// Runs `op` on a strand of its own, so that a race's two branches never run on two threads at once.
template <typename T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> op) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto done = co_await boost::asio::co_spawn(boost::asio::make_strand(ex), detail::as_optional(std::move(op)),
                                             boost::asio::use_awaitable);
  co_return std::move(*done);
}

}  // namespace dariv::imap
