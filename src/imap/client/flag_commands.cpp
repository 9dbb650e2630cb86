/*
 * Reads and changes message flags by UID, running each command on a session that run_imap_command
 * supplies. An empty UID list is answered before a session is asked for. Server steps run under a
 * time limit, and time-outs and failures come back as error texts. The flag fetch selects the
 * folder itself and reduces the records to UID, seen and starred; the store leaves the folder to
 * the command frame and sends a query built beforehand.
 */
#include "imap/client/flag_commands.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "client/commands.h"
#include "imap/client/command_frame.h"
#include "imap/client/mail_ops.h"
#include "imap/client/step_limit.h"
#include "imap/client/uid_set.h"

namespace dariv::imap {
namespace {

using boost::asio::awaitable;
using corvane::MessageFlag;

// Whole seconds only, the remainder cut off: a limit of 2500 ms reads "timed out after 2s".
std::string short_timeout_text(const std::string& step, Millis limit) {
  return step + " timed out after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
         "s";
}

// Flag names are case-insensitive on the wire; a server that writes \SEEN still means \Seen.
bool has_flag(const std::vector<corvane::MessageFlagView>& flags, MessageFlag::Kind kind, std::string_view name) {
  return std::any_of(flags.begin(), flags.end(), [&](const corvane::MessageFlagView& f) {
    if (f.kind == kind) return true;
    // The size test must come before std::equal, which reads as many characters from the custom
    // name as `name` has.
    return f.kind == MessageFlag::Kind::Custom && f.custom.size() == name.size() &&
           std::equal(name.begin(), name.end(), f.custom.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

}  // namespace

// None when the record has no UID, since its flags could then not be tied to a message.
std::optional<ImapMessageFlags> message_flags_of(const corvane::FetchRecord& record) {
  if (!record.uid) return std::nullopt;
  auto flags = record.fetch_flags();
  return ImapMessageFlags{*record.uid, has_flag(flags, MessageFlag::Kind::Seen, "\\Seen"),
                          has_flag(flags, MessageFlag::Kind::Flagged, "\\Flagged")};
}

awaitable<Result<std::vector<ImapMessageFlags>>> imap_fetch_flags(ImapConfig config, std::string folder,
                                                                 std::vector<std::uint32_t> uids) {
  using Flags = std::vector<ImapMessageFlags>;
  if (uids.empty()) co_return Flags{};
  const std::string set = make_uid_set(uids);
  // The frame gets no folder, so the SELECT below has to precede the fetch.
  co_return co_await run_imap_command<Flags>(config, std::nullopt, [&](CommandSession& cs) -> awaitable<Result<Flags>> {
    const Millis step = imap_limits().step;
    auto selected = co_await within(step, corvane::run_select(cs.session, folder));
    // Two layers: an empty outer value means the limit ran out, an error inside it means the
    // SELECT itself failed.
    if (!selected) co_return make_error(short_timeout_text("SELECT " + folder, step));
    if (!*selected) co_return make_error("SELECT " + folder + " failed: " + selected->error().to_string());

    const Millis transfer = imap_limits().fetch;
    auto fetched = co_await within(transfer, fetch_uid_flags(cs.session, folder, set));
    if (!fetched) co_return make_error(short_timeout_text("UID FETCH FLAGS " + folder, transfer));
    if (!*fetched) co_return make_error(fetched->error());
    // Flags that arrived before the loss are discarded, so a partial list is not returned as
    // success.
    if (auto lost = lost_connection_text(**fetched))
      co_return make_error("UID FETCH FLAGS " + folder + " failed: " + *lost);

    // A record the library could not read is left out; the session that delivered it is not
    // trusted with the next command.
    cs.reusable = !has_error_items(**fetched);
    Flags out;
    for (const auto& item : **fetched) {
      if (!item) continue;
      if (auto one = message_flags_of(*item)) out.push_back(*one);
    }
    co_return out;
  });
}

awaitable<Result<std::nullptr_t>> imap_set_flags(ImapConfig config, std::string folder, std::vector<std::uint32_t> uids,
                                                 std::vector<std::string> flags, bool add) {
  if (uids.empty()) co_return nullptr;
  // Built before the session is taken, so flags that give no query fail without one.
  auto query = build_store_query(flags, add);
  if (!query) co_return make_error(query.error());
  const std::string set = make_uid_set(uids);
  // `folder` is moved away here, so the lambda must not read it through its reference capture.
  co_return co_await run_imap_command<std::nullptr_t>(
      config, std::move(folder), [&](CommandSession& cs) -> awaitable<Result<std::nullptr_t>> {
        const Millis step = imap_limits().step;
        auto stored = co_await within(step, store_uid_flags(cs.session, set, *query));
        // After a time-out the caller can't tell whether the server applied the change.
        if (!stored) co_return make_error(timed_out_text("UID STORE", step));
        if (!*stored) co_return make_error(stored->error());
        co_return nullptr;
      });
}

}  // namespace dariv::imap
