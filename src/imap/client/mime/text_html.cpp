#include "imap/client/mime/text_html.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include "lib/text.h"

namespace dariv::mime {
namespace {

// A numeric reference may name anything; what is not a character of text becomes U+FFFD.
void append_reference(std::string& out, char32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  append_utf8(out, cp);
}

// The named references that mail actually uses; anything else is left as written.
constexpr std::array<std::pair<std::string_view, char32_t>, 36> kEntities = {{
    {"amp", '&'},        {"lt", '<'},         {"gt", '>'},         {"quot", '"'},
    {"apos", '\''},      {"nbsp", 0xA0},      {"copy", 0xA9},      {"reg", 0xAE},
    {"trade", 0x2122},   {"hellip", 0x2026},  {"mdash", 0x2014},   {"ndash", 0x2013},
    {"lsquo", 0x2018},   {"rsquo", 0x2019},   {"ldquo", 0x201C},   {"rdquo", 0x201D},
    {"laquo", 0xAB},     {"raquo", 0xBB},     {"bull", 0x2022},    {"middot", 0xB7},
    {"euro", 0x20AC},    {"pound", 0xA3},     {"yen", 0xA5},       {"cent", 0xA2},
    {"sect", 0xA7},      {"deg", 0xB0},       {"plusmn", 0xB1},    {"times", 0xD7},
    {"divide", 0xF7},    {"zwnj", 0x200C},    {"zwj", 0x200D},     {"shy", 0xAD},
    {"ensp", 0x2002},    {"emsp", 0x2003},    {"thinsp", 0x2009},  {"iexcl", 0xA1},
}};

// Decodes the character reference at s[i] == '&' into `out`; returns the bytes consumed (1 when
// it is no reference and the ampersand stands for itself).
std::size_t decode_reference(std::string_view s, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    std::size_t start = j;
    std::uint32_t value = 0;
    while (j < s.size() && j - start < 8 && (hex ? std::isxdigit(static_cast<unsigned char>(s[j]))
                                                 : std::isdigit(static_cast<unsigned char>(s[j])))) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[j])));
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++j;
    }
    if (j == start) {
      out += '&';
      return 1;
    }
    if (j < s.size() && s[j] == ';') ++j;
    append_reference(out, value);
    return j - i;
  }
  // Only a short window is searched: a long run of bare ampersands must stay linear.
  std::size_t end = s.substr(j, 9).find(';');
  if (end != std::string_view::npos) {
    std::string_view name = s.substr(j, end);
    end += j;
    for (const auto& [n, cp] : kEntities) {
      if (n == name) {
        append_utf8(out, cp);
        return end + 1 - i;
      }
    }
  }
  out += '&';
  return 1;
}

std::string decode_references(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '&')
      i += decode_reference(s, i, out);
    else
      out += s[i++];
  }
  return out;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Accumulates rendered text: collapses white space, and counts the line breaks at the end so block
// elements never stack more than one blank line.
class TextBuilder {
 public:
  void text(std::string_view s, bool preformatted) {
    if (preformatted) {
      for (char c : s)
        if (c != '\r') put(c);
      return;
    }
    // Words are taken whole: none of their characters is a line break.
    for (std::size_t i = 0; i < s.size();) {
      if (ascii_space(s[i])) {
        pending_space_ = true;
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < s.size() && !ascii_space(s[end])) ++end;
      if (pending_space_ && trailing_newlines_ == 0 && !out_.empty()) out_ += ' ';
      pending_space_ = false;
      out_.append(s.substr(i, end - i));
      trailing_newlines_ = 0;
      i = end;
    }
  }
  // Ends the current line and makes sure at least `lines` - 1 blank lines follow it.
  void block(int lines) {
    pending_space_ = false;
    if (out_.empty()) return;
    while (trailing_newlines_ < lines) put('\n');
  }
  void line_break() {
    pending_space_ = false;
    if (trailing_newlines_ < 2) put('\n');
  }
  void separator() { pending_space_ = true; }

