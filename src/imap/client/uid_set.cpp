/*
 * Converts between the client's values and the text of IMAP commands and answers, without any
 * network access. UID sets are written and expanded, search answers are drained into vectors, flag
 * names are turned into wire words and checked, and a folder's special use is read from its
 * attributes or its name. The flag builders share one word check, so the STORE and APPEND paths
 * accept the same grammar.
 */
#include "imap/client/uid_set.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace dariv::imap {

std::string make_uid_set(const std::vector<std::uint32_t>& uids) {
  std::string set;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    if (i) set += ',';
    set += std::to_string(uids[i]);
  }
  return set;
}

namespace {
std::optional<std::uint32_t> set_number(std::string_view text) {
  // Ten digits are the length of 4294967295; the cap also keeps the 64-bit sum below from
  // overflowing.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Zero is no valid UID, and a value such as 4294967296 would be cut to 0 by the cast.
  if (n == 0 || n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}
}  // namespace

std::vector<std::uint32_t> expand_uid_set(std::string_view set, std::uint32_t highest) {
  std::vector<std::uint32_t> out;
  std::size_t p = 0;
  // With `<=` an empty set or a trailing comma gives one more, empty part, which set_number
  // rejects; p then passes the size and the loop ends.
  while (p <= set.size()) {
    std::size_t e = set.find(',', p);
    if (e == std::string_view::npos) e = set.size();
    std::string_view part = set.substr(p, e - p);
    std::size_t colon = part.find(':');
    auto first = set_number(part.substr(0, colon));
    // A lone number is a range of one. In "1:2:3" the second half is "2:3", which is no number, so
    // the part is skipped; so is "5:*".
    auto last = colon == std::string_view::npos ? first : set_number(part.substr(colon + 1));
    if (first && last) {
      std::uint32_t lo = std::min(*first, *last);
      // "9:5" with `highest` 7 gives lo 5 and hi 7, so 5, 6 and 7. With `highest` 3, hi falls
      // below lo and nothing is added.
      std::uint32_t hi = std::min(std::max(*first, *last), highest);
      for (std::uint32_t uid = lo; uid <= hi && uid != 0; ++uid) {
        out.push_back(uid);
        // Leaves before ++uid wraps round to 0.
        if (uid == UINT32_MAX) break;
      }
    }
    p = e + 1;
  }
  // Parts may overlap: "3:5,4:6" collects 3, 4, 5, 4, 5, 6 and ends as 3, 4, 5, 6. unique only
  // drops neighbours, hence the sort first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::uint32_t> collect_uids(UidSearchResult&& uids) {
  std::vector<std::uint32_t> out;
  out.reserve(std::max<std::size_t>(uids.size(), 4));
  for (auto uid : uids) out.push_back(uid);
  // Binding to an rvalue reference empties nothing by itself; this is what leaves the caller's set
  // consumed.
  uids.clear();
  return out;
}

std::vector<std::uint32_t> uids_above(UidSearchResult&& uids, std::uint32_t threshold) {
  std::vector<std::uint32_t> out;
  for (auto uid : uids) {
    // The threshold itself is left out, since the caller already knows that UID.
    if (uid <= threshold) continue;
    if (out.empty()) out.reserve(4);
    out.push_back(uid);
  }
  uids.clear();
  return out;
}

std::vector<std::uint32_t> uids_above_last_uid(UidSearchResult&& uids, const DeltaCheckRequest& request) {
  return uids_above(std::move(uids), request.last_uid);
}

namespace {

// ATOM-CHAR: any CHAR except atom-specials ( ) { SP CTL % * " \ ].
bool is_atom_char(unsigned char c) {
  // Drops control bytes, the space, DEL and every byte of a non-ASCII character, so a UTF-8
  // keyword is refused.
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']': return false;
    default: return true;
  }
}

bool is_flag_word(std::string_view word) {
  // Only one leading backslash is taken off; a second one fails is_atom_char, and a backslash
  // alone leaves an empty word, which is refused.
  if (!word.empty() && word[0] == '\\') word.remove_prefix(1);
  if (word.empty()) return false;
  for (unsigned char c : word)
    if (!is_atom_char(c)) return false;
  return true;
}

bool is_system_flag_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kSystem = {"answered", "flagged", "deleted", "seen", "draft"};
  return std::any_of(kSystem.begin(), kSystem.end(), [&](std::string_view s) {
    // Only the caller's name is folded, so the table must stay in lower case. The size test comes
    // first because std::equal reads as many characters of `name` as `s` has.
    return s.size() == name.size() && std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

// Control bytes shown as "?", so that the error text stays one line.
Error invalid_flag(std::string_view name) {
  std::string shown;
  for (unsigned char c : name) shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  return make_error("invalid flag: " + shown);
}

// Lower-cases the letters that can make a name equal to one of the table's words. Besides A–Z only
// the Kelvin sign (U+212A) lower-cases to an ASCII letter; every other non-ASCII letter stays
// non-ASCII and so can match no row either way.
std::string lower_for_matching(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = name[i];
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if (c == 0xE2 && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x84 &&
             static_cast<unsigned char>(name[i + 2]) == 0xAA) {
      out += 'k';
      // Together with the loop's own ++i this passes all three bytes of the sign.
      i += 2;
    } else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::vector<std::string> to_flag_words(const std::vector<std::string>& names) {
  std::vector<std::string> words;
  words.reserve(names.size());
  // A name that already has its backslash differs in length from the table's word, so it is not
  // given a second one.
  for (const auto& name : names) words.push_back(is_system_flag_name(name) ? "\\" + name : name);
  return words;
}

Result<std::string> build_store_query(const std::vector<std::string>& flag_names, bool add) {
  std::string query = add ? "+FLAGS (" : "-FLAGS (";
  auto words = to_flag_words(flag_names);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // words[i] comes from flag_names[i], as to_flag_words keeps order and count; the error can
    // therefore show the name as the caller wrote it. An empty list passes and gives "+FLAGS ()".
    if (!is_flag_word(words[i])) return invalid_flag(flag_names[i]);
    if (i) query += ' ';
    query += words[i];
  }
  return query + ")";
}

Result<std::string> check_flag_list(std::string_view text) {
  // The size test must come first: front() and back() are undefined on an empty view.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return invalid_flag(text);
  std::string_view inner = text.substr(1, text.size() - 2);
  if (inner.empty()) return std::string(text);
  std::size_t start = 0;
  while (true) {
    std::size_t blank = inner.find(' ', start);
    std::string_view word = inner.substr(start, blank == std::string_view::npos ? blank : blank - start);
    // Two blanks in a row, or one next to a parenthesis, produce an empty word; the error then
    // shows the whole text, as there is no word to name.
    if (!is_flag_word(word)) return invalid_flag(word.empty() ? text : word);
    if (blank == std::string_view::npos) return std::string(text);
    start = blank + 1;
  }
}

std::optional<std::string> infer_special_use(const std::vector<corvane::FolderAttribute>& attributes,
                                             std::string_view name) {
  using K = corvane::FolderAttribute::Kind;
  // The first attribute with a known kind decides, whatever the folder is called; other kinds are
  // passed over, and the name counts only when none matched.
  for (const auto& a : attributes) {
    switch (a.kind) {
      case K::All: return "\\All";
      case K::Archive: return "\\Archive";
      case K::Drafts: return "\\Drafts";
      case K::Flagged: return "\\Flagged";
      case K::Junk: return "\\Junk";
      case K::Sent: return "\\Sent";
      case K::Trash: return "\\Trash";
      default: break;
    }
  }
  // Rows must be in lower case, because only the folder's name is folded before the comparison.
  // The whole name has to match: "SPAM" gives "\Junk", while "Work/Spam" gives nothing. A new row
  // needs the array size raised too.
  static const std::array<std::pair<std::string_view, std::string_view>, 25> kNames = {{
      {"inbox", "\\Inbox"},
      {"sent", "\\Sent"}, {"sent items", "\\Sent"}, {"sent messages", "\\Sent"}, {"[gmail]/sent mail", "\\Sent"},
      {"junk", "\\Junk"}, {"spam", "\\Junk"}, {"junk e-mail", "\\Junk"}, {"[gmail]/spam", "\\Junk"},
      {"bin", "\\Trash"}, {"trash", "\\Trash"}, {"deleted", "\\Trash"}, {"unsolbox", "\\Trash"},
      {"corbeille", "\\Trash"}, {"deleted items", "\\Trash"}, {"deleted messages", "\\Trash"},
      {"[gmail]/trash", "\\Trash"},
      {"draft", "\\Drafts"}, {"drafts", "\\Drafts"}, {"draftbox", "\\Drafts"}, {"brouillons", "\\Drafts"},
      {"[gmail]/drafts", "\\Drafts"},
      {"archive", "\\Archive"}, {"archives", "\\Archive"}, {"[gmail]/all mail", "\\Archive"},
  }};
  std::string lowered = lower_for_matching(name);
  for (const auto& [folder, use] : kNames)
    if (folder == lowered) return std::string(use);
  return std::nullopt;
}

std::optional<std::string> infer_special_use(const corvane::FolderName& folder) {
  return infer_special_use(folder.attributes(), folder.name());
}

}  // namespace dariv::imap
