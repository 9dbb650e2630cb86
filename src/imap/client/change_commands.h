// The commands that change what a folder holds: moving messages to another folder, removing them
// for good, and storing a whole message (a sent copy, a draft).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// UID MOVE when the server announces MOVE, else (or when the server refuses the MOVE) UID COPY,
// with one CREATE of a missing destination, then \Deleted and EXPUNGE of the originals. An empty
// list answers at once without a session.
boost::asio::awaitable<Result<std::nullptr_t>> imap_move_messages(ImapConfig config, std::string folder,
                                                                  std::vector<std::uint32_t> uids,
                                                                  std::string destination);

// \Deleted, then EXPUNGE: UID EXPUNGE of exactly these UIDs when the server announces UIDPLUS, so
// that messages another client marked deleted stay. An empty list answers at once.
boost::asio::awaitable<Result<std::nullptr_t>> imap_delete_messages(ImapConfig config, std::string folder,
                                                                    std::vector<std::uint32_t> uids);

// APPENDs the bytes of `raw_message` (URL-safe base64 without padding, decoded strictly) to
// `folder`, with the flag list `flags` ("(\Seen)") as written, or none. Both are checked before a
// session is taken: "base64url decode failed: {}", "invalid flag: {}".
boost::asio::awaitable<Result<std::nullptr_t>> imap_append_message(ImapConfig config, std::string folder,
                                                                   std::optional<std::string> flags,
                                                                   std::string raw_message);

}  // namespace dariv::imap
