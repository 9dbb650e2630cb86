// The pure helpers of the mail operations: UID sets, the collectors over a UID SEARCH answer, flag
// words for UID STORE, and the special-use guess for a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "imap/client/records.h"
#include "lib/result.h"
#include "types/records.h"

namespace dariv::imap {

using UidSearchResult = std::unordered_set<std::uint32_t>;

// "12,15,16": decimal UIDs joined by commas in the caller's order, no spaces, no ranges.
std::string make_uid_set(const std::vector<std::uint32_t>& uids);

// The UIDs of a set the server wrote ("3:5,9", a range either way round), those above `highest`
// left out, so that a hostile "1:4294967295" costs no more than the folder it is about. Ascending,
// each once; a malformed part is skipped.
std::vector<std::uint32_t> expand_uid_set(std::string_view set, std::uint32_t highest);

// The collectors consume the set; the order of their lists is the set's (unspecified).
std::vector<std::uint32_t> collect_uids(UidSearchResult&& uids);
std::vector<std::uint32_t> uids_above(UidSearchResult&& uids, std::uint32_t threshold);
std::vector<std::uint32_t> uids_above_last_uid(UidSearchResult&& uids, const DeltaCheckRequest& request);

// The wire words of flag names. The five system flags may be named without their backslash
// ("Seen" → "\Seen", "seen" → "\seen": flag names are case-insensitive) and a name with a
// backslash is kept; every other name is a keyword and goes as it stands ("$Forwarded"), since a
// backslash would make it a system flag that servers refuse.
std::vector<std::string> to_flag_words(const std::vector<std::string>& names);

// "+FLAGS (\Seen \Flagged)" or "-FLAGS (…)". Every word must be a flag the grammar allows (an atom,
// optionally after one backslash): the words go on the command line unquoted, so a blank, a
// parenthesis or a line break in a name could otherwise change or add a command. Fails with
// "invalid flag: {}" before anything is sent.
Result<std::string> build_store_query(const std::vector<std::string>& flag_names, bool add);

// An APPEND flag list as the caller wrote it, "(\Seen)" or "(\Draft $Label)", checked the same way
// because it too goes on the command line unquoted: "(" flag words separated by one blank ")".
// Fails with "invalid flag: {}", naming the offending word, or the whole text when it is no list.
Result<std::string> check_flag_list(std::string_view text);

// The special-use attribute the server gave the folder, else a guess from its whole name, else none.
std::optional<std::string> infer_special_use(const corvane::FolderName& folder);
// The same over the parts, for callers (and tests) that hold them apart.
std::optional<std::string> infer_special_use(const std::vector<corvane::FolderAttribute>& attributes,
                                             std::string_view name);

}  // namespace dariv::imap
