/*
 * Asks the server for the UIDs of one folder and returns them as a sorted list. Both commands hand
 * run_imap_command a body that searches on the session it is given, under the search limit, then
 * turns the unordered answer into a vector through the collectors of uid_set. Errors travel back
 * as values at each level.
 */
#include "imap/client/uid_search_commands.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "client/commands.h"
#include "imap/client/command_frame.h"
#include "imap/client/step_limit.h"
#include "imap/client/uid_set.h"

namespace dariv::imap {

using boost::asio::awaitable;

namespace {

// UID SEARCH under the search limit; `step` names it in the texts ("{step} timed out after …",
// "{step} failed: …").
awaitable<Result<UidSearchResult>> search_uids(corvane::ImapSession& session, const std::string& criterion,
                                               std::string_view step) {
  const Millis limit = imap_limits().search;
  auto found = co_await within(limit, corvane::run_uid_search(session, criterion));
  // Two failures are told apart here: an empty optional means the limit passed, an error inside it
  // that the exchange itself failed.
  if (!found) co_return make_error(timed_out_text(step, limit));
  if (!*found) co_return make_error(std::string(step) + " failed: " + found->error().to_string());
  co_return std::move(found->value());
}

// The collectors return the hash set's arbitrary order, so sorting is left to this step; a set
// holds no duplicates to remove.
std::vector<std::uint32_t> ascending(std::vector<std::uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  return uids;
}

}  // namespace

awaitable<Result<std::vector<std::uint32_t>>> imap_fetch_new_uids(ImapConfig config, std::string folder,
                                                                 std::uint32_t since_uid) {
  co_return co_await run_imap_command<std::vector<std::uint32_t>>(
      config, folder, [since_uid](CommandSession& cs) -> awaitable<Result<std::vector<std::uint32_t>>> {
        const std::uint32_t first = since_uid + 1u;  // wraps to 0 for the highest UID
        auto found = co_await search_uids(cs.session, "UID " + std::to_string(first) + ":*", "UID SEARCH");
        if (!found) co_return make_error(found.error());
        // With since_uid 41 the search is "UID 42:*"; an answer of {40} is filtered down to an
        // empty list, which is a success.
        co_return ascending(uids_above(std::move(*found), since_uid));
      });
}

awaitable<Result<std::vector<std::uint32_t>>> imap_search_all_uids(ImapConfig config, std::string folder) {
  co_return co_await run_imap_command<std::vector<std::uint32_t>>(
      config, folder, [](CommandSession& cs) -> awaitable<Result<std::vector<std::uint32_t>>> {
        auto found = co_await search_uids(cs.session, "ALL", "UID SEARCH ALL");
        if (!found) co_return make_error(found.error());
        co_return ascending(collect_uids(std::move(*found)));
      });
}

}  // namespace dariv::imap
