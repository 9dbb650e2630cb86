#include "db/db_commands.h"

#include <chrono>
#include <optional>
#include <tuple>

#include "db/repair.h"
#include "db/sql_values.h"
#include "lib/logging.h"

namespace dariv::db {

namespace fs = std::filesystem;

namespace {

auto log() { return logging::get("brelmo::db"); }

// Values are bound by the order in which each distinct placeholder first occurs. That is only the
// caller's numbering when the n-th distinct placeholder is `$n`; anything else would put values
// in the wrong columns, so it is refused.
std::string check_placeholders(sqlite3_stmt* stmt, std::size_t values) {
  const int count = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(count) != values)
    return "statement has " + std::to_string(count) + " parameter(s) but " + std::to_string(values) +
           " value(s) were given";
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    std::string expected = "$" + std::to_string(i);
    if (!name || expected != name)
      return "parameter " + std::to_string(i) + " is " + (name ? std::string(name) : std::string("?")) +
             ", expected " + expected + " (placeholders must first appear in ascending order)";
  }
  return {};
}

// A batch runs in a transaction of its own. BEGIN inside it fails, and COMMIT, END or ROLLBACK
// would end it half way: the statements before stay committed while the rest run outside any
// transaction. Such a statement is refused before the batch begins, so nothing of it runs. The
// parser decides (connection.h), so a comment in front of COMMIT hides nothing. A statement that
// does not compile yet (its table is created earlier in the batch) is no transaction control: it
// is compiled again, and its error reported, when its turn comes.
std::string transaction_control_in(Connection& conn, const std::vector<BatchStatement>& statements) {
  for (const auto& s : statements) {
    auto prepared = conn.prepare_cached(s.sql);
    if (!prepared) continue;
    switch ((*prepared)->transaction_control()) {
      case TransactionControl::none:
        break;
      case TransactionControl::begins:
        return "SQL error: a batch statement may not begin a transaction: the batch runs in its own — " +
               std::string(utf8_prefix(s.sql, 100));
      case TransactionControl::ends:
        return "SQL error: a batch statement may not end the batch's transaction — " +
               std::string(utf8_prefix(s.sql, 100));
    }
  }
  return {};
}

// Runs one statement of a batch; an empty text on success, else the failure's description.
std::string run_statement(Connection& conn, const BatchStatement& s, std::uint64_t& rows) {
  auto prepared = conn.prepare_cached(s.sql);
  if (!prepared) return prepared.error().message;
  Statement* st = *prepared;
  Connection::Lease lease(st);
  if (st->has_trailing_statement()) return "multiple statements in one text";
  if (!st->placeholders_checked_for(s.params.size())) {
    if (auto problem = check_placeholders(st->get(), s.params.size()); !problem.empty()) return problem;
    st->note_placeholders_checked(s.params.size());
  }
  for (std::size_t i = 0; i < s.params.size(); ++i)
    if (bind_json(st->get(), static_cast<int>(i) + 1, s.params[i]) != SQLITE_OK) return conn.last_error().message;
  const auto before = sqlite3_total_changes64(conn.handle());
  int rc = sqlite3_step(st->get());
  if (rc == SQLITE_ROW) return "statement returned rows";
  if (rc != SQLITE_DONE) return conn.last_error().message;
  // sqlite3_changes keeps the count of the last INSERT/UPDATE/DELETE, so a statement that changes
  // nothing (CREATE, a PRAGMA) would count that earlier statement's rows again.
  if (sqlite3_total_changes64(conn.handle()) != before)
    rows += static_cast<std::uint64_t>(sqlite3_changes64(conn.handle()));
  return {};
}

// Checkpoints on the host's own connection do not compete with the background one: SQLite lets one
// checkpoint run at a time and answers every other with SQLITE_BUSY, without waiting.
std::optional<Checkpointer::Hold> hold_checkpoints(DbState& state) {
  if (auto* checkpointer = state.checkpointer()) return checkpointer->hold();
  return std::nullopt;
}

Result<BatchResult> run_batch(DbState::Guard& guard, DbState& state, const std::vector<BatchStatement>& statements,
                              std::chrono::steady_clock::time_point t0) {
  Connection& conn = guard.connection();

  if (auto refused = transaction_control_in(conn, statements); !refused.empty()) return make_error(refused);
  if (auto* checkpointer = state.checkpointer()) checkpointer->catch_up();
  if (auto begun = conn.exec("BEGIN TRANSACTION"); !begun) return make_error("BEGIN failed: " + begun.error().message);

  std::uint64_t rows = 0;
  for (const auto& s : statements) {
    std::string failure = run_statement(conn, s, rows);
    if (!failure.empty()) {
      (void)conn.exec("ROLLBACK");
      return make_error("SQL error: " + failure + " — " + std::string(utf8_prefix(s.sql, 100)));
    }
  }
  if (auto committed = conn.exec("COMMIT"); !committed) {
    // A COMMIT that failed may leave the transaction open; the next BEGIN would then fail for
    // ever.
    if (!sqlite3_get_autocommit(conn.handle())) (void)conn.exec("ROLLBACK");
    return make_error("COMMIT failed: " + committed.error().message);
  }
  // The batch's time, and its slow-batch warning, end here: the checkpoint runs off this thread.
  const auto elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  if (elapsed_ms > 500)
    log()->warn("db_execute_batch: {} statements, {} affected, {}ms", statements.size(), rows, elapsed_ms);
  if (statements.size() >= 5) {
    if (auto* checkpointer = state.checkpointer()) checkpointer->request();
    else (void)conn.query_three_ints("PRAGMA wal_checkpoint(PASSIVE)");
  }
  return BatchResult{rows, elapsed_ms};
}

}  // namespace

