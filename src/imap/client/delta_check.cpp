/*
 * Finds, folder by folder, the UIDs above the last one the caller holds. `walk_folders` supplies
 * the session and calls `check_folder`, which does a SELECT and then a UID SEARCH. The outcome
 * carries two separate answers: `entry`, left empty when the SELECT gave nothing to report, and
 * `session_spent`, set when the session cannot serve further commands. A failed search still
 * yields an entry, with no UIDs in it.
 */
#include "imap/client/delta_check.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "client/commands.h"
#include "imap/client/folder_walk.h"
#include "imap/client/session_pool.h"
#include "imap/client/step_limit.h"
#include "lib/logging.h"

namespace dariv::imap {
namespace {

using boost::asio::awaitable;
using corvane::ImapError;
using corvane::ImapSession;

std::shared_ptr<spdlog::logger> log() { return logging::get("brelmo::imap::client"); }

std::string shown(std::string_view text) { return logging::escape_control(text); }

// Rounds down for the log text: 1500 ms is shown as 1.
long long whole_seconds(Millis limit) { return std::chrono::duration_cast<std::chrono::seconds>(limit).count(); }

using FolderCheck = FolderStepOutcome<DeltaCheckResult>;

awaitable<FolderCheck> check_folder(ImapSession& session, const DeltaCheckRequest& request) {
  const ImapLimits limits = imap_limits();
  FolderCheck out;

  auto selected = co_await within(limits.step, corvane::run_select(session, request.folder));
  if (!selected) {
    log()->warn("delta_check: SELECT {} timed out after {}s", shown(request.folder), whole_seconds(limits.step));
    out.session_spent = true;
    co_return out;
  }
  if (!*selected) {
    log()->warn("delta_check: SELECT {} failed: {}", shown(request.folder), shown(selected->error().to_string()));
    // A refused folder need not cost the session; only errors outside the kinds listed in
    // `session_still_usable` do.
    out.session_spent = !session_still_usable(selected->error());
    co_return out;
  }
  const corvane::MailboxInfo& mailbox = selected->value();
  // A server that reports no UIDVALIDITY counts as 0, which differs from any value the caller has
  // stored and so takes the reset path below.
  const std::uint32_t server_uidvalidity = mailbox.uid_validity.value_or(0);

  // 0 is what the web application sends before it has stored any value: nothing to compare with.
  if (request.uidvalidity != 0 && request.uidvalidity != server_uidvalidity) {
    // UIDs from different validity values cannot be compared, so the search is skipped: the entry
    // carries the new value, an empty list and the flag set to true.
    out.entry = DeltaCheckResult{request.folder, server_uidvalidity, {}, true};
    co_return out;
  }

  // Unsigned wrap-around on purpose: the range starts right above the last UID held.
  const std::uint32_t first = request.last_uid + 1u;
  std::vector<std::uint32_t> fresh;
  // With `last_uid` 40 the search is "UID 41:*". If 40 is still the highest, the server may answer
  // 40, which the filter below removes; an answer of 43 and 42 is kept and sorted to 42, 43.
  auto searched = co_await within(limits.search, corvane::run_uid_search(session, "UID " + std::to_string(first) + ":*"));
  if (!searched) {
    log()->warn("delta_check: UID SEARCH {} timed out after {}s", shown(request.folder), whole_seconds(limits.search));
    out.session_spent = true;
  } else if (!*searched) {
    log()->warn("delta_check: UID SEARCH {} failed: {}", shown(request.folder), shown(searched->error().to_string()));
    out.session_spent = !session_still_usable(searched->error());
  } else {
    // "n:*" always includes the highest UID in the folder, even when it lies below n, so the server's
    // answer can hold the last UID we already have.
    for (std::uint32_t uid : searched->value())
      if (uid > request.last_uid) fresh.push_back(uid);
    std::sort(fresh.begin(), fresh.end());
  }

  // A cross-check for the log alone; the entry is the same either way. UIDNEXT 51 gives `highest`
  // 50, so a `last_uid` of 47 warns. The new messages may already have been expunged, so this is
  // no error.
  if (fresh.empty() && mailbox.uid_next) {
    const std::uint32_t uid_next = *mailbox.uid_next;
    // The zero case is kept apart because 0 - 1 would wrap to the largest UID and set off a false
    // warning.
    const std::uint32_t highest = uid_next == 0 ? 0 : uid_next - 1;
    if (highest > request.last_uid)
      log()->warn("delta_check {}: UIDNEXT={} implies new mail beyond last_uid={} but UID SEARCH returned none",
                  shown(request.folder), uid_next, request.last_uid);
  }
  out.entry = DeltaCheckResult{request.folder, server_uidvalidity, std::move(fresh), false};
  co_return out;
}

}  // namespace

// NO and BAD are complete answers from the server, so the dialogue is still in step after them.
// Kinds not listed here count as spending the session.
bool session_still_usable(const ImapError& e) {
  return e.kind == ImapError::Kind::No || e.kind == ImapError::Kind::Bad || e.kind == ImapError::Kind::Validate;
}

awaitable<Result<std::vector<DeltaCheckResult>>> imap_delta_check(ImapConfig config,
                                                                  std::vector<DeltaCheckRequest> folders) {
  // Both arguments move into the walk, which owns them while it runs. The lambda only forwards the
  // awaitable and ignores its third argument.
  co_return co_await on_own_strand(walk_folders<DeltaCheckResult>(
      std::move(config), std::move(folders), "delta_check",
      [](ImapSession& session, const DeltaCheckRequest& request, bool) { return check_folder(session, request); }));
}

}  // namespace dariv::imap
