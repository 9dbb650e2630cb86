#include "lib/base64.h"

#include <cstdint>

namespace dariv {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Digit values of both alphabets, -1 for every other byte; "+" and "/" in one, "-" and "_" in the
// other.
struct DigitTable {
  signed char value[256];
  constexpr explicit DigitTable(bool url_safe) : value{} {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int i = 0; i < 62; ++i) value[static_cast<unsigned char>(kStandard[i])] = static_cast<signed char>(i);
    value[static_cast<unsigned char>(url_safe ? '-' : '+')] = 62;
    value[static_cast<unsigned char>(url_safe ? '_' : '/')] = 63;
  }
};
constexpr DigitTable kStandardDigits(false);
constexpr DigitTable kUrlDigits(true);

// Decodes the data characters `in[0, n)` (no padding among them) into `out`, which may be `in`
// itself: every group of four digits is read before its three bytes are written, and the write
// position never passes the read position. Returns the number of bytes written.
Result<std::size_t> decode_digits(const char* in, std::size_t n, char* out, bool url_safe) {
  if (n % 4 == 1) return make_error("invalid length " + std::to_string(n));
  const signed char* value = url_safe ? kUrlDigits.value : kStandardDigits.value;
  auto bad_byte = [&](std::size_t from) -> Result<std::size_t> {
    std::size_t i = from;
    while (value[static_cast<unsigned char>(in[i])] >= 0) ++i;
    return make_error("invalid byte " + describe_byte(static_cast<unsigned char>(in[i])) + " at offset " +
                      std::to_string(i));
  };
  std::size_t i = 0, o = 0;
  for (; i + 4 <= n; i += 4) {
    int a = value[static_cast<unsigned char>(in[i])], b = value[static_cast<unsigned char>(in[i + 1])];
    int c = value[static_cast<unsigned char>(in[i + 2])], d = value[static_cast<unsigned char>(in[i + 3])];
    if ((a | b | c | d) < 0) return bad_byte(i);
    std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                      (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    out[o] = static_cast<char>(v >> 16);
    out[o + 1] = static_cast<char>(v >> 8);
    out[o + 2] = static_cast<char>(v);
    o += 3;
  }
  if (std::size_t rest = n - i; rest > 0) {  // two or three digits: one or two bytes
    int a = value[static_cast<unsigned char>(in[i])], b = value[static_cast<unsigned char>(in[i + 1])];
    int c = rest == 3 ? value[static_cast<unsigned char>(in[i + 2])] : 0;
    if ((a | b | c) < 0) return bad_byte(i);
    std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                      (static_cast<std::uint32_t>(c) << 6);
    // Canonical encodings only: leftover bits must be zero, so one value has exactly one text.
    if ((rest == 2 ? v & 0xFFFF : v & 0xFF) != 0) return make_error("invalid trailing bits");
    out[o++] = static_cast<char>(v >> 16);
    if (rest == 3) out[o++] = static_cast<char>(v >> 8);
  }
  return o;
}

Result<std::string> decode_digits(std::string_view text, bool url_safe) {
  std::string out(text.size() / 4 * 3 + 2, '\0');
  auto n = decode_digits(text.data(), text.size(), out.data(), url_safe);
  if (!n) return make_error(n.error());
  out.resize(*n);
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

Status decode_base64url_in_place(std::string& text) {
  auto n = decode_digits(text.data(), text.size(), text.data(), true);
  if (!n) return make_error(n.error());
  text.resize(*n);
  return ok_status();
}

}  // namespace dariv
