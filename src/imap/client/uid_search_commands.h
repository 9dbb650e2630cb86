// The UID searches of one folder. Both select the folder first and answer each UID once, in
// ascending order.
//
// The status of the search's completion is not examined: a server that refuses the search answers
// an empty list as a success (the next synchronisation asks again). Only a broken exchange or the
// time limit fails the command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// The UIDs above `since_uid`. The search asks for "UID since+1:*", which a server answers with its
// highest UID even when that lies below the range, so the answer is filtered again; 4294967295
// wraps to "UID 0:*" and then nothing passes the filter.
boost::asio::awaitable<Result<std::vector<std::uint32_t>>> imap_fetch_new_uids(ImapConfig config, std::string folder,
                                                                              std::uint32_t since_uid);

// Every UID of the folder.
boost::asio::awaitable<Result<std::vector<std::uint32_t>>> imap_search_all_uids(ImapConfig config, std::string folder);

}  // namespace dariv::imap