Result<BatchResult> db_execute_batch(DbState& state, const std::vector<BatchStatement>& statements,
                                     const std::string& chain) {
  const auto t0 = std::chrono::steady_clock::now();
  auto guard = state.lock();
  if (!guard) return make_error(guard.error());
  if (!chain.empty() && guard->chain_failed(chain))
    return make_error("SQL error: an earlier batch of its chain failed — " +
                      std::string(utf8_prefix(statements.empty() ? std::string_view() : statements.front().sql, 100)));
  auto result = run_batch(*guard, state, statements, t0);
  if (!result && !chain.empty()) guard->note_chain_failed(chain);
  return result;
}

Result<std::string> db_maintenance(DbState& state) {
  auto guard = state.lock();
  if (!guard) return make_error(guard.error());
  auto held = hold_checkpoints(state);
  auto ckpt = guard->connection().query_three_ints("PRAGMA wal_checkpoint(PASSIVE)");
  std::array<int, 3> v = ckpt ? *ckpt : std::array<int, 3>{-1, -1, -1};
  (void)guard->connection().exec("PRAGMA incremental_vacuum(500)");
  std::string text = "maintenance: wal_ckpt=(" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," +
                     std::to_string(v[2]) + "), vacuum=500_pages";
  log()->info("{}", text);
  return text;
}

Result<std::string> db_wal_checkpoint(DbState& state) {
  auto guard = state.lock();
  if (!guard) return make_error(guard.error());
  auto held = hold_checkpoints(state);
  auto ckpt = guard->connection().query_three_ints("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!ckpt) return make_error("wal_checkpoint: " + ckpt.error().message);
  std::string text = "WAL checkpoint: busy=" + std::to_string((*ckpt)[0]) + ", log=" + std::to_string((*ckpt)[1]) +
                     " pages, checkpointed=" + std::to_string((*ckpt)[2]) + " pages";
  log()->info("{}", text);
  return text;
}

bool db_is_stranded(const DbState& state) { return state.stranded(); }

bool db_recheck_stranded(DbState& state, const fs::path& data_dir) {
  if (state.stranded()) return true;
  if (data_dir.empty()) return false;
  const fs::path db = data_dir / "dariv.db";
  std::int64_t page_count = -1, page_size = 0;
  if (auto guard = state.try_lock()) {
    if (!*guard) return false;
    auto pc = (*guard)->connection().query_int("PRAGMA page_count");
    auto ps = (*guard)->connection().query_int("PRAGMA page_size");
    page_count = pc ? *pc : -1;
    page_size = ps ? *ps : 0;
    state.note_pages(page_count, page_size);
  } else {
    // A write holds the connection, perhaps for minutes (an index rebuild of a large mailbox), and
    // a window's start-up waits for this answer. While the name still leads to the file the
    // connection was opened on, the connection cannot be stranded; otherwise the size it had when
    // last seen decides.
    if (state.opened_file_is(db.string())) return false;
    std::tie(page_count, page_size) = state.known_pages();
  }
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(db, ec);
  if (ec) return false;
  if (!is_size_orphan(page_count, page_size, file_size)) return false;
  log()->error(
      "db_recheck_stranded: ORPHAN detected post-boot. This connection holds {} pages (page_size={}) but the file at {} "
      "is {} bytes — the real mailbox is on the path while this process sits on a throwaway inode. Signaling "
      "frontend recovery (data is safe on disk).",
      page_count, page_size, logging::escape_control(db.string()), file_size);
  return true;
}

bool db_take_recovery_flag(const fs::path& data_dir) {
  if (data_dir.empty()) return false;
  const fs::path flag = (data_dir / "dariv.db").string() + ".recovered";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(flag, ec)) || ec) return false;
  fs::remove(flag, ec);  // a flag that cannot be deleted is simply seen again next time
  return true;
}

Status db_set_account_sentinel(const fs::path& data_dir, std::int64_t count) {
  if (data_dir.empty()) return make_error("app_data_dir: no application data folder");
  write_account_sentinel((data_dir / "dariv.db").string(), count);
  return ok_status();
}

}  // namespace dariv::db
