/*
 * Builds the transport record from a configuration and runs one session on it under two deadlines,
 * one for the whole call and one for the current step. send_message() and test_connection() each
 * pass run_session() a body that opens a Connection and uses it. run_session() races that body
 * against watchdog() on one strand, and the side that finishes first decides the outcome. They
 * share a Watch: the dialogue moves the step deadline and marks an accepted message, the watchdog
 * reads the deadlines.
 */
#include "smtp/client/smtp_transport.h"

#include <algorithm>
#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/tls.h"
#include "smtp/client/smtp_connection.h"

namespace dariv::smtp {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;
using detail::Connection;
using detail::Watch;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Limits in milliseconds for the whole process, atomic because sessions on other threads may read
// them while they are being set.
std::atomic<std::int64_t> g_send_ms{120'000};
std::atomic<std::int64_t> g_test_ms{20'000};
std::atomic<std::int64_t> g_step_ms{60'000};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

enum class Expiry { overall, step, none };

// Sleeps until the nearer deadline, then looks again, since the dialogue may have moved the step
// on. Armed at 0 s with 60 s and again at 50 s, the timer wakes at 60 s, finds the step due at 110
// s and sleeps on.
awaitable<Expiry> watchdog(Watch& w, Connection& c) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto now = Clock::now();
    if (now >= w.overall || now >= w.step) {
      // Closing aborts whatever the dialogue is waiting for, TLS included.
      c.close();
      // When both deadlines have passed, the overall one wins, and the caller reports a timeout
      // instead of a failed step.
      co_return now >= w.overall ? Expiry::overall : Expiry::step;
    }
    timer.expires_at(std::min(w.overall, w.step));
    auto [ec] = co_await timer.async_wait(use_tuple);
    // The wait is cancelled when the dialogue finishes first; run_session() then takes the
    // dialogue's result and ignores this value.
    if (ec) co_return Expiry::none;
  }
}

template <typename Body>
awaitable<SessionOutcome> run_session(const SmtpTransport& t, std::chrono::milliseconds limit, Body body) {
  auto ex = co_await asio::this_coro::executor;
  // The dialogue and its watchdog share the connection; a strand keeps them off each other.
  auto strand = asio::make_strand(ex);
  co_return co_await asio::co_spawn(
      strand,
      [&t, limit, body]() -> awaitable<SessionOutcome> {
        Watch w{Clock::now() + limit, {}, std::chrono::milliseconds(g_step_ms.load())};
        // The step field starts at the clock's epoch and would count as expired, so it must be
        // armed before the watchdog first looks.
        w.arm_step();
        Connection c(co_await asio::this_coro::executor, t, w);
        // The operator cancels the slower side and waits for it to end, so neither still uses w or
        // c when they are destroyed. A body that returns an error has also finished, and arrives
        // as index 0.
        auto r = co_await (body(c) || watchdog(w, c));
        if (r.index() == 0) {
          auto v = std::get<0>(std::move(r));
          if (!v) co_return SessionOutcome{SessionOutcome::Kind::failed, false, v.error()};
          co_return SessionOutcome{SessionOutcome::Kind::done, *v, {}};
        }
        // Checked before the kind of expiry: once the server has taken the message, running out of
        // time during QUIT is still a success.
        if (w.accepted) co_return SessionOutcome{SessionOutcome::Kind::done, true, {}};
        if (std::get<1>(r) == Expiry::overall) co_return SessionOutcome{SessionOutcome::Kind::timed_out, false, {}};
        co_return SessionOutcome{SessionOutcome::Kind::failed, false,
                                 "timed out waiting for the server after " +
                                     std::to_string(g_step_ms.load() / 1000) + "s"};
      },
      asio::use_awaitable);
}

}  // namespace

// A running session keeps its deadlines, because it took both limits when it started.
void set_smtp_limits(SmtpLimits limits) {
  g_send_ms = limits.send.count();
  g_test_ms = limits.test.count();
  g_step_ms = limits.step.count();
}

SmtpLimits smtp_limits() {
  return {std::chrono::milliseconds(g_send_ms.load()), std::chrono::milliseconds(g_test_ms.load()),
          std::chrono::milliseconds(g_step_ms.load())};
}

Result<SmtpTransport> build_smtp_transport(const SmtpConfig& config) {
  SmtpTransport t;
  t.host = config.host;
  t.port = config.port;
  t.security = config.security;
  t.username = config.username;
  t.password = config.password;
  t.accept_invalid_certs = config.accept_invalid_certs;
  // The comparison is exact; any other auth_method means a password login, with PLAIN tried before
  // LOGIN.
  if (config.auth_method == "oauth2") t.mechanisms = {Mechanism::xoauth2};
  else t.mechanisms = {Mechanism::plain, Mechanism::login};

  // A typo in the security word must never mean "send the password in the clear".
  std::string mode = lower(config.security);
  if (mode == "tls" || mode == "ssl") t.tls = TlsMode::implicit;
  else if (mode == "starttls") t.tls = TlsMode::starttls;
  else if (mode == "none") t.tls = TlsMode::none;
  else return make_error("Unknown security mode: " + config.security + ". Use \"tls\", \"starttls\", or \"none\".");

  // With "none" the context stays null. Connection::upgrade() dereferences it, but runs only in
  // the other two modes.
  if (t.tls != TlsMode::none) {
    auto ctx = net::make_tls_client_context(config.accept_invalid_certs);
    if (!ctx) {
      if (config.accept_invalid_certs) return make_error("SMTP TLS params error: " + ctx.error());
      return make_error((t.tls == TlsMode::implicit ? "SMTP relay error: " : "SMTP STARTTLS error: ") + ctx.error());
    }
    t.tls_context = std::move(*ctx);
  }
  return t;
}

awaitable<SessionOutcome> send_message(const SmtpTransport& t, const Envelope& env, std::string data,
                                       std::chrono::milliseconds limit) {
  // The body refers to `data` and `env` instead of copying them. `data` lives in this coroutine's
  // frame, and the caller must keep `env` and `t` until the result is there.
  co_return co_await run_session(t, limit, [&env, &data](Connection& c) -> awaitable<Result<bool>> {
    if (auto ok = co_await c.open(); !ok) co_return make_error(ok.error());
    if (auto ok = co_await c.send(env, data); !ok) co_return make_error(ok.error());
    co_return true;
  });
}

awaitable<SessionOutcome> test_connection(const SmtpTransport& t, std::chrono::milliseconds limit) {
  co_return co_await run_session(t, limit, [](Connection& c) -> awaitable<Result<bool>> {
    if (auto ok = co_await c.open(); !ok) co_return make_error(ok.error());
    // A false probe is a value, not an error, so the outcome is Kind::done with probe false.
    co_return co_await c.probe();
  });
}

}  // namespace dariv::smtp
