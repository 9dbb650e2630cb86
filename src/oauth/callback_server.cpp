#include "oauth/callback_server.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/logging.h"
#include "oauth/callback_exchange.h"

namespace dariv::oauth {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The outcome of one server: the redirect's code and state, or a failure text.
using Outcome = std::variant<OAuthCallbackResult, std::string>;
using Slot = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

std::atomic<std::uint32_t> next_oauth_server_id{1};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<Slot>> servers;
};
// Never destroyed: an entry nobody collected holds a channel bound to the task runtime, which is
// gone by the time static objects are torn down.
Registry& oauth_servers() {
  static Registry* r = new Registry;
  return *r;
}

Result<tcp::acceptor> bind_oauth_listener(const asio::any_io_executor& ex, std::uint16_t port) {
  auto try_bind = [&](std::uint16_t p) -> std::optional<tcp::acceptor> {
    boost::system::error_code ec;
    tcp::acceptor a(ex);
    tcp::endpoint ep(asio::ip::address_v4::loopback(), p);
    a.open(ep.protocol(), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    return a;
  };
  for (std::uint16_t i = 0; i < 4; ++i)
    if (auto a = try_bind(static_cast<std::uint16_t>(port + i))) return std::move(*a);
  if (auto a = try_bind(0)) return std::move(*a);
  return make_error("Failed to bind to any port");
}

Result<std::uint16_t> local_port(const tcp::acceptor& a) {
  boost::system::error_code ec;
  auto ep = a.local_endpoint(ec);
  if (ec) return make_error("Failed to get addr: " + ec.message());
  return ep.port();
}

void log_listening(std::uint16_t port) {
  logging::get("brelmo::oauth")->info("OAuth callback server listening on port {}", port);
}

awaitable<void> run_oauth_callback_server(tcp::acceptor listener, std::string state, std::shared_ptr<Slot> slot) {
  // If this task is destroyed before it has an outcome (the runtime stopping), the waiter learns so
  // instead of waiting for ever.
  struct CloseUnlessSent {
    std::shared_ptr<Slot> slot;
    bool sent = false;
    ~CloseUnlessSent() {
      if (!sent) slot->close();
    }
  } guard{slot};
  auto outcome = co_await serve_oauth_callback(listener, std::move(state));
  Outcome value = outcome ? Outcome(std::move(*outcome)) : Outcome(outcome.error());
  // Capacity one: the outcome waits in the slot until it is collected, or is dropped with the slot.
  guard.sent = slot->try_send(boost::system::error_code{}, std::move(value));
}

}  // namespace

awaitable<Result<OAuthServerInfo>> oauth_bind_server(std::uint16_t preferred_port, std::string state) {
  auto ex = co_await asio::this_coro::executor;
  auto listener = bind_oauth_listener(ex, preferred_port);
  if (!listener) co_return make_error(listener.error());
  auto port = local_port(*listener);
  if (!port) co_return make_error(port.error());
  log_listening(*port);

  auto slot = std::make_shared<Slot>(ex, 1);
  std::uint32_t id = next_oauth_server_id.fetch_add(1);
  {
    auto& reg = oauth_servers();
    std::lock_guard lock(reg.mutex);
    reg.servers[id] = slot;
  }
  // On a strand of its own: the accept or read and its timer complete on one thread at a time.
  asio::co_spawn(asio::make_strand(ex), run_oauth_callback_server(std::move(*listener), std::move(state), slot),
                 asio::detached);
  co_return OAuthServerInfo{id, *port};
}

awaitable<Result<OAuthCallbackResult>> oauth_wait_result(std::uint32_t server_id) {
  std::shared_ptr<Slot> slot;
  {
    auto& reg = oauth_servers();
    std::lock_guard lock(reg.mutex);
    auto it = reg.servers.find(server_id);
    if (it == reg.servers.end()) co_return make_error("Unknown OAuth server id");
    slot = std::move(it->second);
    reg.servers.erase(it);
  }
  auto [ec, outcome] = co_await slot->async_receive(use_tuple);
  if (ec) co_return make_error("OAuth server task died");
  if (auto* failure = std::get_if<std::string>(&outcome)) co_return make_error(std::move(*failure));
  co_return std::get<OAuthCallbackResult>(std::move(outcome));
}

awaitable<Result<OAuthCallbackResult>> start_oauth_server(std::uint16_t port, std::string state) {
  auto ex = co_await asio::this_coro::executor;
  auto listener = bind_oauth_listener(ex, port);
  if (!listener) co_return make_error(listener.error());
  auto bound = local_port(*listener);
  if (!bound) co_return make_error(bound.error());
  log_listening(*bound);
  auto outcome = co_await asio::co_spawn(
      asio::make_strand(ex),
      [&]() -> awaitable<Outcome> {
        auto r = co_await serve_oauth_callback(*listener, state);
        co_return r ? Outcome(std::move(*r)) : Outcome(r.error());
      },
      asio::use_awaitable);
  if (auto* failure = std::get_if<std::string>(&outcome)) co_return make_error(std::move(*failure));
  co_return std::get<OAuthCallbackResult>(std::move(outcome));
}

}  // namespace dariv::oauth
