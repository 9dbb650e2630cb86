// The 44 commands of the web application: their names, argument keys and types, and whether they
// run synchronously on the event-loop thread or as a task on the worker pool.
//
// Bodies that other modules have not provided yet still decode their arguments, so a malformed
// call is refused the same way now as later, and then answer "not implemented: <name>".

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/batch_statement.h"
#include "imap/client/records.h"
#include "lib/command_binding.h"
#include "lib/shell_commands.h"
#include "smtp/client/smtp_config.h"

namespace dariv {
namespace {

using Text = std::string;
using OptText = std::optional<std::string>;
using Uids = std::vector<std::uint32_t>;
using Texts = std::vector<std::string>;
using boost::asio::awaitable;

CommandResult not_implemented(const Invocation& inv) {
  return make_error("not implemented: " + std::string(inv.command));
}

CommandResult null_result(Status s) {
  if (!s) return make_error(s.error());
  return OrderedJson(nullptr);
}

template <typename... A>
SyncBody sync_stub(std::array<std::string_view, sizeof...(A)> keys) {
  return bind_sync<A...>(keys, [](Invocation& inv, auto&&...) { return not_implemented(inv); });
}

template <typename... A>
TaskBody task_stub(std::array<std::string_view, sizeof...(A)> keys) {
  return bind_task<A...>(keys, [](Invocation inv, auto...) -> awaitable<CommandResult> {
    co_return not_implemented(inv);
  });
}

CommandSpec sync(std::string_view name, SyncBody body) { return {name, std::move(body), nullptr}; }
CommandSpec task(std::string_view name, TaskBody body) { return {name, nullptr, std::move(body)}; }

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> t;
  // Synchronous: local work only (windows, secret wrapping, the database file, the spell checker).
  t.push_back(sync("force_reload", sync_stub<>({})));
  t.push_back(sync("open_devtools", sync_stub<>({})));
  t.push_back(sync("dpapi_protect", sync_stub<Text>({"plaintextB64"})));
  t.push_back(sync("dpapi_unprotect", sync_stub<Text>({"ciphertextB64"})));
  t.push_back(sync("set_tray_tooltip", sync_stub<Text>({"tooltip"})));
  t.push_back(sync("close_splashscreen", bind_sync<>({}, [](Invocation& inv) {
                     return null_result(close_splashscreen(*inv.app));
                   })));
  t.push_back(sync("log_frontend_event",
                   bind_sync<Text, Text>({"level", "message"}, [](Invocation&, Text level, Text message) {
                     return null_result(log_frontend_event(level, message));
                   })));
  t.push_back(sync("db_is_stranded", sync_stub<>({})));
  t.push_back(sync("db_recheck_stranded", sync_stub<>({})));
  t.push_back(sync("db_take_recovery_flag", sync_stub<>({})));
  t.push_back(sync("db_maintenance", sync_stub<>({})));
  t.push_back(sync("db_wal_checkpoint", sync_stub<>({})));
  t.push_back(sync("db_execute_batch", sync_stub<std::vector<BatchStatement>>({"statements"})));
  t.push_back(sync("db_set_account_sentinel", sync_stub<std::int64_t>({"count"})));
  t.push_back(sync("spell_suggest", sync_stub<Text, Texts>({"word", "langs"})));
  t.push_back(sync("spell_add_word", sync_stub<Text, Texts>({"word", "langs"})));
  t.push_back(sync("spell_menu_select", sync_stub<std::int32_t>({"commandId"})));
  t.push_back(sync("report_gpu_context_lost", sync_stub<>({})));

  // Tasks: everything that talks to a network server.
  t.push_back(task("imap_fetch_messages", task_stub<ImapConfig, Text, Uids>({"config", "folder", "uids"})));
  t.push_back(task("imap_delta_check",
                   task_stub<ImapConfig, std::vector<DeltaCheckRequest>>({"config", "folders"})));
  t.push_back(task("imap_raw_fetch_diagnostic",
                   task_stub<ImapConfig, Text, Text>({"config", "folder", "uidRange"})));
  t.push_back(task("imap_sync_folder", task_stub<ImapConfig, Text, std::uint32_t, OptText>(
                                           {"config", "folder", "batchSize", "sinceDate"})));
  t.push_back(task("imap_search_folder",
                   task_stub<ImapConfig, Text, OptText>({"config", "folder", "sinceDate"})));
  t.push_back(task("imap_test_connection", task_stub<ImapConfig>({"config"})));
  t.push_back(task("imap_list_folders", task_stub<ImapConfig>({"config"})));
  t.push_back(task("imap_create_folder", task_stub<ImapConfig, Text>({"config", "fullPath"})));
  t.push_back(task("imap_get_folder_status", task_stub<ImapConfig, Text>({"config", "folder"})));
  t.push_back(task("imap_fetch_new_uids",
                   task_stub<ImapConfig, Text, std::uint32_t>({"config", "folder", "sinceUid"})));
  t.push_back(task("imap_search_all_uids", task_stub<ImapConfig, Text>({"config", "folder"})));
  t.push_back(task("imap_fetch_message_body",
                   task_stub<ImapConfig, Text, std::uint32_t>({"config", "folder", "uid"})));
  t.push_back(task("imap_fetch_raw_message",
                   task_stub<ImapConfig, Text, std::uint32_t>({"config", "folder", "uid"})));
  t.push_back(task("imap_fetch_attachment", task_stub<ImapConfig, Text, std::uint32_t, Text>(
                                                {"config", "folder", "uid", "partId"})));
  t.push_back(task("imap_fetch_flags", task_stub<ImapConfig, Text, Uids>({"config", "folder", "uids"})));
  t.push_back(task("imap_set_flags", task_stub<ImapConfig, Text, Uids, Texts, bool>(
                                         {"config", "folder", "uids", "flags", "add"})));
  t.push_back(task("imap_move_messages", task_stub<ImapConfig, Text, Uids, Text>(
                                             {"config", "folder", "uids", "destination"})));
  t.push_back(task("imap_delete_messages",
                   task_stub<ImapConfig, Text, Uids>({"config", "folder", "uids"})));
  t.push_back(task("imap_append_message", task_stub<ImapConfig, Text, OptText, Text>(
                                              {"config", "folder", "flags", "rawMessage"})));
  t.push_back(task("smtp_test_connection", task_stub<SmtpConfig>({"config"})));
  t.push_back(task("smtp_send_email", task_stub<SmtpConfig, Text>({"config", "rawEmail"})));
  t.push_back(task("oauth_bind_server", task_stub<std::uint16_t, Text>({"preferredPort", "state"})));
  t.push_back(task("oauth_wait_result", task_stub<std::uint32_t>({"serverId"})));
  t.push_back(task("start_oauth_server", task_stub<std::uint16_t, Text>({"port", "state"})));
  t.push_back(task("oauth_exchange_token",
                   task_stub<Text, Text, Text, Text, OptText, OptText, OptText>(
                       {"tokenUrl", "code", "clientId", "redirectUri", "codeVerifier", "clientSecret",
                        "scope"})));
  t.push_back(task("oauth_refresh_token", task_stub<Text, Text, Text, OptText, OptText>(
                                              {"tokenUrl", "refreshToken", "clientId", "clientSecret",
                                               "scope"})));
  return t;
}

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> t = build_table();
  return t;
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : table())
    if (spec.name == name) return &spec;
  return nullptr;
}

std::span<const std::string_view> command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& spec : table()) n.push_back(spec.name);
    return n;
  }();
  return names;
}

bool is_task_command(std::string_view name) {
  const CommandSpec* spec = find_command(name);
  return spec && spec->task;
}

}  // namespace dariv
