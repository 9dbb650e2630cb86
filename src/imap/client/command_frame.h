// The frame every pooled IMAP command runs in: check a session out, SELECT the folder (when the
// command works in one), run the body, and hand the session back only when the body succeeded.
// After any failure or time-out the session is dropped, its connection closed without LOGOUT: its
// position in the dialogue is unknown, and the next borrower must not read the leftovers.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "client/commands.h"
#include "imap/client/records.h"
#include "imap/client/session_pool.h"
#include "imap/client/step_limit.h"
#include "lib/result.h"

namespace dariv::imap {

struct CommandSession {
  corvane::ImapSession& session;
  std::optional<corvane::MailboxInfo> mailbox;  // the SELECT answer, when a folder was selected
  // A body that succeeded although an answer held errors sets this to false: the result stands,
  // but the session goes.
  bool reusable = true;
  // A body that only read the selected folder, and saw every answer it got as one it asked for,
  // sets this: the next command for the same folder on this session may then skip its SELECT.
  bool selection_intact = false;
};

// SELECT under the step limit: "SELECT {} timed out after {}s — …" or "SELECT {} failed: {}".
boost::asio::awaitable<Result<corvane::MailboxInfo>> select_folder(corvane::ImapSession& session,
                                                                   const std::string& folder);

// What the session's last SELECT reported, when `folder` is still selected and nothing since can
// have changed it: the last command on the session kept its selection (`settle_selection`), the
// one command sent after it is the pool's NOOP probe (which is when a server tells of other
// clients' expunges, new mail and flag changes), and no untagged answer came at all. Anything
// else is doubt, and doubt means none.
std::optional<corvane::MailboxInfo> reusable_selection(const corvane::ImapSession& session, const std::string& folder);

// `reusable_selection`, else SELECT (`select_folder`), whose answer the session then remembers.
boost::asio::awaitable<Result<corvane::MailboxInfo>> select_or_reuse(corvane::ImapSession& session,
                                                                     const std::string& folder);

// At the end of a command: keeps what the session knows of its folder as current when the body
// said it only read and the server said nothing unasked meanwhile; forgets it otherwise.
void settle_selection(corvane::ImapSession& session, bool intact);

namespace detail {
template <typename T, typename Body>
boost::asio::awaitable<Result<T>> run_frame(const ImapConfig& config, std::optional<std::string> folder, Body body) {
  auto checked_out = co_await checkout_imap_session(config);
  if (!checked_out) co_return make_error(checked_out.error());
  corvane::ImapSession session = std::move(*checked_out);
  CommandSession command{session};
  if (folder) {
    auto selected = co_await select_or_reuse(session, *folder);
    if (!selected) co_return make_error(selected.error());
    command.mailbox = std::move(*selected);
  }
  Result<T> result = co_await body(command);
  settle_selection(session, result && command.selection_intact);
  if (result && command.reusable) co_await checkin_imap_session(config, std::move(session));
  co_return result;
}
}  // namespace detail

// `body` is called as `body(CommandSession&)` and returns `awaitable<Result<T>>`; its own steps are
// bounded by the body. The frame runs on a strand of its own.
template <typename T, typename Body>
boost::asio::awaitable<Result<T>> run_imap_command(const ImapConfig& config, std::optional<std::string> folder,
                                                   Body body) {
  co_return co_await on_own_strand(detail::run_frame<T>(config, std::move(folder), std::move(body)));
}

}  // namespace dariv::imap
