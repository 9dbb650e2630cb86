#include "imap/client/folder_commands.h"

#include <optional>
#include <utility>
#include <vector>

#include "client/commands.h"
#include "imap/client/command_frame.h"
#include "imap/client/mutf7.h"
#include "imap/client/step_limit.h"
#include "imap/client/uid_set.h"

namespace dariv::imap {

using boost::asio::awaitable;

namespace {

// The LIST answer as far as it came. `failure` is the refusal or whatever broke the exchange; the
// entries read before it stand either way.
struct ListAnswer {
  std::vector<corvane::FolderName> entries;
  std::optional<corvane::ImapError> failure;
  bool completed = false;  // the tagged completion was read, so the session can still be talked to
};

awaitable<ListAnswer> read_list_answer(corvane::ListStream& stream) {
  ListAnswer answer;
  while (auto item = co_await stream.next()) {
    if (*item) answer.entries.push_back(std::move(item->value()));
    else answer.failure = item->take_error();
  }
  answer.completed = stream.completion_status().has_value();
  co_return answer;
}

// After these the connection itself is gone or out of step; another command on it cannot succeed.
bool connection_broken(const corvane::ImapError& e) {
  return e.kind == corvane::ImapError::Kind::Io || e.kind == corvane::ImapError::Kind::ConnectionLost;
}

// The folder record of one LIST entry, counts still 0.
ImapFolder describe_folder(const corvane::FolderName& entry) {
  ImapFolder folder;
  folder.raw_path = std::string(entry.name());
  folder.delimiter = entry.delimiter() ? std::string(*entry.delimiter()) : std::string("/");
  // A malformed encoded section keeps the name as the server sent it, so the folder is still listed.
  folder.path = decode_mutf7(folder.raw_path).value_or(folder.raw_path);
  auto cut = folder.delimiter.empty() ? std::string::npos : folder.path.rfind(folder.delimiter);
  folder.name = cut == std::string::npos ? folder.path : folder.path.substr(cut + folder.delimiter.size());
  folder.special_use = infer_special_use(entry);
  return folder;
}

}  // namespace

awaitable<Result<std::vector<ImapFolder>>> imap_list_folders(ImapConfig config) {
  co_return co_await run_imap_command<std::vector<ImapFolder>>(
      config, std::nullopt, [](CommandSession& cs) -> awaitable<Result<std::vector<ImapFolder>>> {
        const Millis step = imap_limits().step;
        // Sent ourselves rather than through run_list so that a NO or BAD arrives with its text.
        auto sent = co_await within(step, corvane::send_command(cs.session, "LIST \"\" *"));
        if (!sent) co_return make_error(timed_out_text("LIST", step));
        if (!*sent) co_return make_error("LIST failed: " + sent->error().to_string());
        corvane::ListStream stream(cs.session, std::move(sent->value()), /*fail_on_refusal=*/true);

        auto answer = co_await within(step, read_list_answer(stream));
        if (!answer) co_return make_error(timed_out_text("LIST stream", step));
        if (answer->failure && answer->entries.empty()) co_return make_error("LIST failed: " + answer->failure->to_string());

        // Once the session is out of step, every further STATUS would only wait or fail.
        bool session_sound = answer->completed;
        std::vector<ImapFolder> folders;
        folders.reserve(answer->entries.size());
        for (const auto& entry : answer->entries) {
          ImapFolder folder = describe_folder(entry);
          if (session_sound) {
            auto counted = co_await within(step, corvane::run_status(cs.session, entry.name(), "(MESSAGES UNSEEN)"));
            if (counted && *counted) {
              folder.exists = (*counted)->exists;
              folder.unseen = (*counted)->unseen.value_or(0);
            } else if (!counted || connection_broken(counted->error())) {
              // A timed-out STATUS may still be answered; the next command would read that answer.
              session_sound = false;
            }
          }
          folders.push_back(std::move(folder));
        }
        cs.reusable = session_sound;
        co_return folders;
      });
}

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
