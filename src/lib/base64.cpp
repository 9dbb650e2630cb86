#include "lib/base64.h"

#include <cstdint>

namespace dariv {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(unsigned char c, bool url_safe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url_safe ? '-' : '+')) return 62;
  if (c == (url_safe ? '_' : '/')) return 63;
  return -1;
}

// Decodes the data characters of `text` (no padding among them).
Result<std::string> decode_digits(std::string_view text, bool url_safe) {
  if (text.size() % 4 == 1) return make_error("invalid length " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = value_of(static_cast<unsigned char>(text[i]), url_safe);
    if (v < 0)
      return make_error("invalid byte " + describe_byte(static_cast<unsigned char>(text[i])) + " at offset " +
                        std::to_string(i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Canonical encodings only: leftover bits must be zero, so one value has exactly one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return make_error("invalid trailing bits");
  return out;
}

}  // namespace

std::string describe_byte(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "0x";
  s += kHex[c >> 4];
  s += kHex[c & 15];
  if (c >= 0x21 && c < 0x7f) s += std::string(" '") + static_cast<char>(c) + "'";
  return s;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kStandard[(n >> 18) & 63];
    out += kStandard[(n >> 12) & 63];
    out += kStandard[(n >> 6) & 63];
    out += kStandard[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kStandard[(n >> 18) & 63];
    out += kStandard[(n >> 12) & 63];
    out += rest == 2 ? kStandard[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return make_error("invalid length " + std::to_string(text.size()) + " (not padded to a multiple of 4)");
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view digits = text.substr(0, text.size() - pad);
  // Any "=" left among the data (three of them, or one in the middle) is out of place.
  if (auto at = digits.find('='); at != std::string_view::npos)
    return make_error("invalid padding at offset " + std::to_string(at));
  return decode_digits(digits, false);
}

Result<std::string> decode_base64url(std::string_view text) { return decode_digits(text, true); }

}  // namespace dariv
