#include "imap/client/folder_changes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "client/commands.h"
#include "imap/client/delta_check.h"
#include "imap/client/flag_commands.h"
#include "imap/client/folder_walk.h"
#include "imap/client/mail_ops.h"
#include "imap/client/session_pool.h"
#include "imap/client/step_limit.h"
#include "imap/client/uid_set.h"
#include "lib/logging.h"

namespace dariv::imap {
namespace {

using boost::asio::awaitable;
using corvane::ImapSession;

// The client's log, as the delta check writes it, names and server words with controls escaped.
template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  logging::get("brelmo::imap::client")->warn(format, std::forward<Args>(args)...);
}

std::string shown(std::string_view text) { return logging::escape_control(text); }

struct ServerModes {
  bool qresync = false;
  bool condstore = false;
};

using FolderStep = FolderStepOutcome<FolderChanges>;

// Records without a UID or above the stored range are not the caller's messages.
std::vector<ImapMessageFlags> flags_at_or_below(const std::vector<corvane::FetchRecord>& records, std::uint32_t last_uid) {
  std::vector<ImapMessageFlags> out;
  for (const auto& record : records) {
    auto one = message_flags_of(record);
    if (one && one->uid <= last_uid) out.push_back(*one);
  }
  return out;
}

// Whether a step run under its limit failed (timed out: none; refused or broken: the error); a
// failure is logged and the session judged by its kind.
template <typename T>
bool step_failed(FolderStep& out, std::string_view step, const std::string& folder,
                 const std::optional<corvane::Result<T>>& answer) {
  if (!answer) {
    warn("folder_changes: {} {} timed out", step, shown(folder));
    out.session_spent = true;
    return true;
  }
  if (*answer) return false;
  warn("folder_changes: {} {} failed: {}", step, shown(folder), shown(answer->error().to_string()));
  out.session_spent = !session_still_usable(answer->error());
  return true;
}

awaitable<FolderStep> changes_of(ImapSession& session, const FolderChangesRequest& request, ServerModes modes) {
  const ImapLimits limits = imap_limits();
  FolderStep out;
  const std::string last = std::to_string(request.last_uid);
  const bool by_qresync = modes.qresync && request.modseq > 0 && request.uidvalidity != 0 && request.last_uid > 0;
  std::string parameters;
  if (by_qresync)
    parameters = "(QRESYNC (" + std::to_string(request.uidvalidity) + " " + std::to_string(request.modseq) + " 1:" +
                 last + "))";
  else if (modes.condstore)
    parameters = "(CONDSTORE)";

  auto selected = co_await within(limits.step, corvane::run_select_with(session, request.folder, parameters));
  if (step_failed(out, "SELECT", request.folder, selected)) co_return out;
  corvane::SelectChanges& answer = selected->value();
  FolderChanges changes;
  changes.folder = request.folder;
  changes.uidvalidity = answer.info.uid_validity.value_or(0);
  if (request.uidvalidity != 0 && request.uidvalidity != changes.uidvalidity) {
    changes.uidvalidity_changed = true;
    out.entry = std::move(changes);
    co_return out;
  }
  // A folder the server keeps no modseqs for answers NOMODSEQ and no HIGHESTMODSEQ.
  const std::optional<std::uint64_t> highest = answer.info.highest_modseq;
  changes.highest_modseq = highest.value_or(0);
  if (request.last_uid == 0) {
    out.entry = std::move(changes);
    co_return out;
  }
  const std::string range = "1:" + last;

  if (by_qresync && highest) {
    changes.changed = flags_at_or_below(answer.fetched, request.last_uid);
    std::vector<std::uint32_t> gone;
    for (const auto& set : answer.vanished) {
      auto uids = expand_uid_set(set, request.last_uid);
      gone.insert(gone.end(), uids.begin(), uids.end());
    }
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    changes.vanished = std::move(gone);
    out.entry = std::move(changes);
    co_return out;
  }

  bool want_search = request.present;
  if (modes.condstore && highest) {
    // Two statements, not one conditional expression: GCC 12 mishandles co_await inside `?:`.
    std::optional<Result<FetchItems>> fetched;
    if (request.modseq > 0)
      fetched = co_await within(limits.fetch, fetch_uid_flags_since(session, request.folder, range, request.modseq));
    else
      fetched = co_await within(limits.fetch, fetch_uid_flags(session, request.folder, range));
    if (!fetched || !*fetched) {
      warn("folder_changes: UID FETCH FLAGS {}: {}", shown(request.folder), fetched ? shown(fetched->error()) : "timed out");
      out.session_spent = true;
      co_return out;
    }
    std::vector<corvane::FetchRecord> records;
    for (auto& item : **fetched) {
      if (!item) {
        // Half an answer would pass for the whole: the folder is left for the next run.
        warn("folder_changes: UID FETCH FLAGS {} failed: {}", shown(request.folder), shown(item.error().to_string()));
        out.session_spent = true;
        co_return out;
      }
      records.push_back(std::move(*item));
    }
    changes.changed = flags_at_or_below(records, request.last_uid);
    if (request.modseq == 0) {
      // Every message answered: the present UIDs come with the flags.
      std::vector<std::uint32_t> present;
      for (const auto& f : *changes.changed) present.push_back(f.uid);
      std::sort(present.begin(), present.end());
      changes.present = std::move(present);
      want_search = false;
    }
  }
  if (want_search) {
    auto found = co_await within(limits.search, corvane::run_uid_search(session, "UID " + range));
    if (step_failed(out, "UID SEARCH", request.folder, found)) co_return out;
    std::vector<std::uint32_t> present;
    // "1:n" answers the highest UID even when it lies above n.
    for (std::uint32_t uid : found->value())
      if (uid <= request.last_uid) present.push_back(uid);
    std::sort(present.begin(), present.end());
    changes.present = std::move(present);
  }
  out.entry = std::move(changes);
  co_return out;
}

// CAPABILITY, and ENABLE QRESYNC when the server has it. A failure leaves the plainest road.
awaitable<ServerModes> prepare(ImapSession& session) {
  const ImapLimits limits = imap_limits();
  ServerModes modes;
  auto words = co_await within(limits.step, server_capabilities(session));
  if (!words || !*words) co_return modes;
  modes.condstore = names_capability(words->value(), "CONDSTORE");
  const bool qresync = names_capability(words->value(), "QRESYNC");
  // QRESYNC implies CONDSTORE.
  modes.condstore = modes.condstore || qresync;
  if (qresync) {
    auto enabled = co_await within(limits.step, corvane::run_command_checked(session, "ENABLE QRESYNC"));
    modes.qresync = enabled && *enabled;
  }
  co_return modes;
}

awaitable<Result<std::vector<FolderChanges>>> folder_changes_body(ImapConfig config,
                                                                 std::vector<FolderChangesRequest> folders) {
  ServerModes modes;
  co_return co_await walk_folders<FolderChanges>(
      std::move(config), std::move(folders), "folder_changes",
      [&modes](ImapSession& session, const FolderChangesRequest& request, bool fresh) -> awaitable<FolderStep> {
        // ENABLE holds for the session it was sent on; a fresh one is asked again.
        if (fresh) modes = co_await prepare(session);
        co_return co_await changes_of(session, request, modes);
      });
}

}  // namespace

awaitable<Result<std::vector<FolderChanges>>> imap_folder_changes(ImapConfig config,
                                                                 std::vector<FolderChangesRequest> folders) {
  co_return co_await on_own_strand(folder_changes_body(std::move(config), std::move(folders)));
}

}  // namespace dariv::imap
