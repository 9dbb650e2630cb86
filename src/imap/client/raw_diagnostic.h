// A transcript of what a server really sends, for when the protocol library's reading of its
// answers is in doubt: a connection of its own (never the pool), login, SELECT of one folder and
// UID FETCH of the flags of a UID range, with the server's answers written down as they came.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// The FETCH answer is gathered read by read, with a pause before each so that a slow server's
// pieces arrive together; a read that waits longer than `fetch_read` ends the gathering.
struct DiagnosticTiming {
  std::chrono::milliseconds pause{500};
  std::chrono::milliseconds fetch_read{std::chrono::seconds(5)};
};

// The transcript kept of the FETCH answer; what comes after is cut off, so a server that streams
// without end cannot fill the memory.
inline constexpr std::size_t kDiagnosticFetchLimit = 1024 * 1024;

// The transcript: "S: {}" per read of the greeting (not after STARTTLS), the login answer and the
// SELECT answer, then "FETCH response:\n" and everything read for the FETCH, ended by "[timeout]"
// or "[read error: {}]" when one of them stopped the reading. A refused login or SELECT is written
// down, not judged. The commands sent are not part of it, so neither is the password.
//
// The login is the account's own: XOAUTH2 for "oauth2", so a token is never sent as a password.
// `uid_range` must be a sequence set ("1:*", "100:200"); it is checked before anything is sent.
boost::asio::awaitable<Result<std::string>> imap_raw_fetch_diagnostic(ImapConfig config, std::string folder,
                                                                      std::string uid_range,
                                                                      DiagnosticTiming timing = {});

}  // namespace dariv::imap
