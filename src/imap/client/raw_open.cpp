// Opening a hand-driven connection: TCP, STARTTLS in the clear and the TLS handshake. Apart from
// the reads and writes of raw_connection.cpp because the TLS stream's operations are heavy templates
// and the two halves together were the slowest unit of the build to compile.
#include "imap/client/raw_connection.h"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "client/session.h"
#include "imap/client/connect.h"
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
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t kStartTlsBuffer = 4096;

auto log() { return logging::get(kLogTarget); }

std::string host_port(const ImapConfig& c) { return c.host + ":" + std::to_string(c.port); }

awaitable<error_code> tls_handshake(net::TlsStream& stream) {
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
  co_return ec;
}

awaitable<std::pair<error_code, std::size_t>> socket_read(tcp::socket& socket, char* data, std::size_t size) {
  auto [ec, n] = co_await socket.async_read_some(asio::buffer(data, size), use_tuple);
  co_return std::pair{ec, n};
}

awaitable<std::pair<error_code, std::size_t>> socket_write(tcp::socket& socket, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), use_tuple);
  co_return std::pair{ec, n};
}

// TCP connect under the step limit; `failure` prefixes a refused connection's text.
awaitable<Result<tcp::socket>> connect_within_limit(const ImapConfig& config, const std::string& failure) {
  const Millis step = imap_limits().step;
  tcp::socket socket(co_await asio::this_coro::executor);
  auto ec = co_await within(step, connect_tcp(socket, config));
  if (!ec) co_return make_error(timed_out_text("TCP connect to " + host_port(config), step));
  if (*ec) co_return make_error(failure + ec->message());
  configure_tcp_socket(socket);
  co_return std::move(socket);
}

// STARTTLS in the clear, one read at a time: the greeting (whatever it holds), the command, and an
// answer that must contain "OK".
awaitable<Status> negotiate_raw_starttls(tcp::socket& socket) {
  const Millis step = imap_limits().step;
  std::array<char, kStartTlsBuffer> buffer{};
  // The greeting only has to be out of the way; its content is not judged.
  (void)co_await within(step, socket_read(socket, buffer.data(), buffer.size()));
  // The write is bounded like the reads: a peer that stops reading must not hold the connection.
  auto written = co_await within(step, socket_write(socket, "a0 STARTTLS\r\n"));
  if (!written) co_return make_error(timed_out_text("STARTTLS", step));
  if (written->first) co_return make_error("STARTTLS: " + written->first.message());
  if (written->second == 0) co_return make_error(std::string("STARTTLS: ") + kRawWriteZero);
  buffer.fill(0);
  auto answer = co_await within(step, socket_read(socket, buffer.data(), buffer.size()));
  if (!answer) co_return make_error(timed_out_text("STARTTLS response", step));
  if (answer->first && answer->first != asio::error::eof)
    co_return make_error("STARTTLS resp: " + answer->first.message());
  const std::string text = utf8_lossy(std::string_view(buffer.data(), answer->second));
  if (text.find("OK") == std::string::npos) co_return make_error("STARTTLS rejected: " + text);
  co_return ok_status();
}

// The TLS handshake; `step` names it in the time-out text, `failure` prefixes the error.
awaitable<Result<std::unique_ptr<corvane::ByteStream>>> secure(tcp::socket socket, const ImapConfig& config,
                                                               ssl::context& context, const std::string& step,
                                                               const std::string& failure) {
  const Millis limit = imap_limits().step;
  net::TlsStream stream(std::move(socket), context);
  if (auto prepared = net::prepare_tls_client(stream, config.host, config.accept_invalid_certs); !prepared)
    co_return make_error(failure + prepared.error());
  auto ec = co_await within(limit, tls_handshake(stream));
  if (!ec) co_return make_error(timed_out_text(step, limit));
  if (*ec) co_return make_error(failure + net::describe_tls_error(*ec, stream));
  co_return std::unique_ptr<corvane::ByteStream>(
      std::make_unique<corvane::AsioByteStream<net::TlsStream>>(std::move(stream)));
}

}  // namespace

RawConnection::RawConnection(std::shared_ptr<ssl::context> context, std::unique_ptr<corvane::ByteStream> stream,
                             bool greeting_consumed)
    : context_(std::move(context)),
      stream_(std::move(stream)),
      buffer_(std::make_unique<std::array<char, 8192>>()),
      greeting_consumed_(greeting_consumed) {}

awaitable<Result<RawConnection>> RawConnection::open(const ImapConfig& config) {
  const std::string& mode = config.security;
  if (mode == "tls") {
    auto context = build_tls_connector(config.accept_invalid_certs);
    if (!context) co_return make_error(context.error());
    auto socket = co_await connect_within_limit(config, "TCP connect to " + host_port(config) + " failed: ");
    if (!socket) co_return make_error(socket.error());
    const std::string step = "TLS handshake with " + config.host;
    auto stream = co_await secure(std::move(*socket), config, **context, step, step + " failed: ");
    if (!stream) co_return make_error(stream.error());
    log()->info("IMAP TLS connected to {}:{}", logging::escape_control(config.host), config.port);
    co_return RawConnection(std::move(*context), std::move(*stream), false);
  }
  if (mode == "none") {
    auto socket = co_await connect_within_limit(config, "TCP connect to " + host_port(config) + " failed: ");
    if (!socket) co_return make_error(socket.error());
    co_return RawConnection(nullptr, std::make_unique<corvane::AsioByteStream<tcp::socket>>(std::move(*socket)), false);
  }
  if (mode == "starttls") {
    auto socket = co_await connect_within_limit(config, "TCP: ");
    if (!socket) co_return make_error(socket.error());
    if (auto negotiated = co_await negotiate_raw_starttls(*socket); !negotiated) co_return make_error(negotiated.error());
    auto context = build_tls_connector(config.accept_invalid_certs);
    if (!context) co_return make_error(context.error());
    auto stream = co_await secure(std::move(*socket), config, **context, "TLS handshake", "TLS: ");
    if (!stream) co_return make_error(stream.error());
    co_return RawConnection(std::move(*context), std::move(*stream), true);
  }
  co_return make_error(unknown_security_mode_text(mode));
}

}  // namespace dariv::imap
