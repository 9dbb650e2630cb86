#include "imap/client/mime/text_html.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <span>
#include <utility>

#include "lib/text.h"
#include "lib/vector_bytes.h"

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

// Appends `s` to `out` with its character references decoded; the text between them goes in runs.
void append_decoded(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t amp = std::min(s.find('&', i), s.size());
    out.append(s.data() + i, amp - i);
    i = amp < s.size() ? amp + decode_reference(s, amp, out) : amp;
  }
}

// The white space that collapses, by byte.
constexpr std::array<bool, 256> kAsciiSpace = [] {
  std::array<bool, 256> space{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f'}) space[c] = true;
  return space;
}();

bool ascii_space(char c) { return kAsciiSpace[static_cast<unsigned char>(c)]; }

// (Through a reference: a 32-byte vector returned by value would have an ABI of its own in the
// baseline build.)
template <typename Bytes>
[[gnu::always_inline]] inline void ascii_space_lanes(const Bytes& c, Bytes& out) {
  out = (Bytes)((c == ' ') | (c == '\t') | (c == '\n') | (c == '\r') | (c == '\f'));
}

// Where a run of words apart by single spaces ends: at white space other than a space, or at a
// space followed by white space or by nothing.
struct WordsEnd {
  template <typename Bytes>
  [[gnu::always_inline]] static void lanes(const Bytes& byte, const Bytes& next, Bytes& out) {
    const Bytes space = (Bytes)(byte == ' ');
    Bytes byte_white, next_white;
    ascii_space_lanes(byte, byte_white);
    ascii_space_lanes(next, next_white);
    out = (byte_white & ~space) | (space & next_white);
  }
  static bool at(std::string_view s, std::size_t i) {
    return ascii_space(s[i]) && (s[i] != ' ' || i + 1 == s.size() || ascii_space(s[i + 1]));
  }
};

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
    // Words are taken whole, none of their characters being a line break, and so are runs of
    // words apart by single spaces, which stay as they are.
    for (std::size_t i = 0; i < s.size();) {
      if (ascii_space(s[i])) {
        pending_space_ = true;
        ++i;
        continue;
      }
      const std::size_t end = find_first<WordsEnd>(s, i);
      if (pending_space_ && trailing_newlines_ == 0 && !out_.empty()) out_ += ' ';
      pending_space_ = false;
      out_.append(s.data() + i, end - i);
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

  // Text with its character references decoded first: a reference may stand for white space.
  void encoded_text(std::string_view s, bool preformatted) {
    if (s.find('&') == std::string_view::npos) return text(s, preformatted);
    decoded_.clear();
    append_decoded(decoded_, s);
    text(decoded_, preformatted);
  }

  std::string finish() {
    // Trailing blanks of each line go; they only come from layout. The lines close up in place.
    std::size_t kept = 0;
    for (std::size_t start = 0; start <= out_.size();) {
      std::size_t end = std::min(out_.find('\n', start), out_.size());
      std::size_t last = end;
      while (last > start && (out_[last - 1] == ' ' || out_[last - 1] == '\t')) --last;
      out_.replace(kept, last - start, out_, start, last - start);
      kept += last - start;
      if (end < out_.size()) out_[kept++] = '\n';
      start = end + 1;
    }
    out_.resize(kept);
    auto first = out_.find_first_not_of(" \t\n");
    if (first == std::string::npos) return {};
    out_.resize(out_.find_last_not_of(" \t\n") + 1);
    out_.erase(0, first);
    return std::move(out_);
  }

 private:
  void put(char c) {
    out_ += c;
    trailing_newlines_ = c == '\n' ? trailing_newlines_ + 1 : 0;
  }
  std::string out_;
  std::string decoded_;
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

// What an element does to the text.
enum class Element { Other, RawText, Break, Pre, Paragraph, ListItem, Line, Cell };

// The elements of each kind, by name.
constexpr std::string_view kRawText[] = {"script", "style", "title", "template"};
constexpr std::string_view kParagraphs[] = {"p",  "h1", "h2", "h3", "h4", "h5",        "h6",
                                            "ul", "ol", "dl", "table", "blockquote"};
constexpr std::string_view kLines[] = {"div",    "tr",     "hr",     "section",  "article", "header",
                                       "footer", "address", "dd",    "dt",       "center",  "form",
                                       "nav",    "aside",  "main",   "fieldset", "figure"};
constexpr std::string_view kCells[] = {"td", "th"};
constexpr std::string_view kBreak[] = {"br"}, kPre[] = {"pre"}, kListItem[] = {"li"};

constexpr std::pair<Element, std::span<const std::string_view>> kElements[] = {
    {Element::RawText, kRawText},      {Element::Break, kBreak},         {Element::Pre, kPre},
    {Element::Paragraph, kParagraphs}, {Element::ListItem, kListItem}, {Element::Line, kLines},
    {Element::Cell, kCells},
};

// The longest name above: a tag whose name is longer is none of them.
constexpr std::size_t kLongestName = 10;

// The element a tag opens or closes and its lower-cased name (in `buffer`); an empty name when
// longer than any element that matters here.
std::pair<Element, std::string_view> element_of(std::string_view tag, char (&buffer)[kLongestName]) {
  std::size_t i = 1;
  if (i < tag.size() && tag[i] == '/') ++i;
  std::size_t n = 0;
  for (; i < tag.size() && std::isalnum(static_cast<unsigned char>(tag[i])); ++i, ++n)
    if (n < kLongestName) buffer[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(tag[i])));
  if (n > kLongestName) return {Element::Other, {}};
  const std::string_view name(buffer, n);
  for (const auto& [element, names] : kElements)
    if (std::find(names.begin(), names.end(), name) != names.end()) return {element, name};
  return {Element::Other, name};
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

// The bytes that plain text shown as HTML cannot keep as they are: the markup characters, the line
// ends, and the start of a run of spaces.
struct TextMarkup {
  template <typename Bytes>
  [[gnu::always_inline]] static void lanes(const Bytes& byte, const Bytes& next, Bytes& out) {
    out = (Bytes)((byte == '&') | (byte == '<') | (byte == '>') | (byte == '\r') | (byte == '\n') |
                  ((byte == ' ') & (next == ' ')));
  }
  static bool at(std::string_view s, std::size_t i) {
    const char c = s[i];
    return c == '&' || c == '<' || c == '>' || c == '\r' || c == '\n' ||
           (c == ' ' && i + 1 < s.size() && s[i + 1] == ' ');
  }
};

}  // namespace

std::string text_to_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t stop = find_first<TextMarkup>(text, i);
    out.append(text.data() + i, stop - i);
    if (stop == text.size()) break;
    i = stop;
    switch (text[i]) {
      case ' ': {
        // A browser collapses runs of spaces; alternating with no-break spaces keeps their width and
        // still lets the line wrap.
        for (bool second = false; i < text.size() && text[i] == ' '; ++i, second = !second)
          out += second ? "&nbsp;" : " ";
        break;
      }
      case '&':
        out += "&amp;";
        ++i;
        break;
      case '<':
        out += "&lt;";
        ++i;
        break;
      case '>':
        out += "&gt;";
        ++i;
        break;
      default:
        // CR LF, CR and LF each end a line.
        out += "<br>\n";
        i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    }
  }
  return out;
}

