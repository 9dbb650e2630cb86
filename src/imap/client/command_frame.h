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
};

// SELECT under the step limit: "SELECT {} timed out after {}s — …" or "SELECT {} failed: {}".
boost::asio::awaitable<Result<corvane::MailboxInfo>> select_folder(corvane::ImapSession& session,
                                                                   const std::string& folder);

namespace detail {
template <typename T, typename Body>
boost::asio::awaitable<Result<T>> run_frame(const ImapConfig& config, std::optional<std::string> folder, Body body) {
  auto checked_out = co_await checkout_imap_session(config);
  if (!checked_out) co_return make_error(checked_out.error());
  corvane::ImapSession session = std::move(*checked_out);
  CommandSession command{session};
  if (folder) {
    auto selected = co_await select_folder(session, *folder);
    if (!selected) co_return make_error(selected.error());
    command.mailbox = std::move(*selected);
  }
  Result<T> result = co_await body(command);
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
