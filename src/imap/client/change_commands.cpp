/*
 * Three commands that alter a mailbox, each written as a body for `run_imap_command`, which lends
 * it a session and takes the session back only on success. An empty UID list, an undecodable
 * message or a bad flag list is settled before the frame is entered, so it costs no session. Move
 * and delete name a folder and run with it selected; append passes no folder, so its body finds
 * nothing selected. An error returned from a body reaches the caller and makes the frame drop the
 * session.
 */
#include "imap/client/change_commands.h"

#include <utility>

#include "client/commands.h"
#include "imap/client/command_frame.h"
#include "imap/client/mail_ops.h"
#include "imap/client/step_limit.h"
#include "imap/client/uid_set.h"
#include "lib/base64.h"

namespace dariv::imap {

using boost::asio::awaitable;

// The arguments are taken by value so that they live in this coroutine's frame. The body captures
// `set` and `destination` by reference, and both stay valid because the command is awaited to its
// end here.
awaitable<Result<std::nullptr_t>> imap_move_messages(ImapConfig config, std::string folder,
                                                     std::vector<std::uint32_t> uids, std::string destination) {
  if (uids.empty()) co_return nullptr;
  const std::string set = make_uid_set(uids);
  co_return co_await run_imap_command<std::nullptr_t>(
      config, std::move(folder), [&](CommandSession& cs) -> awaitable<Result<std::nullptr_t>> {
        const Millis step = imap_limits().step;
        // A server that does not announce MOVE is not sent one: the copy road is its way.
        auto announced = co_await within(step, server_has_capability(cs.session, "MOVE"));
        // Two layers to unwrap: the outer is empty when the limit ran out, the inner holds the
        // command's error. A server without MOVE passes both checks and hands `false` to
        // `move_messages`.
        if (!announced) co_return make_error(timed_out_text("CAPABILITY", step));
        if (!*announced) co_return make_error("CAPABILITY failed: " + announced->error().to_string());
        Status moved = co_await move_messages(cs.session, set, destination, announced->value());
        if (!moved) co_return make_error(moved.error());
        co_return nullptr;
      });
}

awaitable<Result<std::nullptr_t>> imap_delete_messages(ImapConfig config, std::string folder,
                                                       std::vector<std::uint32_t> uids) {
  if (uids.empty()) co_return nullptr;
  const std::string set = make_uid_set(uids);
  co_return co_await run_imap_command<std::nullptr_t>(
      config, std::move(folder), [&](CommandSession& cs) -> awaitable<Result<std::nullptr_t>> {
        Status deleted = co_await delete_uids(cs.session, set);
        if (!deleted) co_return make_error(deleted.error());
        co_return nullptr;
      });
}

awaitable<Result<std::nullptr_t>> imap_append_message(ImapConfig config, std::string folder,
                                                      std::optional<std::string> flags, std::string raw_message) {
  // Both go into the one APPEND; a bad one is refused before a connection is spent on it. The
  // message (tens of megabytes with attachments) is decoded in its own buffer.
  std::string message = std::move(raw_message);
  if (auto decoded = decode_base64url_in_place(message); !decoded)
    co_return make_error("base64url decode failed: " + decoded.error());
  if (flags) {
    auto checked = check_flag_list(*flags);
    if (!checked) co_return make_error(checked.error());
  }
  co_return co_await run_imap_command<std::nullptr_t>(
      config, std::nullopt, [&](CommandSession& cs) -> awaitable<Result<std::nullptr_t>> {
        // The whole message goes up within one awaited call, so the fetch limit bounds it instead
        // of the step limit used for short exchanges.
        const Millis transfer = imap_limits().fetch;
        // A view into `flags`, which outlives the body; it stays empty when the caller gave no
        // flags.
        std::optional<std::string_view> flag_list;
        if (flags) flag_list = *flags;
        auto appended =
            co_await within(transfer, corvane::run_append(cs.session, folder, flag_list, std::nullopt, message));
        if (!appended) co_return make_error(timed_out_text("APPEND", transfer));
        if (!*appended) co_return make_error("APPEND failed: " + appended->error().to_string());
        co_return nullptr;
      });
}

}  // namespace dariv::imap
