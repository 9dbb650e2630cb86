// A hand-written recursive-descent parser for the responses an IMAP client reads (RFC 3501 with the
// CONDSTORE, UIDPLUS and METADATA response codes). Running out of bytes anywhere is "incomplete";
// a literal whose bytes have not all arrived reports how many more it needs at least, so the stream
// can size its buffer once and skip pointless re-parses while a large message arrives.
//
// Server quirks that real servers send are tolerated where the reading stays unambiguous, and only
// where the strict grammar would have refused the line, so a well-formed response always means what
// the grammar says: Gmail's "]" in keywords, attributes run together in a LIST, STATUS mailbox names
// with blanks, MODSEQ (-1), FETCH items in an extra pair of parentheses, a body section without a
// value, and a response code without a status word.
#include "parse/response.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvane::parse {
namespace {

struct NeedMore {
  std::size_t bytes;
};
struct Reject {
  std::size_t offset;
  const char* reason;
};

constexpr int kMaxDepth = 64;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool is_ctl(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// atom-char of RFC 3501 without "]" (resp-specials), which ends a response code.
bool is_atom_char(unsigned char c) {
  if (is_ctl(c) || c >= 0x80) return c >= 0x80;  // 8-bit bytes show up in the wild; keep them
  switch (c) {
    case '(': case ')': case '{': case ' ': case '%': case '*': case '"': case '\\': case ']':
      return false;
    default:
      return true;
  }
}

// Flags and LIST attributes: "\Seen", "\*", keywords. Gmail sends keywords holding an unquoted "]",
// which is not an atom character; accepting it inside a parenthesised list is unambiguous.
bool is_flag_char(unsigned char c) {
  return is_atom_char(c) || c == '\\' || c == '*' || c == ']' || c == '%';
}

bool is_astring_char(unsigned char c) { return is_atom_char(c) || c == ']'; }

bool is_tag_char(unsigned char c) { return is_astring_char(c) && c != '+'; }

class Parser {
 public:
  Parser(char* base, std::size_t size) : base_(base), size_(size) {}

  Response parse() {
    Response r;
    char c = peek();
    if (c == '+') {
      ++pos_;
      r.kind = Kind::Continuation;
      if (peek() == ' ') ++pos_;
      std::string_view text = line_text();
      if (!text.empty()) r.text = text;
      crlf();
    } else if (c == '*') {
      ++pos_;
      sp();
      untagged(r);
    } else {
      r.kind = Kind::Tagged;
      r.tag = take_while(is_tag_char);
      if (r.tag.empty()) reject("tag expected");
      sp();
      std::string_view word = take_while(is_atom_char);
      if (!status_word(word, r.status)) reject("status expected");
      resp_text(r);
    }
    return r;
  }

  std::size_t pos() const { return pos_; }
  const std::vector<std::pair<std::size_t, std::size_t>>& escaped() const { return escaped_; }

 private:
  char* base_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> escaped_;  // quoted strings holding escapes

  [[noreturn]] void reject(const char* reason) { throw Reject{pos_, reason}; }

  char peek() {
    if (pos_ >= size_) throw NeedMore{0};
    return base_[pos_];
  }

  void expect(char c, const char* reason) {
    if (peek() != c) reject(reason);
    ++pos_;
  }

  void sp() { expect(' ', "space expected"); }

  // One blank or more: some servers pad between FETCH items and their values.
  void blanks() {
    sp();
    while (peek() == ' ') ++pos_;
  }

  void crlf() {
    expect('\r', "CR LF expected");
    expect('\n', "CR LF expected");
  }

  // Some servers pad the end of a line with blanks; they carry no meaning.
  void trailing_blanks_crlf() {
    while (peek() == ' ') ++pos_;
    crlf();
  }

  template <typename Pred>
  std::string_view take_while(Pred pred) {
    std::size_t start = pos_;
    while (pred(static_cast<unsigned char>(peek()))) ++pos_;
    return {base_ + start, pos_ - start};
  }

  std::string_view line_text() {
    std::size_t start = pos_;
    while (true) {
      char c = peek();
      if (c == '\r' || c == '\n') break;
      ++pos_;
    }
    return {base_ + start, pos_ - start};
  }

  std::uint64_t number(std::uint64_t max) {
    if (!is_digit(peek())) reject("number expected");
    std::uint64_t v = 0;
    while (is_digit(peek())) {
      unsigned d = static_cast<unsigned>(base_[pos_] - '0');
      if (v > (max - d) / 10) reject("number out of range");
      v = v * 10 + d;
      ++pos_;
    }
    return v;
  }
  std::uint32_t number32() { return static_cast<std::uint32_t>(number(UINT32_MAX)); }
  std::uint64_t number64() { return number(UINT64_MAX); }

  static bool status_word(std::string_view w, Status& s) {
    if (iequals(w, "OK")) s = Status::Ok;
    else if (iequals(w, "NO")) s = Status::No;
    else if (iequals(w, "BAD")) s = Status::Bad;
    else if (iequals(w, "PREAUTH")) s = Status::PreAuth;
    else if (iequals(w, "BYE")) s = Status::Bye;
    else return false;
    return true;
  }

  std::string_view quoted() {
    expect('"', "quoted string expected");
    std::size_t start = pos_;
    bool escapes = false;
    while (true) {
      char c = peek();
      if (c == '"') break;
      if (c == '\r' || c == '\n') reject("line break inside quoted string");
      if (c == '\\') {
        ++pos_;
        char e = peek();
        if (e != '\\' && e != '"') reject("invalid escape in quoted string");
        escapes = true;
      }
      ++pos_;
    }
    std::size_t len = pos_ - start;
    ++pos_;
    if (escapes) escaped_.emplace_back(start, len);
    return {base_ + start, len};
  }

  std::string_view literal() {
    if (peek() == '~') ++pos_;  // literal8 of BINARY
    expect('{', "literal expected");
    std::uint64_t n = number(UINT32_MAX);
    if (peek() == '+') ++pos_;
    expect('}', "} expected");
    crlf();
    std::size_t have = size_ - pos_;
    // The literal and at least the CR LF that ends its line must still come.
    if (have < n) throw NeedMore{static_cast<std::size_t>(n - have) + 2};
    std::string_view v(base_ + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return v;
  }

  std::string_view string() {
    char c = peek();
    if (c == '"') return quoted();
    if (c == '{' || c == '~') return literal();
    reject("string expected");
  }

  std::string_view astring() {
    char c = peek();
    if (c == '"' || c == '{') return string();
    std::string_view a = take_while(is_astring_char);
    if (a.empty()) reject("astring expected");
    return a;
  }

  std::optional<std::string_view> nstring() {
    char c = peek();
    if (c == '"' || c == '{' || c == '~') return string();
    std::string_view a = take_while(is_atom_char);
    if (!iequals(a, "NIL")) reject("NIL or string expected");
    return std::nullopt;
  }

  // `split_at_backslash`: LIST attributes run together ("\Sent\HasNoChildren") from some servers.
  // A flag holds a backslash only as its first character, so a later one can only start the next.
  void flag_list(std::vector<std::string_view>& out, bool split_at_backslash = false) {
    expect('(', "( expected");
    while (true) {
      while (peek() == ' ') ++pos_;
      if (peek() == ')') {
        ++pos_;
        return;
      }
      std::size_t start = pos_;
      while (true) {
        unsigned char c = static_cast<unsigned char>(peek());
        if (!is_flag_char(c)) break;
        ++pos_;
      }
      if (pos_ == start) reject("flag expected");
      // Cut apart after the word is read, so the FETCH FLAGS of every message pay nothing for it.
      if (split_at_backslash) {
        for (std::size_t i = start + 1; i < pos_; ++i) {
          if (base_[i] != '\\') continue;
          out.emplace_back(base_ + start, i - start);
          start = i;
        }
      }
      out.emplace_back(base_ + start, pos_ - start);
    }
  }

  // Skips one value of any shape: a parenthesised list (nested), a string or an atom-like word.
  void skip_value() {
    char c = peek();
    if (c == '(') {
      if (++depth_ > kMaxDepth) reject("nesting too deep");
      ++pos_;
      while (true) {
        while (peek() == ' ') ++pos_;
        if (peek() == ')') break;
        skip_value();
      }
      ++pos_;
      --depth_;
    } else if (c == '"' || c == '{' || c == '~') {
      string();
    } else {
      std::size_t start = pos_;
      while (true) {
        char d = peek();
        if (d == ' ' || d == '(' || d == ')' || d == '\r' || d == '\n' || d == '"') break;
        if (d == '[') {  // e.g. BODY[1]<0>: skip the section as part of the word
          skip_section();
          continue;
        }
        ++pos_;
      }
      if (pos_ == start) reject("value expected");
    }
  }

  // "[" ... "]", where the section text may hold a parenthesised header list and quoted names.
  std::string_view skip_section() {
    expect('[', "[ expected");
    std::size_t start = pos_;
    while (true) {
      char c = peek();
      if (c == ']') break;
      if (c == '\r' || c == '\n') reject("unterminated section");
      if (c == '"') {
        quoted();
        continue;
      }
      ++pos_;
    }
    std::string_view s(base_ + start, pos_ - start);
    ++pos_;
    return s;
  }

  // The rest of a response we do not decode; a line may end in a literal, which continues it.
  void skip_rest() {
    while (true) {
      std::size_t start = pos_;
      line_text();
      std::size_t end = pos_;
      if (end > start && base_[end - 1] == '}') {
        std::size_t open = end - 1;
        while (open > start && base_[open] != '{') --open;
        if (base_[open] == '{' && open + 1 < end - 1) {
          pos_ = open;
          if (open > start && base_[open - 1] == '~') --pos_;
          bool digits = true;
          for (std::size_t i = open + 1; i < end - 1; ++i)
            if (!is_digit(base_[i]) && !(base_[i] == '+' && i == end - 2)) digits = false;
          if (digits) {
            literal();
            continue;
          }
          pos_ = end;
        }
      }
      crlf();
      return;
    }
  }

  void resp_text(Response& r) {
    if (peek() == '\r') {
      crlf();
      return;
    }
    sp();
    code_and_text(r);
  }

  // An optional "[code]", the text, CR LF. `code_required`: the line has nothing else to make it a
  // status response, so a "[" that opens no code leaves it unreadable.
  void code_and_text(Response& r, bool code_required = false) {
    if (peek() == '[') {
      std::size_t saved = pos_;
      ++pos_;
      try {
        r.code = code();
        expect(']', "] expected");
      } catch (const Reject&) {
        // Servers invent codes of their own shapes (Exchange among them); keep the bracketed text
        // as an unknown code, or as plain text when it never closes on this line.
        pos_ = saved;
        r.code = lenient_code();
        if (!r.code && code_required) reject("keyword expected");
      }
      if (peek() == ' ') ++pos_;
    }
    std::string_view text = line_text();
    if (!text.empty()) r.text = text;
    crlf();
  }

  std::optional<ResponseCode> lenient_code() {
    std::size_t start = pos_ + 1;
    std::size_t i = start;
    while (i < size_ && base_[i] != ']' && base_[i] != '\r' && base_[i] != '\n') ++i;
    if (i >= size_) throw NeedMore{0};
    if (base_[i] != ']') return std::nullopt;  // "[" belongs to the text
    ResponseCode c;
    c.kind = CodeKind::Other;
    std::size_t j = start;
    while (j < i && base_[j] != ' ') ++j;
    c.atom = {base_ + start, j - start};
    if (j < i) c.text = std::string_view(base_ + j + 1, i - j - 1);
    pos_ = i + 1;
    return c;
  }

  std::string_view uid_set() {
    std::string_view s = take_while([](unsigned char c) { return is_digit(c) || c == ':' || c == ',' || c == '*'; });
    if (s.empty()) reject("uid set expected");
    return s;
  }

  ResponseCode code() {
    ResponseCode c;
    std::string_view name = take_while(is_atom_char);
    if (name.empty()) reject("response code expected");
    auto simple = [&](CodeKind k) { c.kind = k; };
    if (iequals(name, "ALERT")) simple(CodeKind::Alert);
    else if (iequals(name, "PARSE")) simple(CodeKind::Parse);
    else if (iequals(name, "READ-ONLY")) simple(CodeKind::ReadOnly);
    else if (iequals(name, "READ-WRITE")) simple(CodeKind::ReadWrite);
    else if (iequals(name, "TRYCREATE")) simple(CodeKind::TryCreate);
    else if (iequals(name, "UIDNOTSTICKY")) simple(CodeKind::UidNotSticky);
    else if (iequals(name, "UIDNEXT") || iequals(name, "UIDVALIDITY") || iequals(name, "UNSEEN")) {
      c.kind = iequals(name, "UIDNEXT") ? CodeKind::UidNext
             : iequals(name, "UNSEEN")  ? CodeKind::Unseen
                                        : CodeKind::UidValidity;
      sp();
      c.number = number32();
    } else if (iequals(name, "HIGHESTMODSEQ")) {
      c.kind = CodeKind::HighestModSeq;
      sp();
      c.number = number64();
    } else if (iequals(name, "PERMANENTFLAGS")) {
      c.kind = CodeKind::PermanentFlags;
      sp();
      flag_list(c.list);
    } else if (iequals(name, "CAPABILITY")) {
      c.kind = CodeKind::Capabilities;
      while (peek() == ' ') {
        ++pos_;
        std::string_view cap = take_while(is_atom_char);
        if (cap.empty()) reject("capability expected");
        c.list.push_back(cap);
      }
    } else if (iequals(name, "BADCHARSET")) {
      c.kind = CodeKind::BadCharset;
      if (peek() == ' ') {
        ++pos_;
        expect('(', "( expected");
        while (true) {
          while (peek() == ' ') ++pos_;
          if (peek() == ')') break;
          c.list.push_back(astring());
        }
        ++pos_;
      }
    } else if (iequals(name, "APPENDUID")) {
      c.kind = CodeKind::AppendUid;
      sp();
      c.number = number32();
      sp();
      c.set1 = uid_set();
    } else if (iequals(name, "COPYUID")) {
      c.kind = CodeKind::CopyUid;
      sp();
      c.number = number32();
      sp();
      c.set1 = uid_set();
      sp();
      c.set2 = uid_set();
    } else if (iequals(name, "METADATA")) {
      sp();
      std::string_view what = take_while(is_atom_char);
      if (iequals(what, "LONGENTRIES") || iequals(what, "MAXSIZE")) {
        c.kind = iequals(what, "MAXSIZE") ? CodeKind::MetadataMaxSize : CodeKind::MetadataLongEntries;
        sp();
        c.number = number64();
      } else if (iequals(what, "TOOMANY")) {
        c.kind = CodeKind::MetadataTooMany;
      } else if (iequals(what, "NOPRIVATE")) {
        c.kind = CodeKind::MetadataNoPrivate;
      } else {
        reject("unknown METADATA code");
      }
    } else {
      c.kind = CodeKind::Other;
      c.atom = name;
      if (peek() == ' ') {
        ++pos_;
        std::size_t start = pos_;
        while (true) {
          char ch = peek();
          if (ch == ']') break;
          if (ch == '\r' || ch == '\n') reject("] expected");
          ++pos_;
        }
        c.text = std::string_view(base_ + start, pos_ - start);
      }
    }
    return c;
  }

  void untagged(Response& r) {
    if (is_digit(peek())) {
      r.number = number32();
      sp();
      std::string_view word = take_while(is_atom_char);
      if (iequals(word, "EXISTS")) r.kind = Kind::Exists;
      else if (iequals(word, "RECENT")) r.kind = Kind::Recent;
      else if (iequals(word, "EXPUNGE")) r.kind = Kind::Expunge;
      else if (iequals(word, "FETCH")) {
        r.kind = Kind::Fetch;
        sp();
        fetch_list(r.fetch);
      } else {
        if (word.empty()) reject("keyword expected");
        r.kind = Kind::Other;
        r.name = word;
        skip_rest();
        return;
      }
      trailing_blanks_crlf();
      return;
    }
    if (peek() == '[') {
      // "* [COPYUID …]" without its OK, from a server answering MOVE: read as the OK it stands for,
      // so that the UID mapping reaches its reader. A "[" that opens no code on this line leaves
      // the line what it was before, a response of an unknown kind.
      std::size_t saved = pos_;
      std::size_t escapes = escaped_.size();
      try {
        r.kind = Kind::UntaggedStatus;
        r.status = Status::Ok;
        code_and_text(r, /*code_required=*/true);
        return;
      } catch (const Reject&) {
        pos_ = saved;
        escaped_.resize(escapes);
        r = Response{};
      }
    }
    std::string_view word = take_while(is_atom_char);
    if (word.empty()) reject("keyword expected");
    if (status_word(word, r.status)) {
      r.kind = Kind::UntaggedStatus;
      resp_text(r);
    } else if (iequals(word, "FLAGS")) {
      r.kind = Kind::Flags;
      sp();
      flag_list(r.flags);
      trailing_blanks_crlf();
    } else if (iequals(word, "LIST")) {
      r.kind = Kind::List;
      list(r);
    } else if (iequals(word, "SEARCH")) {
      r.kind = Kind::Search;
      search(r);
    } else if (iequals(word, "STATUS")) {
      r.kind = Kind::MailboxStatus;
      mailbox_status(r);
    } else if (iequals(word, "VANISHED")) {
      r.kind = Kind::Vanished;
      vanished(r);
    } else {
      r.kind = Kind::Other;
      r.name = word;
      skip_rest();
    }
  }

  void list(Response& r) {
    sp();
    flag_list(r.list_attributes, /*split_at_backslash=*/true);
    sp();
    if (peek() == '"') {
      r.delimiter = quoted();
    } else {
      std::string_view nil = take_while(is_atom_char);
      if (!iequals(nil, "NIL")) reject("delimiter expected");
    }
    sp();
    r.mailbox = astring();
    // LIST-EXTENDED data after the name is not needed.
    while (peek() == ' ') {
      ++pos_;
      if (peek() == '\r') break;
      skip_value();
    }
    crlf();
  }

  void search(Response& r) {
    while (true) {
      char c = peek();
      if (c == ' ') {
        ++pos_;
        continue;
      }
      if (c == '\r') break;
      if (is_digit(c)) {
        r.search.push_back(number32());
      } else if (c == '(') {
        ++pos_;
        std::string_view word = take_while(is_atom_char);
        if (!iequals(word, "MODSEQ")) reject("MODSEQ expected");
        sp();
        r.search_modseq = number64();
        expect(')', ") expected");
      } else {
        reject("number expected");
      }
    }
    crlf();
  }

  void vanished(Response& r) {
    sp();
    if (peek() == '(') {
      ++pos_;
      std::string_view word = take_while(is_atom_char);
      if (!iequals(word, "EARLIER")) reject("EARLIER expected");
      expect(')', ") expected");
      sp();
      r.vanished_earlier = true;
    }
    std::size_t start = pos_;
    // Digits, ranges and commas only: "*" has no place in a set of UIDs that are gone.
    while (is_digit(peek()) || peek() == ':' || peek() == ',') ++pos_;
    if (pos_ == start) reject("UID set expected");
    r.uid_set = std::string_view(base_ + start, pos_ - start);
    trailing_blanks_crlf();
  }

  void mailbox_status(Response& r) {
    sp();
    std::size_t name_start = pos_;
    std::size_t escapes = escaped_.size();
    try {
      r.mailbox = astring();
      sp();
      status_attributes(r);
    } catch (const Reject&) {
      // GNU Mailutils and some hosted servers send a name holding blanks or quotes bare:
      // "* STATUS Sent Items (UIDNEXT 1)". Only a line the grammar refuses is read that way.
      pos_ = name_start;
      escaped_.resize(escapes);
      if (!bare_mailbox_status(r, name_start)) throw;
    }
  }

  // The name runs from `name_start` to the " (" that opens the attribute list: the last one of the
  // line, or an earlier one when an attribute's value is itself a list ("MAILBOXID (…)"). A few
  // tries from the end are enough for any real line and keep a hostile one from costing a scan per
  // parenthesis.
  bool bare_mailbox_status(Response& r, std::size_t name_start) {
    constexpr int kTries = 8;
    std::size_t end = name_start;
    while (end < size_ && base_[end] != '\r' && base_[end] != '\n') ++end;
    if (end >= size_) throw NeedMore{0};
    std::size_t at = end;
    for (int tries = 0; tries < kTries; ++tries) {
      // At least one byte of name before the blank.
      while (at > name_start + 2 && !(base_[at - 1] == '(' && base_[at - 2] == ' ')) --at;
      if (at <= name_start + 2) return false;
      std::size_t open = at - 1;
      pos_ = open;
      r.status_attrs.clear();
      try {
        status_attributes(r);
        r.mailbox = std::string_view(base_ + name_start, open - 1 - name_start);
        return true;
      } catch (const Reject&) {
        at = open - 1;
      }
    }
    return false;
  }

  static StatusAttrKind status_attr_kind(std::string_view name) {
    if (iequals(name, "MESSAGES")) return StatusAttrKind::Messages;
    if (iequals(name, "RECENT")) return StatusAttrKind::Recent;
    if (iequals(name, "UIDNEXT")) return StatusAttrKind::UidNext;
    if (iequals(name, "UIDVALIDITY")) return StatusAttrKind::UidValidity;
    if (iequals(name, "UNSEEN")) return StatusAttrKind::Unseen;
    if (iequals(name, "HIGHESTMODSEQ")) return StatusAttrKind::HighestModSeq;
    return StatusAttrKind::Other;
  }

  // "(" attributes ")" to the end of the line. A value that is not a number (MAILBOXID (…) of
  // RFC 8474, APPENDLIMIT NIL of RFC 7889) carries nothing we read; it is passed over so that the
  // attributes around it still count.
  void status_attributes(Response& r) {
    expect('(', "( expected");
    while (true) {
      while (peek() == ' ') ++pos_;
      if (peek() == ')') break;
      StatusAttr a;
      a.name = take_while(is_atom_char);
      if (a.name.empty()) reject("status attribute expected");
      sp();
      a.kind = status_attr_kind(a.name);
      if (!is_digit(peek())) {
        skip_value();
        continue;
      }
      if (a.kind == StatusAttrKind::Other) {
        // An attribute we do not know has no range of ours to hold it to.
        std::optional<std::uint64_t> v = any_number();
        if (!v) continue;
        a.value = *v;
      } else {
        a.value = number64();
      }
      r.status_attrs.push_back(a);
    }
    ++pos_;
    trailing_blanks_crlf();
  }

  // The digits at `pos_`, all of them; absent when they do not fit 64 bits.
  std::optional<std::uint64_t> any_number() {
    std::uint64_t v = 0;
    bool fits = true;
    while (is_digit(peek())) {
      unsigned d = static_cast<unsigned>(base_[pos_] - '0');
      if (v > (UINT64_MAX - d) / 10) fits = false;
      if (fits) v = v * 10 + d;
      ++pos_;
    }
    if (!fits) return std::nullopt;
    return v;
  }

  static bool is_item_char(unsigned char c) {
    return is_atom_char(c) && c != '[' && c != '<';
  }

  // One enterprise server wraps some items in a pair of parentheses of their own, "(UID 1
  // (ENVELOPE (…)) BODYSTRUCTURE (…))"; such a group's items count as if they stood unwrapped.
  // Groups do not nest.
  void fetch_list(std::vector<FetchAttr>& out) {
    expect('(', "( expected");
    out.reserve(6);
    bool in_group = false;
    while (true) {
      while (peek() == ' ') ++pos_;
      char c = peek();
      if (c == ')') {
        ++pos_;
        if (!in_group) return;
        in_group = false;
      } else if (c == '(' && !in_group) {
        ++pos_;
        in_group = true;
        continue;
      } else {
        fetch_item(out.emplace_back());
      }
      c = peek();
      if (c != ' ' && c != ')') reject("space or ) expected");
    }
  }

  void fetch_item(FetchAttr& a) {
    a.name = take_while(is_item_char);
    if (a.name.empty()) reject("fetch item expected");
    std::string_view n = a.name;
    if (iequals(n, "UID")) {
      a.kind = FetchAttrKind::Uid;
      blanks();
      a.number = number32();
    } else if (iequals(n, "FLAGS")) {
      a.kind = FetchAttrKind::Flags;
      blanks();
      flag_list(a.flags);
    } else if (iequals(n, "INTERNALDATE")) {
      a.kind = FetchAttrKind::InternalDate;
      blanks();
      a.data = nstring();
    } else if (iequals(n, "RFC822.SIZE")) {
      a.kind = FetchAttrKind::Rfc822Size;
      blanks();
      a.number = number64();
    } else if (iequals(n, "MODSEQ")) {
      a.kind = FetchAttrKind::ModSeq;
      blanks();
      expect('(', "( expected");
      if (peek() == '-') {
        // A hosted server's word for a message without a mod-sequence. It is no value to compare
        // with, so the item is kept as one we do not read.
        ++pos_;
        if (number64() != 1) reject("number expected");
        a.kind = FetchAttrKind::Other;
      } else {
        a.number = number64();
      }
      expect(')', ") expected");
    } else if (iequals(n, "RFC822") || iequals(n, "RFC822.HEADER") || iequals(n, "RFC822.TEXT")) {
      a.kind = iequals(n, "RFC822")        ? FetchAttrKind::Rfc822
               : iequals(n, "RFC822.HEADER") ? FetchAttrKind::Rfc822Header
                                             : FetchAttrKind::Rfc822Text;
      blanks();
      a.data = nstring();
    } else if (iequals(n, "ENVELOPE")) {
      a.kind = FetchAttrKind::Envelope;
      blanks();
      skip_value();
    } else if (iequals(n, "BODYSTRUCTURE") || (iequals(n, "BODY") && peek() != '[')) {
      a.kind = FetchAttrKind::BodyStructure;
      blanks();
      skip_value();
    } else {
      bool body = iequals(n, "BODY") || iequals(n, "BODY.PEEK");
      a.kind = body ? FetchAttrKind::BodySection : FetchAttrKind::Other;
      if (peek() == '[') a.section = skip_section();
      else if (body) reject("[ expected");
      if (peek() == '<') {
        ++pos_;
        a.origin = number32();
        // "<0.65536>": a partial answer that also states its length.
        if (peek() == '.') {
          ++pos_;
          number32();
        }
        expect('>', "> expected");
      }
      blanks();
      if (body) {
        // One server answers an empty part with nothing before the list closes: NIL.
        if (peek() != ')') a.data = nstring();
      } else {
        skip_value();
      }
    }
  }
};

// Removes the backslash escapes of a quoted string in place; the text can only get shorter.
void unescape(char* base, const std::vector<std::pair<std::size_t, std::size_t>>& escaped,
              std::string_view& v) {
  for (const auto& [start, len] : escaped) {
    if (v.data() == base + start && v.size() == len) {
      char* p = base + start;
      std::size_t w = 0;
      for (std::size_t i = 0; i < len; ++i) {
        if (p[i] == '\\' && i + 1 < len) ++i;
        p[w++] = p[i];
      }
      v = std::string_view(p, w);
      return;
    }
  }
}

}  // namespace

ParseOutcome parse_response(char* input, std::size_t size) {
  ParseOutcome out;
  // Nothing can complete before the first line break; saves a doomed parse after each short read.
  if (size == 0 || std::memchr(input, '\n', size) == nullptr) {
    out.state = ParseOutcome::State::Incomplete;
    return out;
  }
  Parser p(input, size);
  try {
    out.response = p.parse();
  } catch (const NeedMore& n) {
    out.state = ParseOutcome::State::Incomplete;
    out.needed = n.bytes;
    return out;
  } catch (const Reject& r) {
    out.state = ParseOutcome::State::Failed;
    out.error = ParseError{r.offset, r.reason};
    return out;
  }
  out.state = ParseOutcome::State::Complete;
  out.consumed = p.pos();
  if (!p.escaped().empty()) {
    Response& r = out.response;
    unescape(input, p.escaped(), r.mailbox);
    if (r.delimiter) unescape(input, p.escaped(), *r.delimiter);
    for (auto& a : r.fetch)
      if (a.data) unescape(input, p.escaped(), *a.data);
    if (r.code)
      for (auto& s : r.code->list) unescape(input, p.escaped(), s);
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = len > 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
    if (valid && len == 2 && c < 0xC2) valid = false;
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (len > 1) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (is_ctl(c)) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string render_parse_error(const ParseError& error) {
  return "ParseError { offset: " + std::to_string(error.offset) + ", reason: " +
         debug_quote(error.reason) + " }";
}

namespace {
std::string quoted_list(const std::vector<std::string_view>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(items[i]);
  }
  return out + "]";
}
}  // namespace

std::string render_code(const ResponseCode& c) {
  auto num = [&](const char* name) { return std::string(name) + "(" + std::to_string(c.number) + ")"; };
  switch (c.kind) {
    case CodeKind::Alert: return "Alert";
    case CodeKind::BadCharset: return "BadCharset(" + quoted_list(c.list) + ")";
    case CodeKind::Capabilities: return "Capabilities(" + quoted_list(c.list) + ")";
    case CodeKind::HighestModSeq: return num("HighestModSeq");
    case CodeKind::Parse: return "Parse";
    case CodeKind::PermanentFlags: return "PermanentFlags(" + quoted_list(c.list) + ")";
    case CodeKind::ReadOnly: return "ReadOnly";
    case CodeKind::ReadWrite: return "ReadWrite";
    case CodeKind::TryCreate: return "TryCreate";
    case CodeKind::UidNext: return num("UidNext");
    case CodeKind::UidValidity: return num("UidValidity");
    case CodeKind::Unseen: return num("Unseen");
    case CodeKind::AppendUid:
      return "AppendUid(" + std::to_string(c.number) + ", " + debug_quote(c.set1) + ")";
    case CodeKind::CopyUid:
      return "CopyUid(" + std::to_string(c.number) + ", " + debug_quote(c.set1) + ", " +
             debug_quote(c.set2) + ")";
    case CodeKind::UidNotSticky: return "UidNotSticky";
    case CodeKind::MetadataLongEntries: return num("MetadataLongEntries");
    case CodeKind::MetadataMaxSize: return num("MetadataMaxSize");
    case CodeKind::MetadataTooMany: return "MetadataTooMany";
    case CodeKind::MetadataNoPrivate: return "MetadataNoPrivate";
    case CodeKind::Other:
      return "Other(" + debug_quote(c.atom) + ", " +
             (c.text ? "Some(" + debug_quote(*c.text) + ")" : std::string("None")) + ")";
  }
  return "Other";
}

namespace {
const char* status_name(Status s) {
  switch (s) {
    case Status::Ok: return "Ok";
    case Status::No: return "No";
    case Status::Bad: return "Bad";
    case Status::PreAuth: return "PreAuth";
    case Status::Bye: return "Bye";
  }
  return "?";
}

std::string opt(const std::optional<std::string_view>& v) {
  return v ? "Some(" + debug_quote(*v) + ")" : "None";
}
}  // namespace

std::string describe(const Response& r) {
  std::string out;
  auto status_part = [&] {
    out += std::string(status_name(r.status)) + " code=" +
           (r.code ? "Some(" + render_code(*r.code) + ")" : std::string("None")) + " text=" + opt(r.text);
  };
  switch (r.kind) {
    case Kind::Tagged:
      out = "tagged " + debug_quote(r.tag) + " ";
      status_part();
      break;
    case Kind::UntaggedStatus:
      out = "untagged ";
      status_part();
      break;
    case Kind::Continuation: out = "continuation " + opt(r.text); break;
    case Kind::Expunge: out = "expunge " + std::to_string(r.number); break;
    case Kind::Exists: out = "exists " + std::to_string(r.number); break;
    case Kind::Recent: out = "recent " + std::to_string(r.number); break;
    case Kind::Flags: out = "flags " + quoted_list(r.flags); break;
    case Kind::List:
      out = "list " + quoted_list(r.list_attributes) + " " + opt(r.delimiter) + " " + debug_quote(r.mailbox);
      break;
    case Kind::Search: {
      out = "search [";
      for (std::size_t i = 0; i < r.search.size(); ++i) out += (i ? "," : "") + std::to_string(r.search[i]);
      out += "]";
      if (r.search_modseq) out += " modseq " + std::to_string(*r.search_modseq);
      break;
    }
    case Kind::MailboxStatus: {
      out = "status " + debug_quote(r.mailbox) + " [";
      for (std::size_t i = 0; i < r.status_attrs.size(); ++i)
        out += (i ? ", " : "") + std::string(r.status_attrs[i].name) + "=" + std::to_string(r.status_attrs[i].value);
      out += "]";
      break;
    }
    case Kind::Vanished:
      out = std::string("vanished ") + (r.vanished_earlier ? "earlier " : "") + std::string(r.uid_set);
      break;
    case Kind::Other: out = "other " + std::string(r.name); break;
    case Kind::Fetch: {
      out = "fetch " + std::to_string(r.number) + " (";
      bool first = true;
      for (const auto& a : r.fetch) {
        out += first ? "" : ", ";
        first = false;
        switch (a.kind) {
          case FetchAttrKind::Uid: out += "UID " + std::to_string(a.number); break;
          case FetchAttrKind::Rfc822Size: out += "RFC822.SIZE " + std::to_string(a.number); break;
          case FetchAttrKind::ModSeq: out += "MODSEQ " + std::to_string(a.number); break;
          case FetchAttrKind::Flags: out += "FLAGS " + quoted_list(a.flags); break;
          case FetchAttrKind::InternalDate: out += "INTERNALDATE " + opt(a.data); break;
          case FetchAttrKind::Rfc822: out += "RFC822 " + opt(a.data); break;
          case FetchAttrKind::Rfc822Header: out += "RFC822.HEADER " + opt(a.data); break;
          case FetchAttrKind::Rfc822Text: out += "RFC822.TEXT " + opt(a.data); break;
          case FetchAttrKind::BodySection:
            out += "BODY[" + std::string(a.section) + "]" +
                   (a.origin ? "<" + std::to_string(*a.origin) + ">" : std::string()) + " " + opt(a.data);
            break;
          case FetchAttrKind::Envelope: out += "ENVELOPE skipped"; break;
          case FetchAttrKind::BodyStructure: out += std::string(a.name) + " skipped"; break;
          case FetchAttrKind::Other: out += std::string(a.name) + " other"; break;
        }
      }
      out += ")";
      break;
    }
  }
  return out;
}

}  // namespace corvane::parse
