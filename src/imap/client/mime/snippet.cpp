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

}  // namespace

std::string whitespace_to_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t n = decode_at(text, i, cp);
    if (is_white_space(cp))
      out += ' ';
    else
      out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    char32_t cp;
    i += decode_at(text, i, cp);
  }
  return std::string(text.substr(0, i));
}

std::string make_snippet(std::string_view body_text) {
  std::string spaced = whitespace_to_spaces(body_text);
  std::string_view t = spaced;
  auto first = t.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  t = t.substr(first, t.find_last_not_of(' ') - first + 1);
  std::string head = first_chars(t, kSnippetChars);
  if (head.size() == t.size()) return head;
  return head + "...";
}

}  // namespace dariv
