#include "imap/client/mime/snippet.h"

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

// The character at `i`, as decode_at reads it, with ASCII read in place.
std::size_t char_at(std::string_view s, std::size_t i, char32_t& cp) {
  if (static_cast<unsigned char>(s[i]) < 0x80) {
    cp = static_cast<unsigned char>(s[i]);
    return 1;
  }
  return decode_at(s, i, cp);
}

}  // namespace

std::string make_snippet(std::string_view body_text) {
  // Only the first characters are kept, so only they are converted: a body can be megabytes long.
  char32_t cp = 0;
  std::size_t i = 0, n = 0;
  for (; i < body_text.size(); i += n)
    if (n = char_at(body_text, i, cp); !is_white_space(cp)) break;
  std::string head;
  head.reserve(64);
  for (std::size_t count = 0; i < body_text.size() && count < kSnippetChars; ++count, i += n) {
    n = char_at(body_text, i, cp);
    if (is_white_space(cp))
      head += ' ';
    else if (n == 1)
      head += body_text[i];
    else
      head.append(body_text.data() + i, n);
  }
  for (; i < body_text.size(); i += n) {
    if (n = char_at(body_text, i, cp); !is_white_space(cp)) {
      head += "...";
      return head;
    }
  }
  // Nothing but white space after the head: it is trimmed away, not elided.
  head.erase(head.find_last_not_of(' ') + 1);
  return head;
}

}  // namespace dariv
