#include "oauth/callback_exchange.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "lib/text.h"
#include "oauth/callback_page.h"

namespace dariv::oauth {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t kRequestBuffer = 16384;
// A browser opens a connection or two for the redirect (a preconnect, the favicon); six is what
// one opens to a host at most. Any local program can reach the port, and each connection holds a
// buffer until its limit: past the cap a connection is closed unread the moment it is accepted.
constexpr std::size_t kMaxConnections = 6;
constexpr std::string_view kStateMismatch = "OAuth state mismatch — possible CSRF attack";

std::atomic<std::int64_t> g_deadline_ms{600'000};
std::atomic<std::int64_t> g_read_ms{8'000};

// Reads one request head into a 16 KiB buffer; nullopt when the peer failed. The caller bounds it.
awaitable<std::optional<std::string>> read_request(tcp::socket& sock) {
  std::vector<char> buf(kRequestBuffer, 0);
  std::size_t n = 0;
  while (n < buf.size()) {
    auto [ec, k] = co_await sock.async_read_some(asio::buffer(buf.data() + n, buf.size() - n), use_tuple);
    if (ec == asio::error::eof) break;
    if (ec) co_return std::nullopt;
    if (k == 0) break;
    n += k;
    if (n >= 4 && std::string_view(buf.data(), n).find("\r\n\r\n") != std::string_view::npos) break;
  }
  co_return std::string(buf.data(), n);
}

void close(tcp::socket& sock) {
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
  sock.close(ignored);
}

const std::string& failure_title() {
  static const std::string t = "Authentication failed";
  return t;
}

// What one server shares with the connections it accepted. Everything runs on the server's strand.
struct Serving {
  Serving(const asio::any_io_executor& ex, std::string expected) : wake(ex), expected_state(std::move(expected)) {}
  // Waits for the deadline; cancelled early when a connection has the outcome.
  asio::steady_timer wake;
  const std::string expected_state;
  std::optional<Result<OAuthCallbackResult>> outcome;
  bool saw_mismatch = false;
  bool over = false;
  std::size_t accepted = 0;     // connections accepted and not yet closed, counted at the accept
  std::set<tcp::socket*> live;  // connections still being served, closed when the server ends
};

// One browser connection, from accept to answer, within one limit for all of it: a client that
// sends a byte now and then cannot keep it open for longer, and others are served meanwhile.
awaitable<void> serve_connection(std::shared_ptr<Serving> s, tcp::socket sock) {
  struct Leave {
    Serving& s;
    tcp::socket& sock;
    ~Leave() {
      s.live.erase(&sock);
      --s.accepted;
      close(sock);
    }
  } leave{*s, sock};
  if (s->over) co_return;
  s->live.insert(&sock);
  asio::steady_timer limit(co_await asio::this_coro::executor);
  limit.expires_after(std::chrono::milliseconds(g_read_ms.load()));

  auto got = co_await (read_request(sock) || limit.async_wait(use_tuple));
  if (got.index() == 1 || !std::get<0>(got) || s->over) co_return;  // silent or broken: dropped unanswered
  std::string request = utf8_lossy(*std::get<0>(got));
  std::string target = request_target(request);

  std::string page;
  std::optional<Result<OAuthCallbackResult>> outcome;
  if (target.find("code=") == std::string::npos && target.find("error=") == std::string::npos) {
    // The bare address, a favicon, a prefetch: none of them is the redirect.
    page = render_oauth_page(false, "Waiting for sign-in…", "You can return to Dariv and finish signing in.",
                             std::nullopt);
  } else if (auto params = parse_query_params(target);
             params.find("state") == params.end() || params["state"] != s->expected_state) {
    // Exact bytes: the state is our anti-forgery token, so "XYZ" is not "xyz". A redirect without it
    // is no more the provider's than one with a wrong one (the provider returns the state with an
    // error too), so neither ends the sign-in: the real redirect may still arrive.
    page = render_oauth_page(false, failure_title(), "Security check did not pass. Return to Dariv and try again.",
                             kStateMismatch);
    s->saw_mismatch = true;
  } else if (auto parsed = parse_oauth_callback(request); !parsed) {
    page = render_oauth_page(false, failure_title(), "Something went wrong. Return to Dariv and try again.",
                             parsed.error());
    outcome = make_error(parsed.error());
  } else {
    page = render_oauth_page(true, "Account Connected!", "You can close this tab and return to Dariv.", std::nullopt);
    outcome = std::move(parsed);
  }
  // A browser that went away gets nothing; the outcome does not depend on it.
  auto response = oauth_http_response(page);
  co_await (asio::async_write(sock, asio::buffer(response), use_tuple) || limit.async_wait(use_tuple));
  if (outcome && !s->over && !s->outcome) {
    s->outcome = std::move(outcome);
    s->wake.cancel();
  }
}

// Accepts until the server ends; a failed accept ends it with its text.
awaitable<std::string> accept_connections(tcp::acceptor& listener, std::shared_ptr<Serving> s) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, sock] = co_await listener.async_accept(use_tuple);
    if (ec) co_return "Failed to accept: " + ec.message();
    if (s->accepted >= kMaxConnections) {
      close(sock);
      continue;
    }
    ++s->accepted;
    asio::co_spawn(ex, serve_connection(s, std::move(sock)), asio::detached);
  }
}

}  // namespace

void set_callback_limits(CallbackLimits limits) {
  g_deadline_ms = limits.deadline.count();
  g_read_ms = limits.read.count();
}

CallbackLimits callback_limits() {
  return {std::chrono::milliseconds(g_deadline_ms.load()), std::chrono::milliseconds(g_read_ms.load())};
}

awaitable<Result<OAuthCallbackResult>> serve_oauth_callback(tcp::acceptor& listener, std::string expected_state) {
  struct CloseOnExit {
    tcp::acceptor& a;
    ~CloseOnExit() {
      boost::system::error_code ignored;
      a.close(ignored);
    }
  } close_on_exit{listener};

  auto s = std::make_shared<Serving>(co_await asio::this_coro::executor, std::move(expected_state));
  // The deadline is a timer of its own, raced with accepting: whatever a connection does, it fires.
  s->wake.expires_after(std::chrono::milliseconds(g_deadline_ms.load()));
  auto ended = co_await (accept_connections(listener, s) || s->wake.async_wait(use_tuple));
  s->over = true;
  for (tcp::socket* sock : std::vector<tcp::socket*>(s->live.begin(), s->live.end())) {
    boost::system::error_code ignored;
    sock->cancel(ignored);
  }
  if (s->outcome) co_return std::move(*s->outcome);
  if (ended.index() == 0) co_return make_error(std::get<0>(std::move(ended)));
  // Only forged redirects came: say so, rather than that nothing came.
  if (s->saw_mismatch) co_return make_error(std::string(kStateMismatch));
  co_return make_error("OAuth timed out — please try again");
}

}  // namespace dariv::oauth
