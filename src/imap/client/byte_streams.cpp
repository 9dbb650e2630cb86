#include "imap/client/byte_streams.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "imap/client/step_limit.h"
#include "net/tls.h"

namespace dariv::imap {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using corvane::ImapConnection;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The TLS stream together with the context it was made from, which must outlive it.
class TlsByteStream final : public corvane::ByteStream {
 public:
  TlsByteStream(std::shared_ptr<ssl::context> context, net::TlsStream stream)
      : context_(std::move(context)), inner_(std::move(stream)) {}

  awaitable<std::pair<error_code, std::size_t>> read_some(char* data, std::size_t size) override {
    co_return co_await inner_.read_some(data, size);
  }
  awaitable<std::pair<error_code, std::size_t>> write_some(const char* data, std::size_t size) override {
    co_return co_await inner_.write_some(data, size);
  }

 private:
  std::shared_ptr<ssl::context> context_;
  corvane::AsioByteStream<net::TlsStream> inner_;
};

// Reads ahead in blocks of 64 KiB. The library asks for what the response in hand still lacks,
// often a few hundred bytes, so a 200-message fetch took one socket read per message; each read's
// completion passes through the event loop, a hand-off between its threads. Asked of bytes already
// here, a read completes at once.
class ReadAheadStream final : public corvane::ByteStream {
 public:
  explicit ReadAheadStream(std::unique_ptr<corvane::ByteStream> inner)
      : inner_(std::move(inner)), buffer_(kReadAhead) {}

  awaitable<std::pair<error_code, std::size_t>> read_some(char* data, std::size_t size) override {
    if (start_ == end_) {
      // A request as large as the buffer goes straight into the caller's memory.
      if (size >= buffer_.size()) co_return co_await inner_->read_some(data, size);
      auto [ec, n] = co_await inner_->read_some(buffer_.data(), buffer_.size());
      if (ec || n == 0) co_return std::pair{ec, n};
      start_ = 0;
      end_ = n;
    }
    const std::size_t n = std::min(size, end_ - start_);
    std::memcpy(data, buffer_.data() + start_, n);
    start_ += n;
    co_return std::pair{error_code{}, n};
  }
  awaitable<std::pair<error_code, std::size_t>> write_some(const char* data, std::size_t size) override {
    co_return co_await inner_->write_some(data, size);
  }
  awaitable<error_code> flush() override { co_return co_await inner_->flush(); }
  std::size_t buffered() const override { return end_ - start_; }

 private:
  static constexpr std::size_t kReadAhead = 64 * 1024;
  std::unique_ptr<corvane::ByteStream> inner_;
  std::vector<char> buffer_;
  std::size_t start_ = 0, end_ = 0;
};

awaitable<error_code> handshake(net::TlsStream& stream) {
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
  co_return ec;
}

}  // namespace

awaitable<Result<std::unique_ptr<corvane::ByteStream>>> secure(tcp::socket socket, const ImapConfig& config,
                                                               std::shared_ptr<ssl::context> context,
                                                               const std::string& step) {
  net::TlsStream stream(std::move(socket), *context);
  if (auto prepared = net::prepare_tls_client(stream, config.host, config.accept_invalid_certs); !prepared)
    co_return make_error(step + " failed: " + prepared.error());
  auto ec = co_await within(imap_limits().step, handshake(stream));
  if (!ec) co_return make_error(timed_out_text(step, imap_limits().step));
  if (*ec) co_return make_error(step + " failed: " + net::describe_tls_error(*ec, stream));
  co_return std::unique_ptr<corvane::ByteStream>(std::make_unique<TlsByteStream>(std::move(context), std::move(stream)));
}

std::unique_ptr<corvane::ByteStream> plain_stream(tcp::socket socket) {
  return std::make_unique<corvane::AsioByteStream<tcp::socket>>(std::move(socket));
}

ImapConnection buffered_connection(std::unique_ptr<corvane::ByteStream> stream) {
  return corvane::new_imap_connection(std::make_unique<ReadAheadStream>(std::move(stream)));
}

}  // namespace dariv::imap
