// The response stream of one IMAP connection: it reads the server's bytes into one growing block,
// cuts them into whole responses with the parser and hands each out together with the block it was
// parsed from, so message literals are never copied. It also writes the client's command lines.
//
// Memory bound: one response may need at most 512 MiB of buffer; beyond that the read fails with
// "incoming data too large" and the buffer is left as it was.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/logger.h>

#include "imap_stream/imap_response.h"
#include "types/error.h"

namespace corvane {

namespace asio = boost::asio;
using boost::system::error_code;

// The connection's byte stream behind one interface, so that the session works the same over TCP,
// TLS and the in-memory pipes of the tests. A read of 0 bytes with no error is the end of the stream.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual asio::awaitable<std::pair<error_code, std::size_t>> read_some(char* data, std::size_t size) = 0;
  virtual asio::awaitable<std::pair<error_code, std::size_t>> write_some(const char* data, std::size_t size) = 0;
  virtual asio::awaitable<error_code> flush() { co_return error_code{}; }
  // Bytes a read hands out at once, without waiting or failing: a read of at most this many
  // completes immediately. 0 when unknown.
  virtual std::size_t buffered() const { return 0; }
};

// Any Asio stream: a TCP socket, an `ssl::stream`, a local socket.
template <typename Stream>
class AsioByteStream final : public ByteStream {
 public:
  explicit AsioByteStream(Stream stream) : stream_(std::move(stream)) {}

  asio::awaitable<std::pair<error_code, std::size_t>> read_some(char* data, std::size_t size) override {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(data, size), asio::as_tuple(asio::use_awaitable));
    // Many servers drop the TLS connection after BYE without a close_notify. IMAP frames its own
    // data (a cut literal still shows as "bytes remaining in stream"), so a truncated TLS close is
    // an ordinary end of the stream here.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::pair{error_code{}, std::size_t{0}};
    co_return std::pair{ec, n};
  }

  asio::awaitable<std::pair<error_code, std::size_t>> write_some(const char* data, std::size_t size) override {
    auto [ec, n] = co_await stream_.async_write_some(asio::buffer(data, size), asio::as_tuple(asio::use_awaitable));
    co_return std::pair{ec, n};
  }

  Stream& inner() { return stream_; }

 private:
  Stream stream_;
};

struct EndOfStream {};

using NextResponse = std::variant<ImapResponse, IoError, EndOfStream>;

inline constexpr std::size_t kBlockUnit = 4096;
inline constexpr std::size_t kMaxBlock = 536'870'912;

class ResponseStream {
 public:
  explicit ResponseStream(std::unique_ptr<ByteStream> inner);
  ResponseStream(ResponseStream&&) noexcept = default;
  ResponseStream& operator=(ResponseStream&&) noexcept = default;

  // One response, an I/O error, or the end of the stream. After a parse failure every later call
  // answers the same error: the bytes stay at the front of the buffer.
  asio::awaitable<NextResponse> next_response();

  // Writes "<tag> <command>\r\n" and flushes. LOGIN and AUTHENTICATE are traced by their command
  // word only, so credentials never reach a log.
  asio::awaitable<std::optional<IoError>> write_command_line(std::string_view tag, std::string_view command);

  // Raw bytes for a literal (APPEND); written whole.
  asio::awaitable<std::optional<IoError>> write_all(std::string_view bytes);
  asio::awaitable<std::optional<IoError>> flush();

  std::size_t block_size() const { return block_.size(); }
  std::size_t used() const { return used_; }
  std::size_t decode_needs() const { return decode_needs_; }
  ByteStream& inner() { return *inner_; }

  // Grows the block so that `wanted` bytes fit and at least one byte is free; exposed for tests.
  std::optional<IoError> make_room(std::size_t wanted);

 private:
  enum class DecodeState { Response, Incomplete, Failed };
  DecodeState decode(std::optional<ImapResponse>& response, std::optional<IoError>& error);
  asio::awaitable<void> take_buffered();

  std::unique_ptr<ByteStream> inner_;
  std::vector<char> block_;
  std::size_t used_ = 0;
  std::size_t decode_needs_ = 0;
  std::shared_ptr<spdlog::logger> log_;
};

}  // namespace corvane
