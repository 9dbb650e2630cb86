#include "imap/client/mime/snippet.h"

#include <cstring>

namespace dariv {
namespace {

constexpr std::size_t kSnippetChars = 200;

// Length of the UTF-8 sequence at `i` and its scalar value; a stray byte counts as one character
// with no value, so a broken body still yields a snippet.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  cp = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return n;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string make_snippet(std::string_view body_text) {
  // Only the first characters are kept, so only they are converted: a body can be megabytes long.
  char32_t cp = 0;
  std::size_t i = 0, n = 0;
  for (; i < body_text.size(); i += n)
    if (n = decode_at(body_text, i, cp); !is_white_space(cp)) break;
  // The head is written into a buffer of its greatest length and copied out once.
  char head[kSnippetChars * 4 + 3];
  std::size_t used = 0;
  for (std::size_t count = 0; i < body_text.size() && count < kSnippetChars; ++count, i += n) {
    if (const auto b = static_cast<unsigned char>(body_text[i]); b < 0x80) {
      n = 1;
      head[used++] = b == ' ' || (b >= 0x09 && b <= 0x0D) ? ' ' : static_cast<char>(b);
    } else if (n = decode_at(body_text, i, cp); is_white_space(cp)) {
      head[used++] = ' ';
    } else {
      std::memcpy(head + used, body_text.data() + i, n);
      used += n;
    }
  }
  for (; i < body_text.size(); i += n) {
    if (n = decode_at(body_text, i, cp); !is_white_space(cp)) {
      std::memcpy(head + used, "...", 3);
      return std::string(head, used + 3);
    }
  }
  // Nothing but white space after the head: it is trimmed away, not elided.
  while (used > 0 && head[used - 1] == ' ') --used;
  return std::string(head, used);
}

}  // namespace dariv
