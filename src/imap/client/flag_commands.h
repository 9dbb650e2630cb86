// The commands on the flags of messages in one folder: reading the read and starred state, and
// adding or removing flags. Both send the UIDs as one set in the caller's order, duplicates and
// all, and the server's answer decides what comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "types/records.h"
#include "lib/result.h"

namespace dariv::imap {

// The read and starred state of one FETCH record; none without a UID. Flag names are compared
// case-insensitively.
std::optional<ImapMessageFlags> message_flags_of(const corvane::FetchRecord& record);

// One entry per FETCH record the server sends, in its order; UIDs it does not answer for are
// missing; a connection that ends before the answer's completion fails the command ("UID FETCH
// FLAGS {} failed: connection lost"), as the records before it are not all. An empty list answers at once without a session. The read sync logs these failures as
// they stand, so its time-out texts carry no advice: "SELECT {} timed out after {}s" and
// "UID FETCH FLAGS {} timed out after {}s".
boost::asio::awaitable<Result<std::vector<ImapMessageFlags>>> imap_fetch_flags(ImapConfig config, std::string folder,
                                                                              std::vector<std::uint32_t> uids);

// "+FLAGS (…)" or "-FLAGS (…)" of `to_flag_words(flags)`. A name the flag grammar does not allow
// fails before a session is taken; a server that refuses the change fails the command, so that the
// caller's offline queue rolls its local change back instead of keeping a state the server lacks.
boost::asio::awaitable<Result<std::nullptr_t>> imap_set_flags(ImapConfig config, std::string folder,
                                                              std::vector<std::uint32_t> uids,
                                                              std::vector<std::string> flags, bool add);

}  // namespace dariv::imap
