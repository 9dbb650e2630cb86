// The database file's commands. Those that use the connection run on the database thread, one at a
// time in call order; the start-up checks answer at once, even while a long write runs there.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "db/batch_statement.h"
#include "db/db_commands.h"
#include "db/db_service.h"

namespace dariv::commands {
namespace {

// The state of the start-up open, or why there is none.
Result<db::DbState*> db_state(const Invocation& inv) {
  db::DbService* service = inv.app->database();
  if (!service) return make_error("DB not open: this host has no database");
  if (!service->state()) return make_error("DB not open: " + service->open_error());
  return service->state();
}

template <typename T>
CommandResult with_db_state(const Invocation& inv, T&& body) {
  auto state = db_state(inv);
  if (!state) return make_error(state.error());
  return to_command_result(body(**state));
}

}  // namespace

void add_db_commands(CommandList& table) {
  table.push_back(sync("db_is_stranded", bind_sync<>({}, [](Invocation& inv) -> CommandResult {
                         auto state = db_state(inv);
                         return OrderedJson(state && db::db_is_stranded(**state));
                       })));
  table.push_back(sync("db_recheck_stranded", bind_sync<>({}, [](Invocation& inv) -> CommandResult {
                         auto state = db_state(inv);
                         return OrderedJson(state && db::db_recheck_stranded(**state, inv.app->app_data_dir()));
                       })));
  table.push_back(sync("db_take_recovery_flag", bind_sync<>({}, [](Invocation& inv) -> CommandResult {
                         return OrderedJson(db::db_take_recovery_flag(inv.app->app_data_dir()));
                       })));
  table.push_back(db_sync("db_maintenance", bind_sync<>({}, [](Invocation& inv) {
                            return with_db_state(inv, [](db::DbState& s) { return db::db_maintenance(s); });
                          })));
  table.push_back(db_sync("db_wal_checkpoint", bind_sync<>({}, [](Invocation& inv) {
                            return with_db_state(inv, [](db::DbState& s) { return db::db_wal_checkpoint(s); });
                          })));
  table.push_back(
      db_sync("db_execute_batch", bind_sync<std::vector<BatchStatement>>(
                                      {"statements"}, [](Invocation& inv, std::vector<BatchStatement> statements) {
                                        return with_db_state(
                                            inv, [&](db::DbState& s) { return db::db_execute_batch(s, statements); });
                                      })));
  table.push_back(
      db_sync("db_set_account_sentinel", bind_sync<std::int64_t>({"count"}, [](Invocation& inv, std::int64_t count) {
                return null_result(db::db_set_account_sentinel(inv.app->app_data_dir(), count));
              })));
}

}  // namespace dariv::commands
