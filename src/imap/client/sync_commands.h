// Commands that check an account as a whole rather than work in one folder: the settings test run
// from the account dialog.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// Logs in on a session of its own, counts the folders and logs out. The pool is never used, so a
// test leaves no idle connection and keeps no password behind.
boost::asio::awaitable<Result<std::string>> imap_test_connection(ImapConfig config);

}  // namespace dariv::imap
