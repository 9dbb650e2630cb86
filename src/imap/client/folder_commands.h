// The commands on an account's folders as a whole. None of them selects a folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// A non-ASCII name goes out in modified UTF-7, the only form a server is bound to accept.
boost::asio::awaitable<Result<std::nullptr_t>> imap_create_folder(ImapConfig config, std::string full_path);
boost::asio::awaitable<Result<ImapFolderStatus>> imap_get_folder_status(ImapConfig config, std::string folder);

}  // namespace dariv::imap
