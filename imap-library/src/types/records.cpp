/*
 * Turns parsed IMAP responses into the records callers read, and turns library errors into display
 * text. FolderName and FetchRecord first move the response into themselves, then read its parsed
 * form. Folder attributes and the numeric fetch items are extracted at construction, while flags,
 * body and internal date are looked up again on each call. Flag and attribute names pass through
 * lookup tables whose fallback kind carries the unrecognised text. The to_string methods choose
 * their wording from the error's kind, an ImapError of kind Parse delegating to the parse error
 * inside it.
 */
#include "types/records.h"

#include <cctype>
#include <chrono>
#include <cstdio>

#include "types/error.h"

namespace corvane {
namespace {

constexpr std::pair<std::string_view, MessageFlag::Kind> kSystemFlags[] = {
    {"\\Seen", MessageFlag::Kind::Seen},       {"\\Answered", MessageFlag::Kind::Answered},
    {"\\Flagged", MessageFlag::Kind::Flagged}, {"\\Deleted", MessageFlag::Kind::Deleted},
    {"\\Draft", MessageFlag::Kind::Draft},     {"\\Recent", MessageFlag::Kind::Recent},
    {"\\*", MessageFlag::Kind::MayCreate},
};

// ASCII letters match in either case. The casts to unsigned char matter because std::tolower is
// undefined for negative values other than EOF, which a byte above 127 could become where char is
// signed.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// A Custom result refers to the caller's characters and doesn't own them, so it must not outlive
// them. System flags come back with empty text, their kind saying everything.
MessageFlagView parse_flag(std::string_view text) {
  for (const auto& [name, kind] : kSystemFlags)
    if (text == name) return {kind, {}};
  return {MessageFlag::Kind::Custom, text};
}

// The owning counterpart. Only v.kind is read after the lookup, because v.text still points into
// the string that is moved out on the Custom path.
MessageFlag parse_flag(std::string&& text) {
  MessageFlagView v = parse_flag(std::string_view(text));
  if (v.kind != MessageFlag::Kind::Custom) return {v.kind, {}};
  return {MessageFlag::Kind::Custom, std::move(text)};
}

// Any spelling of case is accepted, so "\noselect" gives NoSelect. Only Extension keeps the text,
// as its own copy in the server's spelling.
FolderAttribute classify_folder_attribute(std::string_view text) {
  using K = FolderAttribute::Kind;
  constexpr std::pair<std::string_view, K> kinds[] = {
      {"\\Noinferiors", K::NoInferiors}, {"\\Noselect", K::NoSelect}, {"\\Marked", K::Marked},
      {"\\Unmarked", K::Unmarked},       {"\\All", K::All},           {"\\Archive", K::Archive},
      {"\\Drafts", K::Drafts},           {"\\Flagged", K::Flagged},   {"\\Junk", K::Junk},
      {"\\Sent", K::Sent},               {"\\Trash", K::Trash},
  };
  for (const auto& [name, kind] : kinds)
    if (iequals(text, name)) return {kind, {}};
  return {K::Extension, std::string(text)};
}

// The loop must read response_, since the parameter has already been moved from.
FolderName::FolderName(ImapResponse response) : response_(std::move(response)) {
  for (auto a : response_.parsed().list_attributes) attributes_.push_back(classify_folder_attribute(a));
}

FetchRecord::FetchRecord(ImapResponse response) : response_(std::move(response)) {
  const parse::Response& r = response_.parsed();
  message = r.number;
  // If an item is repeated, the last one wins. Uid and size are narrowed to 32 bits, while modseq
  // is taken without a cast.
  for (const auto& a : r.fetch) {
    switch (a.kind) {
      case parse::FetchAttrKind::Uid: uid = static_cast<std::uint32_t>(a.number); break;
      case parse::FetchAttrKind::Rfc822Size: size = static_cast<std::uint32_t>(a.number); break;
      case parse::FetchAttrKind::ModSeq: modseq = a.number; break;
      default: break;
    }
  }
}

// Flags from several Flags items are joined in response order with duplicates kept; with none the
// vector is empty.
std::vector<MessageFlagView> FetchRecord::fetch_flags() const {
  std::vector<MessageFlagView> flags;
  for (const auto& a : response_.parsed().fetch)
    if (a.kind == parse::FetchAttrKind::Flags)
      for (auto f : a.flags) flags.push_back(parse_flag(f));
  return flags;
}

// Returns the first item with data that is either Rfc822 or a body section whose section is empty.
// Items without data are skipped, so a later match can still be found.
std::optional<std::string_view> FetchRecord::fetch_body() const {
  for (const auto& a : response_.parsed().fetch) {
    if (!a.data) continue;
    if (a.kind == parse::FetchAttrKind::Rfc822) return a.data;
    if (a.kind == parse::FetchAttrKind::BodySection && a.section.empty()) return a.data;
  }
  return std::nullopt;
}

std::optional<FetchRecord::DateTime> FetchRecord::fetch_internal_date() const {
  for (const auto& a : response_.parsed().fetch) {
    if (a.kind != parse::FetchAttrKind::InternalDate) continue;
    // The first InternalDate item decides: missing data or text that doesn't parse gives nullopt
    // without trying a later one.
    if (!a.data) return std::nullopt;
    return parse_internal_date(*a.data);
  }
  return std::nullopt;
}

// Parses text such as "01-Jan-1970 01:00:00 +0100" from left to right, with i as the shared
// cursor. The whole string must match, otherwise the result is nullopt.
std::optional<FetchRecord::DateTime> parse_internal_date(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&](int count, int& out) {
    out = 0;
    for (int k = 0; k < count; ++k, ++i) {
      if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  // Advances even on a mismatch, which is harmless because every caller gives up on false.
  auto lit = [&](char c) { return i < t.size() && t[i++] == c; };
  int day = 0;
  if (i < t.size() && t[i] == ' ') ++i;
  // A dash in second place means a one-digit day. For " 7-Feb" the padding space is skipped first,
  // leaving "7-".
  if (i + 1 < t.size() && t[i + 1] == '-') {
    if (!digits(1, day)) return std::nullopt;
  } else if (!digits(2, day)) {
    return std::nullopt;
  }
  if (!lit('-') || i + 3 > t.size()) return std::nullopt;
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (iequals(t.substr(i, 3), months[m])) month = m + 1;
  if (!month) return std::nullopt;
  i += 3;
  // These need no initial values: digits sets its output before reading, and any failed step
  // returns before they are used.
  int year, hour, minute, second, off_h, off_m;
  if (!lit('-') || !digits(4, year) || !lit(' ') || !digits(2, hour) || !lit(':') || !digits(2, minute) ||
      !lit(':') || !digits(2, second) || !lit(' '))
    return std::nullopt;
  if (i >= t.size() || (t[i] != '+' && t[i] != '-')) return std::nullopt;
  int sign = t[i++] == '-' ? -1 : 1;
  if (!digits(2, off_h) || !digits(2, off_m) || i != t.size()) return std::nullopt;
  // Second 60 is let through for leap seconds and rolls over in the sum below, so 23:59:60 equals
  // 00:00:00 of the next day.
  if (hour > 23 || minute > 59 || second > 60 || off_m > 59) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Rejects days the month lacks, such as 30 February or day 0.
  if (!ymd.ok()) return std::nullopt;
  // The sign covers hours and minutes together: "-0330" gives -(10800 + 1800) = -12600.
  int offset = sign * (off_h * 3600 + off_m * 60);
  std::int64_t local = duration_cast<seconds>(sys_days(ymd).time_since_epoch()).count() + hour * 3600 +
                       minute * 60 + second;
  // Subtracting the offset turns local time into UTC seconds since 1970. For 01:00:00 +0100 on 1
  // January 1970, local and offset are both 3600, giving 0.
  return FetchRecord::DateTime{local - offset, offset};
}

namespace {

std::string render_base64(const Base64Error& e) {
  switch (e.kind) {
    case Base64Error::Kind::InvalidByte:
      return "InvalidByte(" + std::to_string(e.offset) + ", " + std::to_string(e.byte) + ")";
    case Base64Error::Kind::InvalidLength: return "InvalidLength(" + std::to_string(e.offset) + ")";
    case Base64Error::Kind::InvalidLastSymbol:
      return "InvalidLastSymbol(" + std::to_string(e.offset) + ", " + std::to_string(e.byte) + ")";
    case Base64Error::Kind::InvalidPadding: return "InvalidPadding";
  }
  return "InvalidPadding";
}

// Bytes are written as decimal numbers: 72 and 255 give "[72, 255]", and no bytes give "[]".
std::string render_bytes(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? ", " : "") + std::to_string(bytes[i]);
  return out + "]";
}

}  // namespace

std::string ImapParseError::to_string() const {
  switch (kind) {
    case Kind::StatusResponse: return "unable to parse status response";
    case Kind::Unexpected: return "encountered unexpected parsed response: " + text;
    case Kind::Authentication:
      return "unable to parse authentication response: " + text + " - " +
             (base64 ? "Some(" + render_base64(*base64) + ")" : std::string("None"));
    // With the single byte 255, valid_up_to 0 and error_len 1, this ends in "([255]) as UTF-8
    // text: Utf8Error { valid_up_to: 0, error_len: Some(1) }".
    case Kind::DataNotUtf8:
      return "unable to parse data (" + render_bytes(bytes) + ") as UTF-8 text: Utf8Error { valid_up_to: " +
             std::to_string(utf8.valid_up_to) + ", error_len: " +
             (utf8.error_len ? "Some(" + std::to_string(*utf8.error_len) + ")" : std::string("None")) + " }";
    case Kind::ExpectedResponseNotFound: return "expected response not found for: " + text;
  }
  return {};
}

// Only the member belonging to the kind is rendered; ConnectionLost and Append have fixed texts,
// so a detail set on them doesn't show.
std::string ImapError::to_string() const {
  switch (kind) {
    case Kind::Io: return "io: " + io.message;
    case Kind::Bad: return "bad response: " + detail;
    case Kind::No: return "no response: " + detail;
    case Kind::ConnectionLost: return "connection lost";
    case Kind::Parse: return "parse: " + parse.to_string();
    case Kind::Validate: return std::string("validate: invalid character in input: '") + invalid_char + "'";
    case Kind::Append: return "could not append mail to mailbox";
  }
  return {};
}

}  // namespace corvane
