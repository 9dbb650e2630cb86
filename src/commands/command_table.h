// The command table, assembled from one list per concern. Each concern binds its commands' names,
// argument keys and types beside the bodies it owns; the table keeps the order of the web
// application's command list: the synchronous commands (shell, database, the placeholders of the
// spell checker and GPU recovery), then the tasks, everything that talks to a network server (IMAP,
// SMTP, OAuth).
//
// Bodies that other modules have not provided yet still decode their arguments, so a malformed call
// is refused the same way now as later, and then answer "not implemented: <name>".
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/command_binding.h"

namespace dariv::commands {

using CommandList = std::vector<CommandSpec>;

void add_shell_commands(CommandList& table);
void add_db_commands(CommandList& table);
void add_placeholder_commands(CommandList& table);
void add_imap_sync_commands(CommandList& table);
void add_imap_mail_commands(CommandList& table);
void add_smtp_commands(CommandList& table);
void add_oauth_commands(CommandList& table);

inline CommandResult not_implemented(const Invocation& inv) {
  return make_error("not implemented: " + std::string(inv.command));
}

inline CommandResult null_result(Status s) {
  if (!s) return make_error(s.error());
  return OrderedJson(nullptr);
}

inline CommandSpec sync(std::string_view name, SyncBody body) { return {name, std::move(body), nullptr}; }
inline CommandSpec db_sync(std::string_view name, SyncBody body) { return {name, std::move(body), nullptr, true}; }
inline CommandSpec blocking_sync(std::string_view name, SyncBody body) {
  return {name, std::move(body), nullptr, false, true};
}
inline CommandSpec task(std::string_view name, TaskBody body) { return {name, nullptr, std::move(body)}; }

}  // namespace dariv::commands