std::string html_to_text(std::string_view html) {
  TextBuilder b;
  int pre_depth = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      std::size_t next = std::min(html.find('<', i), html.size());
      b.encoded_text(html.substr(i, next - i), pre_depth > 0);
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
    char buffer[kLongestName];
    const auto [element, name] = element_of(tag, buffer);
    const bool closing = tag.size() > 1 && tag[1] == '/';
    i = end;
    switch (element) {
      case Element::RawText:
        // Raw-text elements run to their closing tag. <head> is not among them: its end tag may be
        // left out, and skipping to a missing one would swallow the whole body.
        if (!closing) {
          std::size_t close = find_closing(html, i, name);
          i = close == html.size() ? close : tag_end(html, close);
        }
        break;
      case Element::Break:
        b.line_break();
        break;
      case Element::Pre:
        pre_depth = closing ? std::max(0, pre_depth - 1) : pre_depth + 1;
        b.block(1);
        break;
      case Element::Paragraph:
        b.block(2);
        break;
      case Element::ListItem:
        b.block(1);
        if (!closing) b.text("- ", true);
        break;
      case Element::Line:
        b.block(1);
        break;
      case Element::Cell:
        b.separator();
        break;
      case Element::Other:
        break;
    }
  }
  return b.finish();
}

}  // namespace dariv::mime
