/*
 * Puts a content-security policy into an HTML document as a meta element. A single light scan of
 * the text records where the head, html and doctype tags end and which scripts are inline. The
 * scripts' hashes are merged into the policy's script rules, and the escaped result is inserted at
 * the best recorded offset. The scan works on views into the caller's bytes, so those must stay
 * alive and unchanged until hashing and insertion are done.
 */
#include "platform/qt/csp_meta.h"

#include <QCryptographicHash>

#include <algorithm>
#include <optional>

namespace dariv {
namespace {

constexpr auto npos = std::string_view::npos;

// Folds ASCII letters only and ignores the locale, so bytes of UTF-8 sequences pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `word` must already be lower case, as only `s` is folded. Checking `pos` first keeps the
// unsigned subtraction from wrapping.
bool starts_with_ci(std::string_view s, std::size_t pos, std::string_view word) {
  if (pos > s.size() || s.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[pos + i]) != word[i]) return false;
  return true;
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

struct StartTag {
  std::string name;             // lower case
  std::string_view attributes;  // everything between the name and the closing '>'
  std::size_t end;              // one past the '>'
};

// A start tag at `pos` ('<' followed by a letter). A '>' inside a quoted attribute value does not
// end the tag.
std::optional<StartTag> read_start_tag(std::string_view s, std::size_t pos) {
  std::size_t i = pos + 1;
  while (i < s.size() && !is_space(s[i]) && s[i] != '>' && s[i] != '/') ++i;
  StartTag tag{to_lower(s.substr(pos + 1, i - pos - 1)), {}, 0};
  const std::size_t attributes_begin = i;
  char quote = 0;
  // A quote opens a value only directly after '=', spaces aside. In <a title=it's> the apostrophe
  // follows other characters, so it is plain text and the '>' still ends the tag.
  bool after_equals = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (after_equals && (c == '"' || c == '\'')) {
      quote = c;
      after_equals = false;
    } else if (c == '>') {
      tag.attributes = s.substr(attributes_begin, i - attributes_begin);
      tag.end = i + 1;
      return tag;
    } else if (c == '=') {
      after_equals = true;
    } else if (!is_space(c)) {
      after_equals = false;
    }
  }
  // The text ended inside the tag; the caller stops scanning and keeps what it found so far.
  return std::nullopt;
}

// Walks the attributes name by name and skips each value, so neither data-src nor title="src"
// counts as src. `wanted` must be lower case.
bool has_attribute(std::string_view attributes, std::string_view wanted) {
  std::size_t i = 0;
  const std::size_t n = attributes.size();
  while (i < n) {
    while (i < n && (is_space(attributes[i]) || attributes[i] == '/')) ++i;
    const std::size_t name_begin = i;
    while (i < n && !is_space(attributes[i]) && attributes[i] != '=' && attributes[i] != '/') ++i;
    // The name is empty only at a stray '=' or at the end of the text; stepping over it guarantees
    // that the loop moves on.
    if (i == name_begin) {
      ++i;
      continue;
    }
    if (to_lower(attributes.substr(name_begin, i - name_begin)) == wanted) return true;
    while (i < n && is_space(attributes[i])) ++i;
    if (i < n && attributes[i] == '=') {
      ++i;
      while (i < n && is_space(attributes[i])) ++i;
      if (i < n && (attributes[i] == '"' || attributes[i] == '\'')) {
        const std::size_t close = attributes.find(attributes[i], i + 1);
        i = close == npos ? n : close + 1;
      } else {
        while (i < n && !is_space(attributes[i])) ++i;
      }
    }
  }
  return false;
}

// Where the end tag of the raw-text element `name` starts, or npos.
std::size_t find_end_tag(std::string_view s, std::string_view name, std::size_t from) {
  for (std::size_t i = s.find('<', from); i != npos; i = s.find('<', i + 1)) {
    if (i + 1 < s.size() && s[i + 1] == '/' && starts_with_ci(s, i + 2, name)) {
      const std::size_t after = i + 2 + name.size();
      // The name must end here, so "</scripted>" within a script does not close it.
      if (after >= s.size() || is_space(s[after]) || s[after] == '>' || s[after] == '/') return i;
    }
  }
  return npos;
}

// Each offset is one past a '>', ready for an insertion and never 0 when set. The script views
// point into the scanned text and must not outlive it.
struct Scan {
  std::optional<std::size_t> after_head, after_html, after_doctype;
  std::vector<std::string_view> inline_scripts;
};

// One pass over the document, just deep enough to find the insertion point and the inline
// scripts: comments, declarations and end tags are skipped, the text of raw-text elements is not
// mistaken for markup.
Scan scan(std::string_view html) {
  Scan out;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != npos) {
    if (html.compare(pos, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", pos + 4);
      // An unclosed comment swallows the rest of the document, so nothing after it can count as a
      // tag or script.
      if (end == npos) break;
      pos = end + 3;
      continue;
    }
    const char next = pos + 1 < html.size() ? html[pos + 1] : '\0';
    if (next == '!' || next == '?' || next == '/') {
      const std::size_t end = html.find('>', pos);
      if (end == npos) break;
      if (!out.after_doctype && starts_with_ci(html, pos, "<!doctype")) out.after_doctype = end + 1;
      pos = end + 1;
      continue;
    }
    // A '<' before anything but a letter is plain text, as in "a < b"; go on with the next
    // character.
    if (!is_alpha(next)) {
      ++pos;
      continue;
    }
    auto tag = read_start_tag(html, pos);
    if (!tag) break;
    if (tag->name == "head" && !out.after_head) out.after_head = tag->end;
    if (tag->name == "html" && !out.after_html) out.after_html = tag->end;
    pos = tag->end;
    if (tag->name == "script" || tag->name == "style" || tag->name == "textarea" || tag->name == "title") {
      const std::size_t close = find_end_tag(html, tag->name, pos);
      // Without an end tag the element's text runs to the end of the document.
      const std::size_t content_end = close == npos ? html.size() : close;
      if (tag->name == "script" && !has_attribute(tag->attributes, "src"))
        out.inline_scripts.push_back(html.substr(pos, content_end - pos));
      // The position is left on the end tag itself, which the next round skips like any other.
      pos = content_end;
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string directive_name(std::string_view directive) {
  const auto end = std::find_if(directive.begin(), directive.end(), is_space);
  return to_lower(std::string_view(directive.begin(), end));
}

// Works character by character, so the '&' of an entity just written is not escaped again. Single
// quotes, as in 'self', can stay because the attribute is double-quoted.
std::string escape_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string sha256_source(std::string_view script) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(script.data(), static_cast<qsizetype>(script.size())), QCryptographicHash::Sha256);
  return "'sha256-" + digest.toBase64().toStdString() + "'";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  for (std::string_view script : scan(html).inline_scripts) {
    std::string source = sha256_source(script);
    if (std::find(hashes.begin(), hashes.end(), source) == hashes.end()) hashes.push_back(std::move(source));
  }
  return hashes;
}

std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string>& sources) {
  std::vector<std::string> directives;
  // The bound is inclusive so that an empty last piece, as after a trailing ';', is still a valid
  // substr position; it is then dropped as empty. The last round sets `begin` to size + 1, which
  // ends the loop.
  for (std::size_t begin = 0; begin <= policy.size();) {
    std::size_t end = policy.find(';', begin);
    if (end == npos) end = policy.size();
    if (auto d = trim(policy.substr(begin, end - begin)); !d.empty()) directives.emplace_back(d);
    begin = end + 1;
  }
  auto named = [&](std::string_view name) {
    return std::find_if(directives.begin(), directives.end(),
                        [&](const std::string& d) { return directive_name(d) == name; });
  };
  auto append_new = [&](std::string& directive) {
    // Padding both sides with spaces compares whole source expressions, so one that is merely part
    // of a longer one does not count as present.
    for (const auto& s : sources)
      if ((" " + directive + " ").find(" " + s + " ") == std::string::npos) directive += " " + s;
  };
  if (auto script_src = named("script-src"); script_src != directives.end()) {
    // A source list holding 'none' is left alone: adding a hash beside it would make browsers
    // ignore 'none' and let that script run.
    if (to_lower(*script_src).find("'none'") == std::string::npos) append_new(*script_src);
  } else if (auto default_src = named("default-src"); default_src != directives.end() && !sources.empty()) {
    // Only the name is replaced: "default-src 'self'" yields "script-src 'self'" plus the hashes,
    // while default-src stays for the other resource types. With no hashes to add this branch is
    // not taken, since default-src already covers scripts.
    std::string derived = "script-src" + default_src->substr(std::string_view("default-src").size());
    if (to_lower(derived).find("'none'") == std::string::npos) {
      append_new(derived);
      directives.push_back(std::move(derived));
    }
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

QByteArray with_csp_meta(const QByteArray& html, std::string_view policy,
                         const std::vector<std::pair<std::string, std::string>>& named) {
  const std::string_view text(html.constData(), static_cast<std::size_t>(html.size()));
  const Scan found = scan(text);
  // Zero can only mean that none of the three tags was found, which is the one case where a
  // byte-order mark could end up behind the insertion.
  std::size_t at = found.after_head.value_or(found.after_html.value_or(found.after_doctype.value_or(0)));
  if (at == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;  // keep a byte-order mark first
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                     escape_attribute(policy_with_script_sources(policy, inline_script_hashes(text))) + "\">";
  for (const auto& [name, content] : named)
    meta += "<meta name=\"" + escape_attribute(name) + "\" content=\"" + escape_attribute(content) + "\">";
  // The copy shares its data with `html` until the insert detaches it, so the caller's document is
  // not altered. The insertion adds text outside the script elements, so the hashes taken before
  // it still hold.
  QByteArray out = html;
  out.insert(static_cast<qsizetype>(at), meta.data(), static_cast<qsizetype>(meta.size()));
  return out;
}

}  // namespace dariv
