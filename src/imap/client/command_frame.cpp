/*
 * Decides when a session's last SELECT can stand in for a new one. `select_or_reuse` stores the
 * mailbox answer with two readings, the tag counter and the count of untagged answers offered;
 * `settle_selection` carries that record past the command or forgets it, and `reusable_selection`
 * compares both readings when the session is next used.
 */
#include "imap/client/command_frame.h"

#include "lib/logging.h"

namespace dariv::imap {

boost::asio::awaitable<Result<corvane::MailboxInfo>> select_folder(corvane::ImapSession& session,
                                                                   const std::string& folder) {
  const Millis step = imap_limits().step;
  auto selected = co_await within(step, corvane::run_select(session, folder));
  if (!selected) co_return make_error(timed_out_text("SELECT " + folder, step));
  if (!*selected) co_return make_error("SELECT " + folder + " failed: " + selected->error().to_string());
  co_return std::move(selected->value());
}

std::optional<corvane::MailboxInfo> reusable_selection(const corvane::ImapSession& session, const std::string& folder) {
  const auto& known = session.known_mailbox;
  if (!known || known->name != folder) return std::nullopt;
  if (session.unsolicited_rx.offered() != known->offered) return std::nullopt;
  // Exactly one command may have gone out since the record was settled. Settled at tag 7, a
  // counter of 8 allows reuse; 7 (no probe) or 9 (something more was sent) leads to a SELECT.
  if (session.connection.tag_counter != known->tag_counter + 1) return std::nullopt;
  return known->info;
}

boost::asio::awaitable<Result<corvane::MailboxInfo>> select_or_reuse(corvane::ImapSession& session,
                                                                     const std::string& folder) {
  if (auto known = reusable_selection(session, folder)) {
    logging::get("brelmo::imap::client")->debug("IMAP {}: still selected and unchanged, SELECT skipped", folder);
    co_return std::move(*known);
  }
  // A SELECT that fails leaves no folder selected at all.
  session.known_mailbox.reset();
  auto selected = co_await select_folder(session, folder);
  // Both readings are taken after the SELECT, so its own tag and untagged answers do not count as
  // later changes.
  if (selected)
    session.known_mailbox = corvane::KnownMailbox{folder, *selected, session.connection.tag_counter,
                                                  session.unsolicited_rx.offered()};
  co_return selected;
}

void settle_selection(corvane::ImapSession& session, bool intact) {
  auto& known = session.known_mailbox;
  if (!known) return;
  if (!intact || session.unsolicited_rx.offered() != known->offered) {
    known.reset();
    return;
  }
  // The body's own commands moved the counter on; without this catch-up the next check would count
  // them and refuse the reuse.
  known->tag_counter = session.connection.tag_counter;
}

}  // namespace dariv::imap
