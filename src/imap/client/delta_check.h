// The cheap change check the web application runs over every folder it already knows: per folder,
// has its UIDVALIDITY changed (resynchronise from scratch) or which UIDs lie above the last one it
// holds.
#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "types/error.h"
#include "lib/result.h"

namespace dariv::imap {

// After a refusal or a failed input check client and server still agree where the dialogue stands;
// after an I/O or parse failure the stream may hold the rest of an answer (or answer nothing ever
// again), so the session must serve no further command.
bool session_still_usable(const corvane::ImapError& e);

// One pooled session serves all folders, one after another: SELECT under the step limit, then, unless
// the UIDVALIDITY changed, UID SEARCH UID {last_uid+1}:* under the search limit. A folder whose SELECT
// fails or times out gets no entry; a search that fails or times out gives an empty `new_uids`. Those
// failures are logged, never returned: only a failed checkout fails the command.
//
// After a time-out or a broken connection the session is dropped and a fresh one is taken for the
// folders still to come; when none can be had, the answer holds the folders examined so far. Results
// come in request order, at most one per request.
boost::asio::awaitable<Result<std::vector<DeltaCheckResult>>> imap_delta_check(
    ImapConfig config, std::vector<DeltaCheckRequest> folders);

}  // namespace dariv::imap
