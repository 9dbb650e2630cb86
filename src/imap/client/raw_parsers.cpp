// The raw road's command lines and line parsers: plain text work, apart from the connection code
// in raw_connection.cpp so that neither unit is slow to compile.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/session.h"
#include "imap/client/connect.h"
#include "imap/client/raw_connection.h"
#include "lib/base64.h"

namespace dariv::imap {
namespace {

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
    // Tests before multiplying, so `value` never wraps. With max 4294967295 and value 429496729, a
    // next digit of 5 gives the bound 429496729 and passes, while 6 gives 429496728 and is
    // refused. `max` must be at least 9, or `max - digit` itself would wrap.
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
  // The negative side reaches one further than the positive: 9223372036854775808 is allowed after
  // "-" but not without it.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  auto magnitude = parse_unsigned(s, limit);
  // parse_unsigned takes a "+" of its own, so "-+5" or "++5" would get through without this second
  // look at what follows the sign.
  if (!magnitude || (!s.empty() && s.front() == '+')) return std::nullopt;
  // Negated while still unsigned, because the magnitude of the smallest 64-bit number does not fit
  // the signed type.
  if (negative) return static_cast<std::int64_t>(0 - *magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

// Empty pieces are kept and there is at least one piece, even for empty input: "1,,2" gives "1",
// "" and "2". is_imap_sequence_set and the date parser rely on this to refuse stray separators.
// The pieces are views into `s` and live no longer than its text.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto at = s.find(separator);
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

// Unlike split, runs of white space count as one separator and no piece is empty. So a date padded
// as " 1-Jan-2024" still comes first, and the zone's front() has a character to read.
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
  // The year is counted from March, which puts the leap day at its end; January and February
  // therefore belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too, where plain division would round towards zero: year -1
  // falls in era -1 as year_of_era 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // Days before the month in a year that starts in March: March gives 2 / 5 = 0, April 155 / 5 =
  // 31, May 308 / 5 = 61.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 moves day zero to 1970-01-01. For January 1970
  // the year becomes 1969: era 4 gives 584388, day_of_era is 135080, and the sum less 719468 is 0.
  return era * 146097 + day_of_era - 719468;
}

// An INTERNALDATE has a four-digit year; far beyond that the day count itself would overflow.
constexpr std::int64_t kYearBound = 100'000'000;

// Adds value * factor over the terms and gives nothing as soon as a product or the running total
// leaves 64 bits. The clock fields come from the server as any signed 64-bit number, so plain
// arithmetic could overflow.
std::optional<std::int64_t> checked_sum(std::initializer_list<std::pair<std::int64_t, std::int64_t>> terms) {
  std::int64_t total = 0;
  for (auto [value, factor] : terms) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(value, factor, &product) || __builtin_add_overflow(total, product, &total))
      return std::nullopt;
  }
  return total;
}

}  // namespace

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

// Both callers build all three lines before they open a connection, so a bad UID set or a text
// that cannot be quoted fails without any network traffic. The tags a1, a2 and a3 are fixed here
// and looked for by the code that reads the answers; change them together.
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

// Fields the answer does not mention keep their defaults, and a later line overrides an earlier
// one.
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
    // Zero and leading zeros are refused here, so "0" and "01:5" fail; the "+" that parse_unsigned
    // would accept is refused below.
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
  // A number above 4294967295 gives nothing, which read_fetch_answer treats like a missing UID: it
  // logs the line and discards the literal.
  return parse_u32(rest.substr(0, n));
}

// Only a size at the very end of the line counts: "BODY[] {342}\r\n" gives 342, while "{}" and
// "{342+}" give nothing. The result may be as large as 64 bits allow, so the caller must bound it
// before taking memory.
std::optional<std::uint64_t> raw_literal_size(std::string_view line) {
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  if (line.empty() || line.back() != '}') return std::nullopt;
  line.remove_suffix(1);
  auto open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  return parse_unsigned(line.substr(open + 1), std::numeric_limits<std::uint64_t>::max());
}

// Seconds since 1970 in UTC: "02-Jan-1970 01:30:00 +0130" is 86400 + 5400 - 5400 = 86400. A
// malformed date or time gives nothing, whereas a missing or odd zone counts as UTC.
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
      // "-0730" becomes -(7 * 3600 + 30 * 60) = -27000.
      offset = sign * (zh * 3600 + zm * 60);
    }
  }
  const std::int64_t days = days_to_month(*year, *month) + static_cast<std::int64_t>(*day) - 1;
  // The offset is subtracted because a zone ahead of UTC reaches the same clock time earlier.
  return checked_sum({{days, 86400}, {*hours, 3600}, {*minutes, 60}, {*seconds, 1}, {offset, -1}});
}

// The text between the parentheses, or empty when there is no complete list; the caller then sees
// the message as unread, unstarred and no draft.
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
  // Keeps the length below from wrapping round should the "* " and the keyword overlap. For "* 23
  // EXISTS" it is 11 - 2 - 6 = 3, leaving "23 " to be trimmed.
  if (line.size() < 2 + keyword.size()) return std::nullopt;
  return parse_u32(trim(line.substr(2, line.size() - 2 - keyword.size())));
}

std::optional<std::uint32_t> raw_response_code_value(std::string_view line, std::string_view key) {
  // The bracket and the space make the key match whole, so a longer code that merely begins with
  // it is not taken.
  const std::string opening = "[" + std::string(key) + " ";
  auto at = line.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + opening.size());
  auto close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return parse_u32(trim(rest.substr(0, close)));
}

}  // namespace dariv::imap
