#include "db/connection.h"

#include <cctype>
#include <string_view>

namespace dariv::db {

namespace {

// SQL comes from the web application, so it must not reach past `dariv.db`: an attached database is
// any file the user can open (and `file:…?mode=rwc` creates one), VACUUM INTO writes a copy anywhere.
// VACUUM itself attaches a private temporary database with an empty name, which stays allowed.
//
// The same callback notes what SQLite's parser found a statement to be when it begins or ends a
// transaction: no text search sees through a comment in front of COMMIT as the parser does.
int authorize(void* noted, int action, const char* arg, const char*, const char*, const char*) {
  if (action == SQLITE_DETACH) return SQLITE_DENY;
  if (action == SQLITE_ATTACH && !(arg && *arg == '\0')) return SQLITE_DENY;  // arg: the file name
  if (action == SQLITE_TRANSACTION) {  // arg: BEGIN, COMMIT or ROLLBACK
    auto* kind = static_cast<TransactionControl*>(noted);
    *kind = arg && std::string_view(arg) == "BEGIN" ? TransactionControl::begins : TransactionControl::ends;
  }
  return SQLITE_OK;
}

}  // namespace

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqlResult<std::unique_ptr<Connection>> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError error{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    if (db) error.code = sqlite3_extended_errcode(db);
    sqlite3_close_v2(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  // Defensive mode takes away what lets plain SQL corrupt the file (writable_schema, writes to
  // sqlite_dbpage and shadow tables, journal_mode=OFF).
  int defensive = 0;
  std::unique_ptr<Connection> conn(new Connection(db));  // closes the handle on the failures below
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK || !defensive ||
      sqlite3_set_authorizer(db, authorize, &conn->noted_control_) != SQLITE_OK)
    return SqlError{SQLITE_ERROR, "cannot restrict the database connection"};
  return conn;
}

Connection::~Connection() {
  cache_.clear();  // statements before the handle
  sqlite3_close_v2(db_);
}

SqlError Connection::last_error() const { return SqlError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)}; }

SqlResult<Unit> Connection::exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return last_error();
  return Unit{};
}

namespace {

// Runs a one-off statement to its first row; the caller reads columns before `finalize`.
struct OneShot {
  sqlite3_stmt* stmt = nullptr;
  ~OneShot() { sqlite3_finalize(stmt); }
};

}  // namespace

SqlResult<std::int64_t> Connection::query_int(const std::string& sql) {
  OneShot q;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.stmt, nullptr) != SQLITE_OK) return last_error();
  int rc = sqlite3_step(q.stmt);
  if (rc == SQLITE_ROW) return static_cast<std::int64_t>(sqlite3_column_int64(q.stmt, 0));
  if (rc == SQLITE_DONE) return SqlError{SQLITE_DONE, "query returned no rows"};
  return last_error();
}

SqlResult<std::array<int, 3>> Connection::query_three_ints(const std::string& sql) {
  OneShot q;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.stmt, nullptr) != SQLITE_OK) return last_error();
  int rc = sqlite3_step(q.stmt);
  if (rc == SQLITE_ROW)
    return std::array<int, 3>{sqlite3_column_int(q.stmt, 0), sqlite3_column_int(q.stmt, 1),
                              sqlite3_column_int(q.stmt, 2)};
  if (rc == SQLITE_DONE) return SqlError{SQLITE_DONE, "query returned no rows"};
  return last_error();
}

SqlResult<Statement*> Connection::prepare_cached(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) return it->second.get();
  std::string key(sql);

  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  noted_control_ = TransactionControl::none;
  if (sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         &tail) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return last_error();
  }
  if (!stmt) return SqlError{SQLITE_MISUSE, "empty statement"};
  const TransactionControl control = noted_control_;
  // Whatever follows the first statement must compile to nothing (white space, comments, a
  // semicolon); a second statement would otherwise be dropped without a word.
  bool trailing = false;
  const char* end = key.data() + key.size();
  while (tail && tail < end) {
    sqlite3_stmt* next = nullptr;
    const char* next_tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &next, &next_tail);
    if (rc != SQLITE_OK || next) {
      trailing = true;
      sqlite3_finalize(next);
      break;
    }
    if (next_tail == tail) break;
    tail = next_tail;
  }
  if (cache_.size() >= kCacheLimit) cache_.clear();
  auto owned = std::make_unique<Statement>(stmt, trailing, control);
  Statement* raw = owned.get();
  cache_.emplace(std::move(key), std::move(owned));
  return raw;
}

}  // namespace dariv::db
