// One pooled session carried through a list of folders, one step per folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "imap/client/session_pool.h"
#include "lib/logging.h"
#include "lib/result.h"

namespace dariv::imap {

// What one folder's step gave: its entry, if any, and whether the session may serve the next folder.
template <typename Entry>
struct FolderStepOutcome {
  std::optional<Entry> entry;
  // A step was abandoned half-way or the connection failed: the session must not serve another folder.
  bool session_spent = false;
};

// Runs `step(session, request, fresh)` for each folder in order, on one session checked out of the pool
// and a fresh one after a step that spent it (`fresh` is true for the first step on each session, so a
// step can redo what holds per session). When no session can be had, what was examined stands and the
// folders left are skipped in this pass; the caller fails only when the first session cannot be had.
template <typename Entry, typename Request, typename Step>
boost::asio::awaitable<Result<std::vector<Entry>>> walk_folders(ImapConfig config, std::vector<Request> folders,
                                                                std::string_view tag, Step step) {
  auto checked_out = co_await checkout_imap_session(config);
  if (!checked_out) co_return make_error(checked_out.error());
  std::optional<corvane::ImapSession> session(std::move(*checked_out));
  bool fresh = true;

  std::vector<Entry> results;
  results.reserve(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (!session) {
      auto next = co_await checkout_imap_session(config);
      if (!next) {
        logging::get("brelmo::imap::client")
            ->warn("{}: no session for the {} folder(s) from {} on: {}", tag, folders.size() - i,
                   logging::escape_control(folders[i].folder), logging::escape_control(next.error()));
        break;
      }
      session.emplace(std::move(*next));
      fresh = true;
    }
    FolderStepOutcome<Entry> outcome = co_await step(*session, folders[i], fresh);
    fresh = false;
    if (outcome.entry) results.push_back(std::move(*outcome.entry));
    // Dropping closes the connection without LOGOUT: whatever the server still sends is never read.
    if (outcome.session_spent) session.reset();
  }
  if (session) co_await checkin_imap_session(config, std::move(*session));
  co_return results;
}

}  // namespace dariv::imap
