#include "imap/client/command_frame.h"

namespace dariv::imap {

boost::asio::awaitable<Result<corvane::MailboxInfo>> select_folder(corvane::ImapSession& session,
                                                                   const std::string& folder) {
  const Millis step = imap_limits().step;
  auto selected = co_await within(step, corvane::run_select(session, folder));
  if (!selected) co_return make_error(timed_out_text("SELECT " + folder, step));
  if (!*selected) co_return make_error("SELECT " + folder + " failed: " + selected->error().to_string());
  co_return std::move(selected->value());
}

}  // namespace dariv::imap
