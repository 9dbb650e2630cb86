// What changed in folders a sync run already holds: flags changed and messages gone, at or below the
// highest UID it stored. New UIDs are the delta check's; this answers what the delta check cannot.
#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// One pooled session serves all folders; CAPABILITY is asked once. A server that announces QRESYNC
// gets ENABLE QRESYNC, and a folder with a stored modseq is selected with "(QRESYNC (uidvalidity
// modseq 1:last_uid))", whose answer names the vanished UIDs and the changed flags in one exchange.
// With CONDSTORE alone the changed flags come from "UID FETCH 1:last_uid (UID FLAGS) (CHANGEDSINCE
// modseq)" (all flags, and so the present UIDs, when no modseq is stored yet) and the present UIDs,
// when asked for, from "UID SEARCH UID 1:last_uid"; without either only that search is made.
//
// Failures are handled like the delta check's: a folder whose SELECT fails gets no entry, one whose
// later step fails gets none either (half an answer would pass for the whole), a spent session is
// replaced for the folders still to come. Only a failed first checkout fails the command.
boost::asio::awaitable<Result<std::vector<FolderChanges>>> imap_folder_changes(
    ImapConfig config, std::vector<FolderChangesRequest> folders);

}  // namespace dariv::imap
