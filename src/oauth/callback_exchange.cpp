#include "oauth/callback_exchange.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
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
constexpr std::string_view kStateMismatch = "OAuth state mismatch — possible CSRF attack";

std::atomic<std::int64_t> g_deadline_ms{600'000};
std::atomic<std::int64_t> g_read_ms{8'000};

// Reads one request head into a 16 KiB buffer; nullopt when the peer failed or stayed silent.
awaitable<std::optional<std::string>> read_request(tcp::socket& sock) {
  std::vector<char> buf(kRequestBuffer, 0);
  std::size_t n = 0;
  asio::steady_timer timer(sock.get_executor());
  while (n < buf.size()) {
    timer.expires_after(std::chrono::milliseconds(g_read_ms.load()));
    auto r = co_await (sock.async_read_some(asio::buffer(buf.data() + n, buf.size() - n), use_tuple) ||
                       timer.async_wait(use_tuple));
    if (r.index() == 1) co_return std::nullopt;
    auto [ec, k] = std::get<0>(r);
    if (ec == asio::error::eof) break;
    if (ec) co_return std::nullopt;
    if (k == 0) break;
    n += k;
    if (n >= 4 && std::string_view(buf.data(), n).find("\r\n\r\n") != std::string_view::npos) break;
  }
  co_return std::string(buf.data(), n);
}

awaitable<void> answer(tcp::socket& sock, const std::string& page) {
  auto response = oauth_http_response(page);
  // A browser that went away gets nothing; the outcome does not depend on it.
  co_await asio::async_write(sock, asio::buffer(response), use_tuple);
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
  sock.close(ignored);
}

const std::string& failure_title() {
  static const std::string t = "Authentication failed";
  return t;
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

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_deadline_ms.load());
  asio::steady_timer timer(listener.get_executor());
  bool saw_mismatch = false;
  for (;;) {
    timer.expires_at(deadline);
    auto accepted = co_await (listener.async_accept(use_tuple) || timer.async_wait(use_tuple));
    if (accepted.index() == 1) {
      // Only forged redirects came: say so, rather than that nothing came.
      if (saw_mismatch) co_return make_error(std::string(kStateMismatch));
      co_return make_error("OAuth timed out — please try again");
    }
    auto [ec, sock] = std::move(std::get<0>(accepted));
    if (ec) co_return make_error("Failed to accept: " + ec.message());

    auto raw = co_await read_request(sock);
    if (!raw) continue;  // silent or broken peer: dropped unanswered
    std::string request = utf8_lossy(*raw);
    std::string target = request_target(request);
    if (target.find("code=") == std::string::npos && target.find("error=") == std::string::npos) {
      // The bare address, a favicon, a prefetch: none of them is the redirect.
      co_await answer(sock, render_oauth_page(false, "Waiting for sign-in…",
                                              "You can return to Dariv and finish signing in.", std::nullopt));
      continue;
    }
    auto parsed = parse_oauth_callback(request);
    if (!parsed) {
      co_await answer(sock, render_oauth_page(false, failure_title(),
                                              "Something went wrong. Return to Dariv and try again.",
                                              parsed.error()));
      co_return make_error(parsed.error());
    }
    if (parsed->state != expected_state) {
      // Exact bytes: the state is our anti-forgery token, so "XYZ" is not "xyz". A forged redirect
      // only gets the failure page; the real one may still arrive before the deadline.
      co_await answer(sock, render_oauth_page(false, failure_title(),
                                              "Security check did not pass. Return to Dariv and try again.",
                                              kStateMismatch));
      saw_mismatch = true;
      continue;
    }
    co_await answer(sock, render_oauth_page(true, "Account Connected!",
                                            "You can close this tab and return to Dariv.", std::nullopt));
    co_return std::move(*parsed);
  }
}

}  // namespace dariv::oauth
