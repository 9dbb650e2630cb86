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

// The text a shared-form statement's `sql` names in `texts`, or null when it names none.
const Json* named_text(const Json& sql, const Json& texts) {
  if (!sql.is_number_integer() || sql.get<std::int64_t>() < 0) return nullptr;
  const auto place = static_cast<std::size_t>(sql.get<std::int64_t>());
  return place < texts.size() && texts[place].is_string() ? &texts[place] : nullptr;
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
    if (sql == statement.end()) continue;
    if (const Json* text = named_text(*sql, texts)) *sql = *text;
  }
  return out;
}

// A sync's batch carries every message body it stores, a megabyte and more, and the database thread
// runs one batch after another: copying the arguments on the way to SQLite was a good part of its
// time. So the statements are taken out of the call's own arguments: each statement's values and
// text are moved, and a shared text is copied once into each statement that names it. Only a batch
// whose every statement decodes as it stands is taken this way, checked whole before anything
// moves; for any other the arguments are left untouched and nullopt tells the caller to decode
// them, which names the fault as ever.
std::optional<std::vector<BatchStatement>> take_statements(Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto list = args.find("statements");
  if (list == args.end() || !list->is_array()) return std::nullopt;
  const Json* texts = nullptr;
  if (is_shared_sql_form(args)) texts = &args["sql_texts"];
  const std::string duplicates(kDuplicateKeysMember);
  for (const Json& statement : *list) {
    if (!statement.is_object() || statement.contains(duplicates)) return std::nullopt;
    auto sql = statement.find("sql");
    auto params = statement.find("params");
    if (sql == statement.end() || params == statement.end() || !params->is_array()) return std::nullopt;
    if (!sql->is_string() && !(texts && named_text(*sql, *texts))) return std::nullopt;
  }
  std::vector<BatchStatement> statements(list->size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    Json& statement = (*list)[i];
    Json& sql = statement["sql"];
    if (sql.is_string()) statements[i].sql = std::move(sql.get_ref<std::string&>());
    else statements[i].sql = named_text(sql, *texts)->get_ref<const std::string&>();
    statements[i].params = std::move(statement["params"].get_ref<Json::array_t&>());
  }
  return statements;
}

CommandResult execute_batch(Invocation& inv, const std::vector<BatchStatement>& statements,
                            const std::optional<std::string>& chain) {
  return with_db_state(inv, [&](db::DbState& s) {
    return db::db_execute_batch(s, statements, chain.value_or(std::string()));
  });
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
  table.push_back(db_sync("db_execute_batch", [](Invocation& inv, Json&& args) -> CommandResult {
    static const SyncBody decoded = bind_sync<std::vector<BatchStatement>, std::optional<std::string>>(
        {"statements", "chain"},
        [](Invocation& inv, std::vector<BatchStatement> statements, std::optional<std::string> chain) {
          return execute_batch(inv, statements, chain);
        });
    if (auto statements = take_statements(args)) {
      auto chain = decode_args<std::optional<std::string>>(args, inv.command, {"chain"});
      if (!chain) return make_error(chain.error());
      return execute_batch(inv, *statements, std::get<0>(*chain));
    }
    if (!is_shared_sql_form(args)) return decoded(inv, std::move(args));
    // The batch is run exactly as if every statement had carried its own text, so it answers and
    // fails as one sent that way does.
    return decoded(inv, with_sql_texts_in_place(args));
  }));
  table.push_back(
      db_sync("db_set_account_sentinel", bind_sync<std::int64_t>({"count"}, [](Invocation& inv, std::int64_t count) {
                return null_result(db::db_set_account_sentinel(inv.app->app_data_dir(), count));
              })));
}

}  // namespace dariv::commands
