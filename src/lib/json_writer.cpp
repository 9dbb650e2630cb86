#include "lib/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "lib/text.h"

namespace dariv {
namespace {

// Whether any of the eight bytes of `w` needs a look of its own: a control character, a quote, a
// backslash, or a byte of a multi-byte sequence. Message bodies are mostly plain ASCII, and this
// passes over their runs a word at a time.
bool word_needs_care(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return ((w & highs) | below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

}  // namespace

JsonWriter::JsonWriter(std::size_t expected_bytes) { buf_.reserve(expected_bytes); }

void JsonWriter::append(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  buf_.insert(buf_.end(), bytes, bytes + size);
}

void JsonWriter::separate() {
  if (need_comma_) put(',');
}

void JsonWriter::open(char bracket) {
  separate();
  put(bracket);
  need_comma_ = false;
}

void JsonWriter::close(char bracket) {
  put(bracket);
  need_comma_ = true;
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  separate();
  string(name);
  put(':');
  need_comma_ = false;
}

void JsonWriter::value(std::string_view text) {
  separate();
  string(text);
  need_comma_ = true;
}

void JsonWriter::value(bool b) {
  separate();
  b ? append("true", 4) : append("false", 5);
  need_comma_ = true;
}

template <typename Integer>
void JsonWriter::number(Integer n) {
  separate();
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  append(digits, static_cast<std::size_t>(end - digits));
  need_comma_ = true;
}

void JsonWriter::value(std::int64_t n) { number(n); }
void JsonWriter::value(std::uint64_t n) { number(n); }

void JsonWriter::value(double d) {
  separate();
  // The library's shortest round-trip form, and null for what JSON cannot hold; fractions are
  // rare in the host's answers, so its own writer serves.
  const std::string text = dump_json(OrderedJson(d));
  append(text.data(), text.size());
  need_comma_ = true;
}

void JsonWriter::json(std::string_view text) {
  separate();
  append(text.data(), text.size());
  need_comma_ = true;
}

void JsonWriter::null() {
  separate();
  append("null", 4);
  need_comma_ = true;
}

void JsonWriter::string(std::string_view s) {
  const std::size_t mark = buf_.size();
  put('"');
  std::size_t run = 0;  // the start of the bytes not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!word_needs_care(w)) {
        i += 8;
        continue;
      }
    }
    // Byte by byte to the end of this word; a multi-byte sequence may reach beyond it.
    for (const std::size_t stop = std::min(i + 8, s.size()); i < stop;) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        // Well-formed sequences exactly as the JSON library's own decoder accepts them.
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
          // The library's replacement rules for broken sequences are subtle; it writes such a
          // string itself, which texts that passed through the host's UTF-8 repair never are.
          buf_.resize(mark);
          const std::string text = dump_json(OrderedJson(std::string(s)));
          append(text.data(), text.size());
          return;
        }
        i += n;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      append(s.data() + run, i - run);
      char escape[6] = {'\\', 0, 0, 0, 0, 0};
      std::size_t length = 2;
      switch (c) {
        case '"': escape[1] = '"'; break;
        case '\\': escape[1] = '\\'; break;
        case '\b': escape[1] = 'b'; break;
        case '\t': escape[1] = 't'; break;
        case '\n': escape[1] = 'n'; break;
        case '\f': escape[1] = 'f'; break;
        case '\r': escape[1] = 'r'; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          escape[1] = 'u';
          escape[2] = '0';
          escape[3] = '0';
          escape[4] = kHex[c >> 4];
          escape[5] = kHex[c & 0xF];
          length = 6;
        }
      }
      append(escape, length);
      run = ++i;
    }
  }
  append(s.data() + run, s.size() - run);
  put('"');
}

OrderedJson JsonWriter::take_result() { return json_text_result(std::move(buf_)); }

}  // namespace dariv
