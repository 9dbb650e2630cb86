/*
 * Holds the client's time limits and runs the two coroutine steps on which the header's templates
 * `within` and `on_own_strand` are built. The limits are process-wide atomics that set_imap_limits
 * overwrites and imap_limits copies out, so a change reaches only steps that read them afterwards.
 */
#include "imap/client/step_limit.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dariv::imap {
namespace {

namespace asio = boost::asio;

std::atomic<std::int64_t> g_step_ms{30'000};
std::atomic<std::int64_t> g_connection_ms{60'000};
std::atomic<std::int64_t> g_probe_ms{5'000};
std::atomic<std::int64_t> g_logout_ms{30'000};
std::atomic<std::int64_t> g_search_ms{60'000};
std::atomic<std::int64_t> g_fetch_ms{120'000};

}  // namespace

void set_imap_limits(ImapLimits limits) {
  g_step_ms = limits.step.count();
  g_connection_ms = limits.connection.count();
  g_probe_ms = limits.probe.count();
  g_logout_ms = limits.logout.count();
  g_search_ms = limits.search.count();
  g_fetch_ms = limits.fetch.count();
}

ImapLimits imap_limits() {
  return {Millis(g_step_ms.load()), Millis(g_connection_ms.load()), Millis(g_probe_ms.load()),
          Millis(g_logout_ms.load()), Millis(g_search_ms.load()), Millis(g_fetch_ms.load())};
}

// The cast to seconds drops the fraction: a limit of 1500 ms reads as "1s", one of 999 ms as "0s".
std::string timed_out_text(std::string_view step, Millis limit) {
  return std::string(step) + " timed out after " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
         "s \u2014 check your server settings or network connection";
}

namespace detail {

asio::awaitable<bool> completes_within(Millis limit, asio::awaitable<void> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The variant's index tells who finished first: 0 is `op`, 1 the timer. as_tuple makes a
  // cancelled wait end with an error value instead of an exception.
  auto raced = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return raced.index() == 0;
}

asio::awaitable<void> run_on_own_strand(asio::awaitable<void> op) {
  auto ex = co_await asio::this_coro::executor;
  // The caller stays suspended until `op` has ended, so references into its frame remain valid
  // meanwhile.
  co_await asio::co_spawn(asio::make_strand(ex), std::move(op), asio::use_awaitable);
}

}  // namespace detail
}  // namespace dariv::imap
