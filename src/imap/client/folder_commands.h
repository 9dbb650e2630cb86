// The commands on an account's folders as a whole. None of them selects a folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// Every folder in the order of the LIST answer, with its counts from one STATUS per folder. A STATUS
// the server refuses leaves that folder at 0/0 and the listing goes on; a STATUS that times out or
// breaks the connection leaves it and every later folder at 0/0, sends no more STATUS on that
// session and drops the session instead of handing it back. A LIST refused or broken before any
// entry arrived fails ("LIST failed: …"): an empty list would read as an account without folders.
boost::asio::awaitable<Result<std::vector<ImapFolder>>> imap_list_folders(ImapConfig config);

// A non-ASCII name goes out in modified UTF-7, the only form a server is bound to accept.
boost::asio::awaitable<Result<std::nullptr_t>> imap_create_folder(ImapConfig config, std::string full_path);
boost::asio::awaitable<Result<ImapFolderStatus>> imap_get_folder_status(ImapConfig config, std::string folder);

}  // namespace dariv::imap
