#include "platform/services/sql_plugin.h"

#include "db/db_service.h"
#include "lib/task_runtime.h"

namespace dariv {
namespace {

// A thread for each connection: more would wait for one, fewer would leave one unused.
static_assert(kLocalReadThreads == db::kReadConnections);

// The connection string names the database by a fixed name only: a page must never be able to
// open (or create) a file elsewhere through this service.
Status check_db(const Json& args, bool required) {
  auto it = args.is_object() ? args.find("db") : args.end();
  if (it == args.end() || it->is_null()) {
    if (required) return make_error("missing the database connection string");
    return ok_status();
  }
  if (!it->is_string() || it->get<std::string>() != kSqlConnectionString)
    return make_error("only " + std::string(kSqlConnectionString) + " can be loaded");
  return ok_status();
}

Result<std::string> query_of(const Json& args) {
  if (auto q = string_arg(args, "query")) return q;
  return make_error("missing the query text");
}

Result<Json> values_of(const Json& args) {
  auto it = args.find("values");
  if (it == args.end() || it->is_null()) return Json::array();
  if (!it->is_array()) return make_error("values must be a list");
  return *it;
}

CommandResult run(const std::string& command, const Json& args, AppContext& ctx) {
  if (command != "load" && command != "select" && command != "execute" && command != "close")
    return make_error("unknown sql command " + command);
  if (auto ok = check_db(args, command != "close"); !ok) return make_error(ok.error());
  db::DbService* service = ctx.database();
  db::ReadService* reads = service ? service->reads() : nullptr;
  if (command == "close") {
    if (reads) reads->close();
    return OrderedJson(true);
  }
  if (!reads)
    return make_error(service ? "database not open: " + service->open_error() : std::string("database not open"));
  if (command == "load") return OrderedJson(std::string(kSqlConnectionString));
  auto query = query_of(args);
  if (!query) return make_error(query.error());
  auto values = values_of(args);
  if (!values) return make_error(values.error());
  return command == "select" ? reads->select(*query, *values) : reads->execute(*query, *values);
}

}  // namespace

Plugin sql_plugin(OrderedJson settings) {
  // On the runtime's read threads rather than its shared pool: one after another, a page's reads
  // then keep to one warm core.
  return worker_plugin(
      "sql", std::move(settings),
      [](const std::string& command, const Call& call, AppContext& ctx) { return run(command, call.args, ctx); },
      WorkerThreads::local_reads);
}

}  // namespace dariv
