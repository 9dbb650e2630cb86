#include "imap/client/raw_fetch.h"

namespace dariv::imap {

boost::asio::awaitable<Result<FetchMessagesResult>> raw_fetch_messages(const ImapConfig&, const std::string& folder,
                                                                       const std::string&) {
  co_return make_error("raw fetch of " + folder + " is not available");
}

}  // namespace dariv::imap
