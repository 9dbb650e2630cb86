#include "imap/client/mime/charset.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

#include "lib/text.h"

namespace dariv::mime {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// 0x80..0x9F of windows-1252; 0 where the code page assigns nothing.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// 0x80..0xFF of a single-byte charset whose lower half is ASCII; 0 where it assigns nothing.
using HighHalf = std::array<char16_t, 128>;

constexpr HighHalf high_half(bool windows) {
  HighHalf high{};
  for (std::size_t i = 0; i < high.size(); ++i)
    high[i] = windows && i < std::size(kHighControls) ? kHighControls[i] : static_cast<char16_t>(0x80 + i);
  return high;
}

constexpr HighHalf kLatin1 = high_half(false), kWindows1252 = high_half(true);

// U+FFFD for each byte the charset leaves unassigned, counted in `unassigned`.
std::string single_byte_to_utf8(std::string_view bytes, const HighHalf& high, std::size_t& unassigned) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t run = ascii_run_end(bytes, i);
    out.append(bytes.data() + i, run - i);
    if (run == bytes.size()) break;
    if (char16_t cp = high[static_cast<unsigned char>(bytes[run]) - 0x80]) {
      append_utf8(out, cp);
    } else {
      out += kReplacement;
      ++unassigned;
    }
    i = run + 1;
  }
  return out;
}

// The table of a label that iconv reads as Latin-1 or windows-1252, the labels most 8-bit mail
// carries; none for any other. Those two are converted here: iconv, set up afresh for each text
// and taking every byte through its internal form, cost more for a long body than GMime's parse of
// the whole message. The tests hold the tables to iconv's conversion.
const HighHalf* single_byte_table(const char* charset) {
  ensure_gmime();
  const char* name = g_mime_charset_iconv_name(charset);
  if (!name) return nullptr;
  if (g_ascii_strcasecmp(name, "iso-8859-1") == 0) return &kLatin1;
  if (g_ascii_strcasecmp(name, "cp1252") == 0) return &kWindows1252;
  return nullptr;
}

bool is_utf8_label(const char* charset) {
  return g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "utf8") == 0 ||
         g_ascii_strcasecmp(charset, "us-ascii") == 0 || g_ascii_strcasecmp(charset, "ascii") == 0;
}

// Whether the bytes hold at least one well-formed multi-byte UTF-8 sequence.
bool has_utf8_sequence(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80 && utf8_sequence(s, i) > 1) return true;
  return false;
}

// Text labelled UTF-8 that is not valid UTF-8. With well-formed multi-byte sequences in it, it is
// UTF-8 that was damaged on its way, and they are kept; without any, it is 8-bit text under the
// wrong label, read as undeclared.
std::string repair_utf8(std::string_view bytes) {
  if (has_utf8_sequence(bytes)) return utf8_lossy(bytes);
  return windows1252_to_utf8(bytes);
}

}  // namespace

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string windows1252_to_utf8(std::string_view bytes) {
  std::size_t unassigned = 0;
  return single_byte_to_utf8(bytes, kWindows1252, unassigned);
}

std::string undeclared_to_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  return windows1252_to_utf8(bytes);
}

namespace {

// Converts with iconv; `invalid` counts the sequences that became U+FFFD. None for an unknown charset.
std::optional<std::string> convert(std::string_view bytes, const char* charset, std::size_t& invalid) {
  ensure_gmime();
  iconv_t cd = g_mime_iconv_open("UTF-8", g_mime_charset_iconv_name(charset));
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // GMime keeps descriptors in a cache: one may come back in the shift state of its last use.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(bytes.size() * 2 + 16, '\0');
  std::size_t used = 0;
  auto room = [&](std::size_t need) {
    if (out.size() - used < need) out.resize(std::max(out.size() * 2, used + need));
  };
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = out.data() + used;
    std::size_t to_left = out.size() - used;
    std::size_t rc = iconv(cd, &in, &in_left, &to, &to_left);
    used = static_cast<std::size_t>(to - out.data());
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      room(out.size());
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL) break;
    // Not a sequence of this charset, or one cut off by the end of the text: one U+FFFD, and on
    // from the next byte.
    room(kReplacement.size());
    out.replace(used, kReplacement.size(), kReplacement);
    used += kReplacement.size();
    ++invalid;
    ++in;
    --in_left;
  }
  // A stateful charset (ISO-2022-JP and kin) may owe a sequence that returns to its initial state.
  for (;;) {
    char* to = out.data() + used;
    std::size_t to_left = out.size() - used;
    std::size_t rc = iconv(cd, nullptr, nullptr, &to, &to_left);
    used = static_cast<std::size_t>(to - out.data());
    if (rc == static_cast<std::size_t>(-1) && errno == E2BIG) {
      room(out.size());
      continue;
    }
    break;
  }
  g_mime_iconv_close(cd);
  out.resize(used);
  return out;
}

}  // namespace

std::optional<std::string> charset_to_utf8(std::string_view bytes, const char* charset) {
  std::size_t invalid = 0;
  auto out = convert(bytes, charset, invalid);
  if (out && !valid_utf8(*out)) return utf8_lossy(*out);
  return out;
}

namespace {

// `bytes` unchanged: taken over when the caller gave them up (`owned`), else copied.
std::string as_they_are(std::string_view bytes, std::string* owned) {
  return owned ? std::move(*owned) : std::string(bytes);
}

std::string declared_to_utf8(std::string_view bytes, const char* charset, std::string* owned) {
  if (!charset || !*charset) return valid_utf8(bytes) ? as_they_are(bytes, owned) : windows1252_to_utf8(bytes);
  if (is_utf8_label(charset)) return valid_utf8(bytes) ? as_they_are(bytes, owned) : repair_utf8(bytes);
  std::size_t invalid = 0;
  if (const HighHalf* table = single_byte_table(charset)) {
    if (ascii_run_end(bytes, 0) == bytes.size()) return as_they_are(bytes, owned);
    std::string converted = single_byte_to_utf8(bytes, *table, invalid);
    if (invalid && valid_utf8(bytes)) return as_they_are(bytes, owned);
    return converted;
  }
  std::optional<std::string> converted = convert(bytes, charset, invalid);
  if (!converted) return valid_utf8(bytes) ? as_they_are(bytes, owned) : windows1252_to_utf8(bytes);
  // The label promised a charset the bytes do not follow; text that is valid UTF-8 was meant to
  // be UTF-8.
  if (invalid && valid_utf8(bytes)) return as_they_are(bytes, owned);
  if (!valid_utf8(*converted)) return utf8_lossy(*converted);
  return std::move(*converted);
}

}  // namespace

std::string declared_to_utf8(std::string_view bytes, const char* charset) {
  return declared_to_utf8(bytes, charset, nullptr);
}

std::string declared_to_utf8(std::string&& bytes, const char* charset) {
  return declared_to_utf8(std::string_view(bytes), charset, &bytes);
}

void replace_nul(std::string& text) {
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + kReplacement.size()))
    text.replace(at, 1, kReplacement);
}

}  // namespace dariv::mime
