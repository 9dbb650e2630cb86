// The commands that download whole messages and find the UIDs of a folder: the chunked fetch the
// web application's sync runs on, and the folder search and folder sync built on the same fetch.
//
// Messages come back in the order the server's FETCH responses arrived, which need not be the order
// asked for; a UID the server did not answer for is simply missing. A record without UID, without
// body, or that the MIME parser rejects is logged and left out; the call still succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/session.h"
#include "imap/client/records.h"
#include "lib/result.h"
#include "types/records.h"

namespace dariv::imap {

// The error text by which `imap_fetch_by_uids` reports a fetch that delivered no record although
// the folder holds messages. It is followed by the folder name and never leaves `imap_fetch_messages`.
inline constexpr std::string_view kEmptyFetchMarker = "CORVANE_EMPTY:";

// The folder's state as a SELECT reported it; absent values are 0 (`highest_modseq`: none).
ImapFolderStatus folder_status_from(const corvane::MailboxInfo& mailbox);

// "ALL" without a date, else "SINCE {date}". The date goes onto the command line unquoted, so it must
// be an IMAP date (1 or 2 digits, an English month abbreviation in any letter case, 4 digits, joined
// by "-": 5-Mar-2026); anything else fails with "sinceDate is not an IMAP date such as 5-Mar-2026: {}".
Result<std::string> search_query(const std::optional<std::string>& since_date);

// On a session the caller holds: SELECT `folder` (step limit), UID FETCH `uid_set` with flags,
// INTERNALDATE and the whole message (fetch limit), and parse every record. A connection that ends
// before the answer's completion fails it: "UID FETCH {folder} failed: connection lost". Leaves the
// session usable or broken; the caller decides what becomes of it.
boost::asio::awaitable<Result<FetchMessagesResult>> imap_fetch_by_uids(corvane::ImapSession& session,
                                                                       const std::string& folder,
                                                                       const std::string& uid_set);

// "No UIDs provided" for an empty list, before any connection. The UIDs are sent in the caller's
// order. When the library road yields nothing for a non-empty folder, the same set is fetched again
// over a raw connection and that answer (or its error) is the command's; the pooled session is then
// dropped, not returned. A lost connection is not such an answer and takes no raw road: the
// messages that came before it are the answer, or, when none came, "UID FETCH {folder} failed:
// connection lost".
boost::asio::awaitable<Result<FetchMessagesResult>> imap_fetch_messages(ImapConfig config, std::string folder,
                                                                        std::vector<std::uint32_t> uids);

// The UIDs of `folder` (all, or those received since `since_date`), ascending, with the folder's state.
boost::asio::awaitable<Result<SearchFolderResult>> imap_search_folder(ImapConfig config, std::string folder,
                                                                      std::optional<std::string> since_date);

// The same search, then every found message fetched in batches of `batch_size` UIDs, lowest first.
// A failed or timed-out batch fails the whole command, as does a connection lost half-way through a
// batch ("UID FETCH {folder} failed: connection lost"). "batchSize must be at least 1" when UIDs were
// found and `batch_size` is 0.
boost::asio::awaitable<Result<SyncFolderResult>> imap_sync_folder(ImapConfig config, std::string folder,
                                                                  std::uint32_t batch_size,
                                                                  std::optional<std::string> since_date);

}  // namespace dariv::imap
