/*
 * Carries an IMAP dialogue over one byte stream, keeping the unread bytes of its buffer between
 * begin_ and end_. Reading a line may leave bytes beyond it in the buffer, so the other reads use
 * those up before they turn to the stream. Failures come back as text in the result. The command
 * helper builds on this, with a time limit on each write and each line.
 */
#include "imap/client/raw_connection.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "client/session.h"
#include "lib/text.h"

namespace dariv::imap {

using boost::asio::awaitable;

// Overwrites the buffer from its start, so call it only once the held bytes are used up. A
// successful read of nothing leaves end_ at 0, which the callers take as the end of the stream.
awaitable<std::optional<std::string>> RawConnection::fill() {
  auto [ec, n] = co_await stream_->read_some(buffer_->data(), buffer_->size());
  if (ec) co_return ec.message();
  begin_ = 0;
  end_ = n;
  co_return std::nullopt;
}

awaitable<RawRead> RawConnection::read_line() {
  RawRead out;
  while (true) {
    std::string_view held = buffered();
    auto newline = held.find('\n');
    if (newline != std::string_view::npos) {
      out.data.append(held.substr(0, newline + 1));
      begin_ += newline + 1;
      break;
    }
    out.data.append(held);
    // The partial line is already copied out, so the refill may overwrite it.
    begin_ = end_ = 0;
    // A line is one response at most, and a response is held to the literal bound.
    if (out.data.size() > kRawLiteralLimit) co_return RawRead{"line too long", {}};
    if (auto failed = co_await fill()) co_return RawRead{std::move(failed), {}};
    if (end_ == 0) break;
  }
  // Checked on the whole line, since a multi-byte character can be split between two fills.
  if (!valid_utf8(out.data)) co_return RawRead{"stream did not contain valid UTF-8", {}};
  co_return out;
}

awaitable<RawRead> RawConnection::read_exact(std::size_t size) {
  RawRead out;
  // The full size is allocated before any byte arrives, so the caller must bound it first.
  out.data.resize(size);
  std::size_t have = std::min(size, end_ - begin_);
  std::memcpy(out.data.data(), buffer_->data() + begin_, have);
  begin_ += have;
  // The rest goes straight into the message, not through the line buffer.
  while (have < size) {
    auto [ec, n] = co_await stream_->read_some(out.data.data() + have, size - have);
    if (ec) co_return RawRead{ec.message(), {}};
    if (n == 0) co_return RawRead{"failed to fill whole buffer", {}};
    have += n;
  }
  co_return out;
}

awaitable<RawRead> RawConnection::discard(std::uint64_t size) {
  while (size > 0) {
    if (begin_ == end_) {
      if (auto failed = co_await fill()) co_return RawRead{std::move(failed), {}};
      if (end_ == 0) co_return RawRead{"failed to fill whole buffer", {}};
    }
    // The minimum is taken in 64 bits, so a huge size is not cut short; the result never exceeds
    // what the buffer holds.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - begin_));
    begin_ += take;
    size -= take;
  }
  co_return RawRead{};
}

awaitable<RawRead> RawConnection::read_some(std::size_t size) {
  if (begin_ == end_) {
    // Straight from the stream, so one read can be as large as the caller asks.
    RawRead out;
    out.data.resize(size);
    auto [ec, n] = co_await stream_->read_some(out.data.data(), size);
    if (ec) co_return RawRead{ec.message(), {}};
    out.data.resize(n);
    co_return out;
  }
  // Held bytes are returned on their own, even when fewer than asked for, without waiting on the
  // stream.
  const std::size_t take = std::min(size, end_ - begin_);
  RawRead out{std::nullopt, std::string(buffer_->data() + begin_, take)};
  begin_ += take;
  co_return out;
}

awaitable<std::optional<std::string>> RawConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto [ec, n] = co_await stream_->write_some(bytes.data(), bytes.size());
    if (ec) co_return ec.message();
    if (n == 0) co_return std::string(kRawWriteZero);
    bytes.remove_prefix(n);
  }
  // The write counts as done only after the flush, whose error is reported like that of a write.
  if (auto ec = co_await stream_->flush()) co_return ec.message();
  co_return std::nullopt;
}

awaitable<std::optional<std::string>> RawConnection::write_within(Millis limit, std::string_view bytes) {
  auto failed = co_await within(limit, write_all(bytes));
  // The outer optional is empty when time ran out; the inner one is the outcome of the write.
  // Whole seconds are cut, not rounded: 1500 ms reads "1s".
  if (!failed) co_return "timed out after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s";
  co_return std::move(*failed);
}

awaitable<Result<std::string>> raw_send_command(RawConnection& connection, const std::string& command,
                                                const std::string& tag, bool answer_continuation) {
  const Millis step = imap_limits().step;
  // The command goes out as given, so it must already carry its line end.
  if (auto failed = co_await connection.write_within(step, command)) co_return make_error(tag + " write: " + *failed);
  const std::string ok = tag + " OK", no = tag + " NO", bad = tag + " BAD";
  std::string response;
  while (true) {
    auto read = co_await within(step, connection.read_line());
    if (!read) co_return make_error(tag + ": timeout");
    if (read->error) co_return make_error(tag + " read: " + *read->error);
    // An empty line would still hold its "\n", so no data at all means that the stream ended.
    if (read->data.empty()) co_return make_error(tag + ": connection closed");
    const std::string& line = read->data;
    response += line;
    // With tag "a2", a line such as "* 3 EXISTS" matches none of these tests and is only gathered.
    if (line.starts_with(ok)) co_return response;
    if (line.starts_with(no) || line.starts_with(bad)) co_return make_error(tag + " failed: " + line);
    if (answer_continuation && line.starts_with("+")) {
      // The server's reason for refusing a token comes as a continuation; the empty answer ends the
      // exchange so that the tagged NO follows at once instead of both sides waiting.
      answer_continuation = false;
      if (auto failed = co_await connection.write_within(step, "\r\n")) co_return make_error(tag + " write: " + *failed);
    }
  }
}

}  // namespace dariv::imap
