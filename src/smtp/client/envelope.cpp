#include "smtp/client/envelope.h"

#include <cctype>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace dariv::smtp {
namespace {

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

struct Field {
  std::string name;
  std::string value;  // unfolded
};

// Lines of the header block: up to the first empty line. nullopt when the text has no header.
std::optional<std::vector<Field>> header_fields(std::string_view msg) {
  std::vector<Field> fields;
  std::size_t pos = 0;
  while (pos < msg.size()) {
    auto lf = msg.find('\n', pos);
    std::string_view line = msg.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? msg.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (is_wsp(line.front())) {
      if (fields.empty()) return std::nullopt;
      fields.back().value += line;
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      // Not a field: the header ended without its empty line (a body glued to the header).
      break;
    }
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && is_wsp(name.back())) name.remove_suffix(1);
    fields.push_back({std::string(name), std::string(line.substr(colon + 1))});
  }
  if (fields.empty()) return std::nullopt;
  return fields;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// One entry of an address list: the address text (empty when the entry holds none).
struct Entry {
  std::string address;
  bool angle = false;  // written as <...>
};

// Splits an address list into mailbox entries, opening groups ("name: a, b;") into their members
// and dropping comments. Quoted strings and angle brackets protect ',' ':' ';'.
std::vector<Entry> address_entries(std::string_view v) {
  std::vector<Entry> out;
  std::string current;  // text of the entry outside angle brackets and comments
  std::string angle;    // text inside the angle brackets
  bool has_angle = false;
  auto flush = [&] {
    Entry e;
    if (has_angle) {
      e.address = angle;
      e.angle = true;
    } else {
      e.address = current;
    }
    auto trim = [](std::string& s) {
      std::size_t b = 0, n = s.size();
      while (b < n && (is_wsp(s[b]) || s[b] == '\r' || s[b] == '\n')) ++b;
      while (n > b && (is_wsp(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
      s = s.substr(b, n - b);
    };
    trim(e.address);
    if (!e.address.empty() || has_angle) out.push_back(std::move(e));
    current.clear();
    angle.clear();
    has_angle = false;
  };
  int comment = 0;
  bool quoted = false, in_angle = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    std::string& sink = in_angle ? angle : current;
    if (quoted) {
      sink += c;
      if (c == '\\' && i + 1 < v.size()) sink += v[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (comment > 0) {
      if (c == '\\') ++i;
      else if (c == '(') ++comment;
      else if (c == ')') --comment;
      continue;
    }
    switch (c) {
      case '"': quoted = true; sink += c; break;
      case '(': ++comment; break;
      case '<':
        if (!in_angle) {
          in_angle = true;
          has_angle = true;
          angle.clear();
        } else {
          sink += c;
        }
        break;
      case '>':
        if (in_angle) in_angle = false;
        else sink += c;
        break;
      case ',':
        if (in_angle) sink += c;
        else flush();
        break;
      case ':':
        // Outside brackets a colon opens a group: what stood before it was the group's name.
        if (in_angle) sink += c;
        else if (!has_angle) current.clear();
        else sink += c;
        break;
      case ';':
        if (in_angle) sink += c;
        else flush();
        break;
      default: sink += c;
    }
  }
  flush();
  return out;
}

bool atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 in addresses (SMTPUTF8)
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

Status check_dot_atom(std::string_view s, const char* what) {
  if (s.empty()) return make_error(std::string("empty ") + what);
  if (s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos)
    return make_error(std::string("misplaced '.' in ") + what);
  for (unsigned char c : s)
    if (c != '.' && !atext(c)) return make_error("invalid character " + describe_byte(c) + " in " + what);
  return ok_status();
}

// Text inside angle brackets or a bare address: the last part of an obsolete route is the address.
std::string_view strip_route(std::string_view a) {
  if (!a.empty() && a.front() == '@') {
    auto colon = a.find(':');
    if (colon != std::string_view::npos) return a.substr(colon + 1);
  }
  return a;
}

}  // namespace

Status check_address(std::string_view a) {
  a = strip_route(a);
  if (a.empty()) return make_error("empty address");
  std::size_t at;
  if (a.front() == '"') {
    std::size_t i = 1;
    for (; i < a.size() && a[i] != '"'; ++i) {
      if (a[i] == '\\') ++i;
      else if (a[i] == '\r' || a[i] == '\n') return make_error("line break in quoted local part");
    }
    if (i >= a.size()) return make_error("unterminated quoted local part");
    at = i + 1;
    if (at >= a.size() || a[at] != '@') return make_error("missing '@'");
  } else {
    at = a.rfind('@');
    if (at == std::string_view::npos) return make_error("missing '@'");
    if (auto ok = check_dot_atom(a.substr(0, at), "local part"); !ok) return ok;
  }
  std::string_view domain = a.substr(at + 1);
  if (!domain.empty() && domain.front() == '[') {
    if (domain.back() != ']' || domain.size() < 3) return make_error("invalid domain literal");
    for (unsigned char c : domain.substr(1, domain.size() - 2))
      if (c <= 0x20 || c == '[' || c == ']' || c == '\\' || c == 0x7f)
        return make_error("invalid character " + describe_byte(c) + " in domain literal");
    return ok_status();
  }
  return check_dot_atom(domain, "domain");
}

Result<Envelope> extract_envelope(std::string_view message) {
  auto fields = header_fields(message);
  if (!fields) return make_error("Failed to parse email for envelope extraction");
  Envelope env;
  const Field* from = nullptr;
  for (const auto& f : *fields)
    if (iequals(f.name, "From")) {
      from = &f;
      break;
    }
  if (!from) return make_error("No From address found in email");
  auto from_entries = address_entries(from->value);
  if (from_entries.empty() || from_entries.front().address.empty())
    return make_error("No From address found in email");
  std::string from_text(strip_route(from_entries.front().address));
  if (auto ok = check_address(from_text); !ok)
    return make_error("Invalid From address '" + from_text + "': " + ok.error());
  env.from = from_text;

  for (const char* name : {"To", "Cc", "Bcc"}) {
    for (const auto& f : *fields) {
      if (!iequals(f.name, name)) continue;
      for (const auto& e : address_entries(f.value)) {
        std::string a(strip_route(e.address));
        // A recipient that cannot be addressed must not vanish silently from a send.
        if (auto ok = check_address(a); !ok)
          return make_error("Invalid recipient address '" + a + "': " + ok.error());
        env.to.push_back(std::move(a));
      }
    }
  }
  if (env.to.empty()) return make_error("No recipients found in email");
  return env;
}

std::string strip_bcc(std::string msg) {
  // Kept header lines are moved up over dropped ones inside the message's own buffer; the body
  // then moves once, and only when something was dropped.
  std::size_t pos = 0, kept = 0;
  bool dropping = false;
  while (pos < msg.size()) {
    auto lf = msg.find('\n', pos);
    std::size_t end = lf == std::string::npos ? msg.size() : lf + 1;
    std::string_view line(msg.data() + pos, end - pos);
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (bare.empty()) break;  // end of the header: the body goes out untouched
    if (!is_wsp(line.front())) {
      auto colon = bare.find(':');
      std::string_view name = colon == std::string_view::npos ? std::string_view() : bare.substr(0, colon);
      while (!name.empty() && is_wsp(name.back())) name.remove_suffix(1);
      dropping = iequals(name, "Bcc");
    }
    if (!dropping) {
      if (kept != pos) std::memmove(msg.data() + kept, line.data(), line.size());
      kept += line.size();
    }
    pos = end;
  }
  if (kept != pos) msg.erase(kept, pos - kept);
  return msg;
}

bool DotStuffer::next(std::string& out, std::size_t size) {
  out.clear();
  if (finished_) return false;
  while (!rest_.empty() && out.size() < size) {
    if (line_start_) {
      if (rest_.front() == '.') out += '.';
      line_start_ = false;
    }
    std::size_t lf = rest_.find('\n');
    std::size_t end = lf == std::string_view::npos ? rest_.size() : lf;
    std::size_t take = std::min(end, size > out.size() ? size - out.size() : 0);
    out.append(rest_.data(), take);
    if (take > 0) after_cr_ = rest_[take - 1] == '\r';
    if (take < end || lf == std::string_view::npos) {
      rest_.remove_prefix(take);
      continue;
    }
    // SMTP lines end with CR LF; a bare LF would let a server see a line break we never sent
    // (and some servers refuse it outright).
    if (!after_cr_) out += '\r';
    out += '\n';
    rest_.remove_prefix(end + 1);
    line_start_ = true;
    after_cr_ = false;
  }
  if (rest_.empty()) {
    if (!line_start_) out += "\r\n";
    out += ".\r\n";
    finished_ = true;
  }
  return true;
}

std::string dot_stuff(std::string_view msg) {
  std::string out;
  out.reserve(msg.size() + msg.size() / 64 + 8);
  DotStuffer(msg).next(out, std::string::npos);
  return out;
}

bool has_non_ascii(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return true;
  return false;
}

}  // namespace dariv::smtp
