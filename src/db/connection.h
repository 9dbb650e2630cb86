// A thin RAII layer over SQLite: one `Connection` owns a database handle and its prepared
// statements; a `Statement` is a compiled statement that is reset (not finalised) between uses.
//
// Statements come from a per-connection cache keyed by their text, because the web application
// sends the same few hundred statement texts over and over and compiling dominates small writes.
// A cached statement is handed out reset and with its bindings cleared. The cache is bounded; when
// it is full it is emptied, which is cheap compared with keeping a recency list for a hit rate
// that stays near one anyway.
//
// Errors are values carrying SQLite's extended result code and its message, so callers decide on
// codes (corruption, busy) and show the message.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/result.h"

namespace dariv::db {

struct SqlError {
  int code = SQLITE_ERROR;  // extended result code
  std::string message;
};

template <typename T>
class SqlResult {
 public:
  SqlResult(T value) : ok_(true), value_(std::move(value)) {}
  SqlResult(SqlError error) : ok_(false), error_(std::move(error)) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  T& operator*() { return value_; }
  T* operator->() { return &value_; }
  const SqlError& error() const { return error_; }

 private:
  bool ok_;
  T value_{};
  SqlError error_;
};

// What a statement does to the transaction, as SQLite's parser saw it when compiling it: BEGIN,
// or COMMIT, END and ROLLBACK. Savepoints are neither: inside a transaction they nest in it.
enum class TransactionControl { none, begins, ends };

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt, bool has_trailing_statement,
                     TransactionControl control = TransactionControl::none)
      : stmt_(stmt), has_trailing_statement_(has_trailing_statement), control_(control) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // The text held a second statement after the first.
  bool has_trailing_statement() const { return has_trailing_statement_; }
  // Of the first statement of the text.
  TransactionControl transaction_control() const { return control_; }
  int parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
  // Back to its initial state with every parameter unbound, ready for the next use.
  void reset();
  // A statement's placeholders are those of its text, so a check of them for a number of values
  // (the batch path's) holds for every later use with as many; a batch runs the same few texts
  // hundreds of times.
  bool placeholders_checked_for(std::size_t values) const { return checked_values_ == values; }
  void note_placeholders_checked(std::size_t values) { checked_values_ = values; }

 private:
  sqlite3_stmt* stmt_;
  bool has_trailing_statement_;
  TransactionControl control_;
  std::size_t checked_values_ = static_cast<std::size_t>(-1);
};

class Connection {
 public:
  // `flags` as for sqlite3_open_v2. SQLite allocates a handle even when the open fails; it is
  // closed here, and the error carries its message. Every connection is confined to its own file:
  // defensive mode, and no ATTACH, DETACH or VACUUM INTO.
  static SqlResult<std::unique_ptr<Connection>> open(const std::string& path, int flags);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  // Runs one or more statements that yield nothing the caller needs.
  SqlResult<Unit> exec(const std::string& sql);
  // The first column of the first row as a 64-bit integer.
  SqlResult<std::int64_t> query_int(const std::string& sql);
  // The first row's first three columns as 32-bit integers (checkpoint answers).
  SqlResult<std::array<int, 3>> query_three_ints(const std::string& sql);

  // A statement from the cache, compiled on first use. It stays owned by the connection; the
  // caller resets it after use (Lease does).
  SqlResult<Statement*> prepare_cached(std::string_view sql);

  // Resets a cached statement when it goes out of scope, so a failure path cannot leave it busy
  // (a busy statement keeps a read transaction open and blocks checkpoints), and clears its
  // bindings, which may point into the caller's values (see bind_json).
  class Lease {
   public:
    explicit Lease(Statement* s) : s_(s) {}
    ~Lease() { if (s_) s_->reset(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
   private:
    Statement* s_;
  };

  SqlError last_error() const;
  std::size_t cached_statements() const { return cache_.size(); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static constexpr std::size_t kCacheLimit = 512;

  sqlite3* db_;
  // Set by the authorizer while a statement compiles.
  TransactionControl noted_control_ = TransactionControl::none;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> cache_;
};

}  // namespace dariv::db
