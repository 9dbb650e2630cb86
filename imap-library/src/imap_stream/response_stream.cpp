#include "imap_stream/response_stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "log.h"

namespace corvane {
namespace {

std::size_t round_up(std::size_t n) { return (n + kBlockUnit - 1) / kBlockUnit * kBlockUnit; }

// The error texts carry at most this much of the buffer: enough to see what broke, without
// dumping a whole message into a log or a dialog.
constexpr std::size_t kShownBytes = 256;

bool is_credential_command(std::string_view command) {
  auto word = command.substr(0, command.find(' '));
  auto upper = [](std::string_view w, std::string_view what) {
    if (w.size() != what.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(w[i])) != what[i]) return false;
    return true;
  };
  return upper(word, "LOGIN") || upper(word, "AUTHENTICATE");
}

}  // namespace

ResponseStream::ResponseStream(std::unique_ptr<ByteStream> inner)
    : inner_(std::move(inner)), block_(kBlockUnit), log_(log::get("corvane::imap_stream")) {}

std::optional<IoError> ResponseStream::make_room(std::size_t wanted) {
  if (wanted <= block_.size() && used_ < block_.size()) return std::nullopt;
  std::size_t extra = wanted > block_.size() ? wanted - block_.size() : 0;
  std::size_t new_size = round_up(block_.size() + std::max(kBlockUnit, extra));
  if (new_size > kMaxBlock) return IoError::other("incoming data too large");
  block_.resize(new_size);  // new bytes are zero
  return std::nullopt;
}

ResponseStream::DecodeState ResponseStream::decode(std::optional<ImapResponse>& response,
                                                   std::optional<IoError>& error) {
  // Only the size: the buffer holds message content, which no log line may carry.
  if (log_->should_log(spdlog::level::trace)) log_->trace("decode: input: {} bytes", used_);

  parse::ParseOutcome out = parse::parse_response(block_.data(), used_);
  switch (out.state) {
    case parse::ParseOutcome::State::Complete: {
      decode_needs_ = 0;
      std::size_t rest = used_ - out.consumed;
      std::vector<char> next(round_up(rest + 1));
      if (rest) std::memcpy(next.data(), block_.data() + out.consumed, rest);
      std::vector<char> parsed_block = std::exchange(block_, std::move(next));
      used_ = rest;
      response.emplace(std::move(parsed_block), std::move(out.response));
      return DecodeState::Response;
    }
    case parse::ParseOutcome::State::Incomplete:
      if (out.needed) {
        if (log_->should_log(spdlog::level::trace))
          log_->trace("decode: incomplete data, need minimum {} bytes", out.needed);
        decode_needs_ = used_ + out.needed;
      } else {
        if (log_->should_log(spdlog::level::trace)) log_->trace("decode: incomplete data, need unknown number of bytes");
        decode_needs_ = 0;
      }
      return DecodeState::Incomplete;
    case parse::ParseOutcome::State::Failed:
      decode_needs_ = 0;
      error = IoError::other(parse::render_parse_error(out.error) + " during parsing of " +
                             parse::debug_quote(std::string_view(block_.data(), std::min(used_, kShownBytes))));
      return DecodeState::Failed;
  }
  return DecodeState::Failed;
}

// The rest left behind by the last response is often the head of the next message, its literal
// cut off where the last read ended; parsed as it is, it only learns the literal's size. Bytes the
// inner stream already holds are taken first, so the next message usually completes in one parse.
// Only bytes that are there are taken: no response ever waits on this for bytes still to come.
asio::awaitable<void> ResponseStream::take_buffered() {
  std::size_t room = block_.size() - used_;
  std::size_t ready = std::min(room, inner_->buffered());
  if (ready == 0) co_return;
  auto [ec, n] = co_await inner_->read_some(block_.data() + used_, ready);
  // A buffered read cannot fail; should one, the next real read meets the stream's state again.
  if (!ec) used_ = std::min(used_ + n, block_.size());
}

asio::awaitable<NextResponse> ResponseStream::next_response() {
  std::optional<ImapResponse> response;
  std::optional<IoError> error;
  if (used_ >= decode_needs_) {
    co_await take_buffered();
    switch (decode(response, error)) {
      case DecodeState::Response: co_return std::move(*response);
      case DecodeState::Failed: co_return std::move(*error);
      case DecodeState::Incomplete: break;
    }
  }
  while (true) {
    if (auto e = make_room(decode_needs_)) co_return std::move(*e);
    auto [ec, n] = co_await inner_->read_some(block_.data() + used_, block_.size() - used_);
    if (ec) co_return IoError::system(ec);
    if (n == 0) {
      if (used_ > 0) co_return IoError{IoError::Kind::UnexpectedEof, "bytes remaining in stream", {}};
      co_return EndOfStream{};
    }
    used_ = std::min(used_ + n, block_.size());
    if (used_ < decode_needs_) continue;
    switch (decode(response, error)) {
      case DecodeState::Response: co_return std::move(*response);
      case DecodeState::Failed: co_return std::move(*error);
      case DecodeState::Incomplete: break;
    }
  }
}

asio::awaitable<std::optional<IoError>> ResponseStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto [ec, n] = co_await inner_->write_some(bytes.data(), bytes.size());
    if (ec) co_return IoError::system(ec);
    if (n == 0) co_return IoError{IoError::Kind::WriteZero, "failed to write whole buffer", {}};
    bytes.remove_prefix(n);
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<IoError>> ResponseStream::flush() {
  if (auto ec = co_await inner_->flush()) co_return IoError::system(ec);
  co_return std::nullopt;
}

asio::awaitable<std::optional<IoError>> ResponseStream::write_command_line(std::string_view tag,
                                                                           std::string_view command) {
  if (log_->should_log(spdlog::level::trace)) {
    std::string_view shown = is_credential_command(command) ? command.substr(0, command.find(' ')) : command;
    log_->trace("encode: input: {}, {}", parse::debug_quote(tag), parse::debug_quote(shown));
  }
  std::string line;
  line.reserve(tag.size() + command.size() + 3);
  line.append(tag).append(" ").append(command).append("\r\n");
  if (auto e = co_await write_all(line)) co_return e;
  co_return co_await flush();
}

}  // namespace corvane