  std::string finish() {
    std::string result;
    std::size_t start = 0;
    // Trailing blanks of each line go; they only come from layout.
    while (start <= out_.size()) {
      std::size_t end = out_.find('\n', start);
      if (end == std::string::npos) end = out_.size();
      std::string_view line(out_.data() + start, end - start);
      auto last = line.find_last_not_of(" \t");
      result.append(line.substr(0, last == std::string_view::npos ? 0 : last + 1));
      if (end < out_.size()) result += '\n';
      start = end + 1;
    }
    auto first = result.find_first_not_of(" \t\n");
    if (first == std::string::npos) return {};
    return result.substr(first, result.find_last_not_of(" \t\n") - first + 1);
  }

 private:
  void put(char c) {
    out_ += c;
    trailing_newlines_ = c == '\n' ? trailing_newlines_ + 1 : 0;
  }
  std::string out_;
  bool pending_space_ = false;
  int trailing_newlines_ = 0;
};

// The end of the tag that starts at s[i] == '<': the index after its '>', skipping quoted attribute
// values; the end of input when it never closes.
std::size_t tag_end(std::string_view s, std::size_t i) {
  char quote = 0;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    char c = s[j];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return j + 1;
    }
  }
  return s.size();
}

std::string tag_name(std::string_view tag) {
  std::size_t i = 1;
  if (i < tag.size() && tag[i] == '/') ++i;
  std::string name;
  while (i < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[i])))) {
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(tag[i])));
    ++i;
  }
  return name;
}

// The start of "</name" (any case) at or after `from`; the end of input when absent.
std::size_t find_closing(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 2)) {
    std::string_view rest = s.substr(i + 2);
    if (rest.size() >= name.size() &&
        std::equal(name.begin(), name.end(), rest.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return i;
  }
  return s.size();
}

}  // namespace

std::string text_to_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  // One pass: the bytes between two that change are copied as one run.
  std::size_t run = 0;
  bool previous_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    std::string_view put;
    std::size_t width = 1;
    if (c == ' ') {
      // A browser collapses runs of spaces; alternating with no-break spaces keeps their width and
      // still lets the line wrap.
      if (previous_space) put = "&nbsp;";
      previous_space = !previous_space;
    } else {
      previous_space = false;
      if (c == '&') put = "&amp;";
      else if (c == '<') put = "&lt;";
      else if (c == '>') put = "&gt;";
      else if (c == '\r' || c == '\n') {
        put = "<br>\n";  // CR LF, CR and LF each end a line
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') width = 2;
      }
    }
    if (!put.empty()) {
      out.append(text.data() + run, i - run);
      out.append(put);
      run = i + width;
    }
    i += width;
  }
  out.append(text.data() + run, text.size() - run);
  return out;
}

std::string html_to_text(std::string_view html) {
  TextBuilder b;
  int pre_depth = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      std::size_t next = html.find('<', i);
      if (next == std::string_view::npos) next = html.size();
      b.text(decode_references(html.substr(i, next - i)), pre_depth > 0);
      i = next;
      continue;
    }
    if (html.compare(i, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool is_tag = i + 1 < html.size() &&
                        (std::isalpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/' ||
                         html[i + 1] == '!' || html[i + 1] == '?');
    if (!is_tag) {
      b.text("<", pre_depth > 0);
      ++i;
      continue;
    }
    std::size_t end = tag_end(html, i);
    std::string_view tag = html.substr(i, end - i);
    std::string name = tag_name(tag);
    const bool closing = tag.size() > 1 && tag[1] == '/';
    i = end;
    // Raw-text elements run to their closing tag. <head> is not among them: its end tag may be
    // left out, and skipping to a missing one would swallow the whole body.
    if (!closing && one_of(name, {"script", "style", "title", "template"})) {
      std::size_t close = find_closing(html, i, name);
      i = close == html.size() ? close : tag_end(html, close);
      continue;
    }
    if (name == "br") {
      b.line_break();
    } else if (name == "pre") {
      pre_depth = closing ? std::max(0, pre_depth - 1) : pre_depth + 1;
      b.block(1);
    } else if (one_of(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "table", "ul", "ol", "dl"})) {
      b.block(2);
    } else if (name == "li") {
      b.block(1);
      if (!closing) b.text("- ", true);
    } else if (one_of(name, {"div", "tr", "hr", "section", "article", "header", "footer", "address", "dd",
                             "dt", "center", "form", "fieldset", "nav", "aside", "main", "figure"})) {
      b.block(1);
    } else if (one_of(name, {"td", "th"})) {
      b.separator();
    }
  }
  return b.finish();
}

}  // namespace dariv::mime
