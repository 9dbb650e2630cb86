#include "imap/client/folder_commands.h"

#include <utility>

#include "client/commands.h"
#include "imap/client/command_frame.h"
#include "imap/client/mutf7.h"
#include "imap/client/step_limit.h"

namespace dariv::imap {

using boost::asio::awaitable;

awaitable<Result<std::nullptr_t>> imap_create_folder(ImapConfig config, std::string full_path) {
  co_return co_await run_imap_command<std::nullptr_t>(
      config, std::nullopt, [&full_path](CommandSession& cs) -> awaitable<Result<std::nullptr_t>> {
        const Millis step = imap_limits().step;
        // A name with a line break goes out as received so that the library refuses it by name;
        // encoded, it would create a folder nobody asked for.
        bool has_break = full_path.find_first_of("\r\n") != std::string::npos;
        std::string wire = has_break ? full_path : encode_mutf7(full_path).value_or(full_path);
        auto created = co_await within(step, corvane::run_create(cs.session, wire));
        if (!created) co_return make_error(timed_out_text("CREATE", step));
        if (!*created) co_return make_error("CREATE " + full_path + " failed: " + created->error().to_string());
        co_return nullptr;
      });
}

awaitable<Result<ImapFolderStatus>> imap_get_folder_status(ImapConfig config, std::string folder) {
  co_return co_await run_imap_command<ImapFolderStatus>(
      config, std::nullopt, [&folder](CommandSession& cs) -> awaitable<Result<ImapFolderStatus>> {
        const Millis step = imap_limits().step;
        auto answer =
            co_await within(step, corvane::run_status(cs.session, folder, "(UIDVALIDITY UIDNEXT MESSAGES UNSEEN)"));
        if (!answer) co_return make_error(timed_out_text("STATUS", step));
        if (!*answer) co_return make_error("STATUS failed: " + answer->error().to_string());
        const corvane::MailboxInfo& m = answer->value();
        co_return ImapFolderStatus{m.uid_validity.value_or(0), m.uid_next.value_or(0), m.exists,
                                   m.unseen.value_or(0), m.highest_modseq};
      });
}

}  // namespace dariv::imap
