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

// The collectors consume the set; the order of their lists is the set's (unspecified).
std::vector<std::uint32_t> collect_uids(UidSearchResult&& uids);
std::vector<std::uint32_t> uids_above(UidSearchResult&& uids, std::uint32_t threshold);
std::vector<std::uint32_t> uids_above_last_uid(UidSearchResult&& uids, const DeltaCheckRequest& request);

// "Seen" → "\Seen"; a name that already starts with a backslash is kept; the empty name → "\".
std::vector<std::string> to_flag_words(const std::vector<std::string>& names);

// "+FLAGS (\Seen \Flagged)" or "-FLAGS (…)". Every word must be a flag the grammar allows (an atom,
// optionally after one backslash): the words go on the command line unquoted, so a blank, a
// parenthesis or a line break in a name could otherwise change or add a command. Fails with
// "Invalid flag name: {}" before anything is sent.
Result<std::string> build_store_query(const std::vector<std::string>& flag_names, bool add);

// The special-use attribute the server gave the folder, else a guess from its whole name, else none.
std::optional<std::string> infer_special_use(const corvane::FolderName& folder);
// The same over the parts, for callers (and tests) that hold them apart.
std::optional<std::string> infer_special_use(const std::vector<corvane::FolderAttribute>& attributes,
                                             std::string_view name);

}  // namespace dariv::imap
