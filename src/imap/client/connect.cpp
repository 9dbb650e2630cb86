/*
 * Builds a logged-in session in layers: TCP socket, TLS if the mode asks for it, read-ahead
 * buffer, then authentication. `open_imap_session` runs the whole on its own strand under the
 * connection limit, while `imap_connect` picks the order of steps by security mode. Each layer
 * takes ownership of the one below by move, so an early return on error destroys whatever was open
 * so far. Failures travel as finished texts and are passed up unchanged.
 */
#include "imap/client/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "imap/client/byte_streams.h"
#include "imap/client/step_limit.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "net/tls.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using corvane::ImapConnection;
using corvane::ImapSession;
// Makes an awaited operation return its error code as a value, to be unpacked with the result,
// instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

auto log() { return logging::get(kLogTarget); }

std::string host_port(const ImapConfig& c) { return c.host + ":" + std::to_string(c.port); }

}  // namespace

// A failed lookup returns its own error before any connect is tried. `async_connect` goes through
// the resolved addresses in turn until one accepts, so a host with an unreachable first address
// can still connect.
awaitable<error_code> connect_tcp(tcp::socket& socket, const ImapConfig& config) {
  tcp::resolver resolver(socket.get_executor());
  auto [rec, endpoints] = co_await resolver.async_resolve(config.host, std::to_string(config.port), use_tuple);
  if (rec) co_return rec;
  auto [cec, endpoint] = co_await asio::async_connect(socket, endpoints, use_tuple);
  (void)endpoint;
  co_return cec;
}

std::string unknown_security_mode_text(const std::string& mode) {
  return "Unknown security mode: " + mode + ". Use \"tls\", \"starttls\", or \"none\".";
}

namespace {

awaitable<Result<tcp::socket>> open_tcp(const ImapConfig& config) {
  tcp::socket socket(co_await asio::this_coro::executor);
  // An empty `ec` means the limit ran out; a present one still has to be tested for an error,
  // hence the second check on `*ec`.
  auto ec = co_await within(imap_limits().step, connect_tcp(socket, config));
  if (!ec) co_return make_error(timed_out_text("TCP connect to " + host_port(config), imap_limits().step));
  if (*ec) co_return make_error("TCP connect to " + host_port(config) + " failed: " + ec->message());
  configure_tcp_socket(socket);
  co_return std::move(socket);
}

// One step limit covers the entire login exchange, not each command in it. The inner result,
// session or refusal, is handed on as it is, so the wording of a login failure survives.
awaitable<Result<ImapSession>> authenticate_within_limit(ImapConnection connection, const ImapConfig& config) {
  const Millis step = imap_limits().step;
  auto session = co_await within(step, imap_authenticate(std::move(connection), config));
  if (!session) co_return make_error(timed_out_text("IMAP authentication", step));
  co_return std::move(*session);
}

// The outer bound over all steps together: each step may stay within its own limit and the sum
// still run out here.
awaitable<Result<ImapSession>> open_within_limit(const ImapConfig& config) {
  const Millis limit = imap_limits().connection;
  auto session = co_await within(limit, imap_connect(config));
  if (!session) co_return make_error(timed_out_text("IMAP connection to " + host_port(config), limit));
  co_return std::move(*session);
}

}  // namespace

Result<std::shared_ptr<ssl::context>> build_tls_connector(bool accept_invalid_certs) {
  auto context = net::make_tls_client_context(accept_invalid_certs);
  if (!context) return make_error("Failed to create TLS connector: " + context.error());
  return std::move(*context);
}

void configure_tcp_socket(tcp::socket& socket) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) log()->warn("Failed to set TCP_NODELAY: {}", ec.message());
  // A NAT box that forgets an idle mapping would otherwise leave a pooled session half-dead until
  // its next command times out.
  ec.clear();
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (!ec) {
    // After 60 seconds of silence the first probe goes out, then one every 60 seconds while none
    // is answered. The number of probes before the connection is given up stays at the system's
    // setting.
    int seconds = 60;
    int fd = socket.native_handle();
    // These calls report through `errno`, which is copied into `ec` at once so that every
    // keep-alive failure ends in the one warning below. If the first call fails, the second is not
    // made.
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds) != 0)
      ec = error_code(errno, boost::system::system_category());
  }
  if (ec) log()->warn("Failed to set TCP keepalive: {}", ec.message());
}

// `config` is held by reference across every suspension, so the caller must keep it alive until
// the awaitable has finished.
awaitable<Result<ImapSession>> imap_connect(const ImapConfig& config) {
  const std::string& mode = config.security;
  if (mode == "starttls") {
    auto socket = co_await open_tcp(config);
    if (!socket) co_return make_error(socket.error());
    // Negotiation runs on the bare socket, before any read-ahead buffer exists, so that buffer
    // starts empty and is filled only from the TLS stream.
    if (auto negotiated = co_await negotiate_starttls(*socket); !negotiated) co_return make_error(negotiated.error());
    auto context = build_tls_connector(config.accept_invalid_certs);
    if (!context) co_return make_error(context.error());
    auto stream = co_await secure(std::move(*socket), config, std::move(*context), "TLS upgrade after STARTTLS");
    if (!stream) co_return make_error(stream.error());
    co_return co_await authenticate_within_limit(buffered_connection(std::move(*stream)), config);
  }
  if (mode == "none") {
    auto socket = co_await open_tcp(config);
    if (!socket) co_return make_error(socket.error());
    co_return co_await authenticate_within_limit(
        buffered_connection(plain_stream(std::move(*socket))), config);
  }
  if (mode == "tls") {
    // The context is built before the socket is opened, so a failure to set up TLS is reported
    // without touching the network.
    auto context = build_tls_connector(config.accept_invalid_certs);
    if (!context) co_return make_error(context.error());
    auto socket = co_await open_tcp(config);
    if (!socket) co_return make_error(socket.error());
    auto stream = co_await secure(std::move(*socket), config, std::move(*context), "TLS handshake with " + config.host);
    if (!stream) co_return make_error(stream.error());
    // The host is configured text; escaping keeps control characters in it from breaking up the
    // log line.
    log()->info("IMAP TLS connected to {}:{}", logging::escape_control(config.host), config.port);
    co_return co_await authenticate_within_limit(buffered_connection(std::move(*stream)), config);
  }
  co_return make_error(unknown_security_mode_text(mode));
}

awaitable<Result<ImapSession>> open_imap_session(const ImapConfig& config) {
  co_return co_await on_own_strand(open_within_limit(config));
}

}  // namespace dariv::imap
