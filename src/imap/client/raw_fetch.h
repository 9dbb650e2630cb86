// The fetch road that does not go through the protocol library: a connection of its own, driven by
// hand line by line. It is taken when the library delivers nothing although the folder holds mail.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// Connects, logs in, selects `folder`, fetches `uid_set` (an IMAP sequence-set text, sent as given)
// and parses every message; answers the same pair as the library road.
boost::asio::awaitable<Result<FetchMessagesResult>> raw_fetch_messages(const ImapConfig& config,
                                                                       const std::string& folder,
                                                                       const std::string& uid_set);

}  // namespace dariv::imap
