// The database file's commands. Those that use the connection run on the database thread, one at a
// time in call order; the start-up checks answer at once, even while a long write runs there.
#include <cstdint>
#include <optional>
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

// A batch of many rows of a few kinds repeats the same long statement texts over and over; the
// page may send each text once, in `sql_texts`, and give a statement's `sql` as its place there.
// That keeps megabytes of repeated text out of the web channel's encodings and out of the parse.
bool is_shared_sql_form(const Json& args) {
  if (!args.is_object()) return false;
  auto texts = args.find("sql_texts");
  return texts != args.end() && texts->is_array();
}

// The arguments with each statement's place in `sql_texts` replaced by its text. A place that
// names no text, or a `sql_texts` that holds anything but texts, is left as it came, and the
// batch is then refused as any statement without a text is.
Json with_sql_texts_in_place(const Json& args) {
  const Json& texts = args.at("sql_texts");
  Json out = Json::object();
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (it.key() != "sql_texts") out[it.key()] = it.value();
  }
  auto statements = out.find("statements");
  if (statements == out.end() || !statements->is_array()) return out;
  for (Json& statement : *statements) {
    if (!statement.is_object()) continue;
    auto sql = statement.find("sql");
    if (sql == statement.end() || !sql->is_number_integer() || sql->get<std::int64_t>() < 0) continue;
    const auto place = static_cast<std::size_t>(sql->get<std::int64_t>());
    if (place < texts.size() && texts[place].is_string()) *sql = texts[place];
  }
  return out;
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
  table.push_back(db_sync("db_execute_batch", [](Invocation& inv, const Json& args) -> CommandResult {
    static const SyncBody plain = bind_sync<std::vector<BatchStatement>, std::optional<std::string>>(
        {"statements", "chain"},
        [](Invocation& inv, std::vector<BatchStatement> statements, std::optional<std::string> chain) {
          return with_db_state(inv, [&](db::DbState& s) {
            return db::db_execute_batch(s, statements, chain.value_or(std::string()));
          });
        });
    if (!is_shared_sql_form(args)) return plain(inv, args);
    // The batch is run exactly as if every statement had carried its own text, so it answers and
    // fails as one sent that way does.
    return plain(inv, with_sql_texts_in_place(args));
  }));
  table.push_back(
      db_sync("db_set_account_sentinel", bind_sync<std::int64_t>({"count"}, [](Invocation& inv, std::int64_t count) {
                return null_result(db::db_set_account_sentinel(inv.app->app_data_dir(), count));
              })));
}

}  // namespace dariv::commands
