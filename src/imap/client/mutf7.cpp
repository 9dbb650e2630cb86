/*
 * Converts mailbox names between UTF-8 and their wire form. Decoding copies bytes outside a
 * section unchanged and rebuilds UTF-16 units from the base64 of each section, giving up on the
 * whole name at the first bad one. Encoding gathers UTF-16 units until a printable character or
 * the end of the text forces them out as one section.
 */
#include "imap/client/mutf7.h"

#include <cstdint>
#include <vector>

#include "lib/text.h"

namespace dariv::imap {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

bool printable(std::uint32_t c) { return c >= 0x20 && c <= 0x7e; }

// One base64 section (without "&" and "-") into UTF-8 appended to out.
bool decode_section(std::string_view b64, std::string& out) {
  std::vector<std::uint16_t> units;
  std::uint32_t bits = 0;
  int nbits = 0;
  for (char c : b64) {
    int v = sextet(c);
    if (v < 0) return false;
    // Old bits are never cleared: they shift off the top, and only the low nbits are still unread.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    nbits += 6;
    if (nbits >= 16) {
      nbits -= 16;
      units.push_back(static_cast<std::uint16_t>((bits >> nbits) & 0xFFFF));
    }
  }
  // Leftover bits must be padding zeros shorter than a sextet, or the section was cut short.
  if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0) return false;
  if (units.empty()) return false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size()) return false;
      std::uint32_t lo = units[++i];
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      // The pair 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else if (printable(u)) {
      return false;
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

void flush_section(std::vector<std::uint16_t>& units, std::string& out) {
  // With nothing gathered no section is written, so the encoder can call this before every
  // printable character.
  if (units.empty()) return;
  out += '&';
  std::uint32_t bits = 0;
  int nbits = 0;
  for (std::uint16_t u : units) {
    bits = (bits << 16) | u;
    nbits += 16;
    while (nbits >= 6) {
      nbits -= 6;
      out += kAlphabet[(bits >> nbits) & 0x3F];
    }
  }
  // Two or four bits can be left over; zeros fill them up on the right. The single unit 0x00E9
  // leaves 1001, which becomes 100100, so the section reads "&AOk-".
  if (nbits > 0) out += kAlphabet[(bits << (6 - nbits)) & 0x3F];
  out += '-';
  units.clear();
}

}  // namespace

std::optional<std::string> decode_mutf7(std::string_view wire) {
  std::string out;
  out.reserve(wire.size());
  std::size_t i = 0;
  while (i < wire.size()) {
    char c = wire[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    // "-" is not in the base64 alphabet, so the first one found ends the section.
    std::size_t end = wire.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == i + 1) {
      out += '&';
    } else if (!decode_section(wire.substr(i + 1, end - i - 1), out)) {
      return std::nullopt;
    }
    i = end + 1;
  }
  return out;
}

std::optional<std::string> encode_mutf7(std::string_view text) {
  std::string out;
  std::vector<std::uint16_t> units;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t n = utf8_sequence(text, i, &cp);
    if (n == 0) return std::nullopt;
    i += n;
    if (printable(cp)) {
      // Units gathered so far stand before this character in the name and must be written first.
      flush_section(units, out);
      if (cp == '&') {
        out += "&-";
      } else {
        out += static_cast<char>(cp);
      }
    } else if (cp >= 0x10000) {
      std::uint32_t v = cp - 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      // Control characters and 0x7F land here too, as they are not printable.
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  flush_section(units, out);
  return out;
}

}  // namespace dariv::imap
