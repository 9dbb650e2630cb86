#include "imap/client/raw_connection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "client/session.h"
#include "imap/client/connect.h"
#include "lib/base64.h"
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
constexpr const char* kWriteZero = "failed to write whole buffer";

auto log() { return logging::get(kLogTarget); }

std::string host_port(const ImapConfig& c) { return c.host + ":" + std::to_string(c.port); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits with an optional leading "+", no larger than `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  auto v = parse_unsigned(s, std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// Decimal digits with an optional sign, within a signed 64-bit number.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  auto magnitude = parse_unsigned(s, limit);
  if (!magnitude || (!s.empty() && s.front() == '+')) return std::nullopt;
  if (negative) return static_cast<std::int64_t>(0 - *magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto at = s.find(separator);
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::optional<int> month_number(std::string_view name) {
  static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() != 3) return std::nullopt;
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    bool same = true;
    for (std::size_t i = 0; i < 3; ++i)
      same = same && std::tolower(static_cast<unsigned char>(name[i])) == kMonths[m][i];
    if (same) return static_cast<int>(m + 1);
  }
  return std::nullopt;
}

// Days from 1970-01-01 to the first of the month, by the proleptic Gregorian calendar, before 1970
// as well (counting whole years from 1970 up would give no days at all there).
std::int64_t days_to_month(std::int64_t year, int month) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// An INTERNALDATE has a four-digit year; far beyond that the day count itself would overflow.
constexpr std::int64_t kYearBound = 100'000'000;

std::optional<std::int64_t> checked_sum(std::initializer_list<std::pair<std::int64_t, std::int64_t>> terms) {
  std::int64_t total = 0;
  for (auto [value, factor] : terms) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(value, factor, &product) || __builtin_add_overflow(total, product, &total))
      return std::nullopt;
  }
  return total;
}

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
  if (written->second == 0) co_return make_error(std::string("STARTTLS: ") + kWriteZero);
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
    begin_ = end_ = 0;
    // A line is one response at most, and a response is held to the literal bound.
    if (out.data.size() > kRawLiteralLimit) co_return RawRead{"line too long", {}};
    if (auto failed = co_await fill()) co_return RawRead{std::move(failed), {}};
    if (end_ == 0) break;
  }
  if (!valid_utf8(out.data)) co_return RawRead{"stream did not contain valid UTF-8", {}};
  co_return out;
}

awaitable<RawRead> RawConnection::read_exact(std::size_t size) {
  RawRead out;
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
  const std::size_t take = std::min(size, end_ - begin_);
  RawRead out{std::nullopt, std::string(buffer_->data() + begin_, take)};
  begin_ += take;
  co_return out;
}

awaitable<std::optional<std::string>> RawConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto [ec, n] = co_await stream_->write_some(bytes.data(), bytes.size());
    if (ec) co_return ec.message();
    if (n == 0) co_return std::string(kWriteZero);
    bytes.remove_prefix(n);
  }
  if (auto ec = co_await stream_->flush()) co_return ec.message();
  co_return std::nullopt;
}

awaitable<std::optional<std::string>> RawConnection::write_within(Millis limit, std::string_view bytes) {
  auto failed = co_await within(limit, write_all(bytes));
  if (!failed) co_return "timed out after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s";
  co_return std::move(*failed);
}

Result<std::string> raw_login_command(const ImapConfig& config) {
  if (config.auth_method == "oauth2") {
    // Base64 cannot hold a line break, so the token cannot end the command line early.
    return "a1 AUTHENTICATE XOAUTH2 " + encode_base64(xoauth2_initial_response(config.username, config.password)) +
           "\r\n";
  }
  auto user = corvane::quote_imap_string(config.username);
  if (!user) return make_error(user.error().to_string());
  auto password = corvane::quote_imap_string(config.password);
  if (!password) return make_error(password.error().to_string());
  return "a1 LOGIN " + *user + " " + *password + "\r\n";
}

Result<RawCommands> raw_commands(const ImapConfig& config, const std::string& folder, const std::string& uid_set,
                                 std::string_view fetch_items) {
  // The set goes onto the command line unquoted: anything but a sequence set could add a command.
  if (!is_imap_sequence_set(uid_set))
    return make_error("Invalid UID set: " + uid_set + " (an IMAP sequence set such as 1:* or 100:200)");
  auto login = raw_login_command(config);
  if (!login) return make_error(login.error());
  auto quoted = corvane::quote_imap_string(folder);
  if (!quoted) return make_error(quoted.error().to_string());
  return RawCommands{std::move(*login), "a2 SELECT " + *quoted + "\r\n",
                     "a3 UID FETCH " + uid_set + " (" + std::string(fetch_items) + ")\r\n"};
}

awaitable<Result<std::string>> raw_send_command(RawConnection& connection, const std::string& command,
                                                const std::string& tag, bool answer_continuation) {
  const Millis step = imap_limits().step;
  if (auto failed = co_await connection.write_within(step, command)) co_return make_error(tag + " write: " + *failed);
  const std::string ok = tag + " OK", no = tag + " NO", bad = tag + " BAD";
  std::string response;
  while (true) {
    auto read = co_await within(step, connection.read_line());
    if (!read) co_return make_error(tag + ": timeout");
    if (read->error) co_return make_error(tag + " read: " + *read->error);
    if (read->data.empty()) co_return make_error(tag + ": connection closed");
    const std::string& line = read->data;
    response += line;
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

ImapFolderStatus raw_select_status(std::string_view response) {
  ImapFolderStatus status;
  for (std::string_view line : split(response, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto exists = raw_untagged_count(line, "EXISTS")) status.exists = *exists;
    if (line.find("[UIDVALIDITY") != std::string_view::npos)
      if (auto v = raw_response_code_value(line, "UIDVALIDITY")) status.uidvalidity = *v;
    if (line.find("[UNSEEN") != std::string_view::npos)
      if (auto v = raw_response_code_value(line, "UNSEEN")) status.unseen = *v;
  }
  return status;
}

bool is_imap_sequence_set(std::string_view text) {
  auto is_number = [](std::string_view n) {
    if (n == "*") return true;
    if (n.empty() || n.front() == '0') return false;
    auto v = parse_unsigned(n, std::numeric_limits<std::uint32_t>::max());
    return v.has_value() && n.front() != '+';
  };
  if (text.empty()) return false;
  for (std::string_view item : split(text, ',')) {
    auto range = split(item, ':');
    if (range.size() > 2) return false;
    for (std::string_view n : range)
      if (!is_number(n)) return false;
  }
  return true;
}

std::optional<std::uint32_t> raw_parse_uid(std::string_view line) {
  auto at = line.find("UID ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + 4);
  std::size_t n = 0;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  if (n == 0) return std::nullopt;
  return parse_u32(rest.substr(0, n));
}

std::optional<std::uint64_t> raw_literal_size(std::string_view line) {
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  if (line.empty() || line.back() != '}') return std::nullopt;
  line.remove_suffix(1);
  auto open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  return parse_unsigned(line.substr(open + 1), std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::int64_t> raw_parse_internal_date(std::string_view line) {
  static constexpr std::string_view kKey = "INTERNALDATE \"";
  auto at = line.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kKey.size());
  auto close = rest.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  auto parts = words(rest.substr(0, close));
  if (parts.size() < 2) return std::nullopt;

  auto date = split(parts[0], '-');
  if (date.size() != 3) return std::nullopt;
  auto day = parse_u32(date[0]);
  auto month = month_number(date[1]);
  auto year = parse_signed(date[2]);
  if (!day || !month || !year || *year > kYearBound || *year < -kYearBound) return std::nullopt;

  auto time = split(parts[1], ':');
  if (time.size() != 3) return std::nullopt;
  auto hours = parse_signed(time[0]);
  auto minutes = parse_signed(time[1]);
  auto seconds = parse_signed(time[2]);
  if (!hours || !minutes || !seconds) return std::nullopt;

  std::int64_t offset = 0;
  if (parts.size() > 2) {
    std::string_view zone = parts[2];
    const std::int64_t sign = zone.front() == '-' ? -1 : 1;
    while (!zone.empty() && (zone.front() == '+' || zone.front() == '-')) zone.remove_prefix(1);
    if (zone.size() == 4) {
      const std::int64_t zh = parse_signed(zone.substr(0, 2)).value_or(0);
      const std::int64_t zm = parse_signed(zone.substr(2, 2)).value_or(0);
      offset = sign * (zh * 3600 + zm * 60);
    }
  }
  const std::int64_t days = days_to_month(*year, *month) + static_cast<std::int64_t>(*day) - 1;
  return checked_sum({{days, 86400}, {*hours, 3600}, {*minutes, 60}, {*seconds, 1}, {offset, -1}});
}

std::string raw_flags_text(std::string_view line) {
  static constexpr std::string_view kKey = "FLAGS (";
  auto at = line.find(kKey);
  if (at == std::string_view::npos) return {};
  auto close = line.find(')', at + kKey.size());
  if (close == std::string_view::npos) return {};
  return std::string(line.substr(at + kKey.size(), close - at - kKey.size()));
}

std::optional<std::uint32_t> raw_untagged_count(std::string_view line, std::string_view keyword) {
  line = trim(line);
  if (line.size() < 2 || !line.starts_with("* ") || !line.ends_with(keyword)) return std::nullopt;
  if (line.size() < 2 + keyword.size()) return std::nullopt;
  return parse_u32(trim(line.substr(2, line.size() - 2 - keyword.size())));
}

std::optional<std::uint32_t> raw_response_code_value(std::string_view line, std::string_view key) {
  const std::string opening = "[" + std::string(key) + " ";
  auto at = line.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + opening.size());
  auto close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return parse_u32(trim(rest.substr(0, close)));
}

}  // namespace dariv::imap
