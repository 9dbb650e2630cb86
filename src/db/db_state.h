// The database layer's managed state and its open at start-up.
//
// One SQLite connection of the host's own on `dariv.db`, behind one mutex; the start-up lock file;
// and the `stranded` verdict: the account-count sentinel beside the file says there were accounts,
// yet this connection sees none, so it is probably attached to the wrong (stale) file.
//
// Side files are named after the database path with a suffix: .lock, .acctcount (the sentinel),
// .recovered (set after a corrupt file was replaced), .corrupt (quarantined files), -wal, -shm.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "db/checkpointer.h"
#include "db/connection.h"
#include "db/lock_file.h"

namespace dariv::db {

class DbState {
 public:
  DbState(std::unique_ptr<Connection> connection, bool stranded);
  ~DbState();
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;

  // Use of the connection. A holder that leaves by an exception may have left a transaction half
  // done; the lock is then broken for good and every later taker gets "DB lock: …".
  class Guard {
   public:
    Guard(DbState& state, std::unique_lock<std::mutex> lock)
        : state_(&state), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->broken_ = true;
    }
    Connection& connection() { return *state_->connection_; }
    // Batches sent one after another without waiting for each answer (a sync's chunks) name a
    // chain. Once one of them has failed, every later batch of its chain is refused, so nothing of
    // a chain lands after a batch of it that did not.
    bool chain_failed(const std::string& chain) const;
    void note_chain_failed(const std::string& chain);

   private:
    DbState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };
  Result<Guard> lock();
  // As lock(), but never waits: none while another holder has the connection.
  std::optional<Result<Guard>> try_lock();

  bool stranded() const { return stranded_; }

  // Runs the checkpoints after large batches off the connection; none for a connection without a
  // file of its own, or when the file could not be opened a second time (the checkpoints then run
  // on the connection, as SQLite does by itself).
  Checkpointer* checkpointer() { return checkpointer_.get(); }

  // What a look at the connection's file can use while a long write holds the connection: the file
  // it was opened on, and its size in pages when last seen. Noted at the open and at every look.
  void note_opened_file(const std::string& db_path);
  void note_pages(std::int64_t page_count, std::int64_t page_size);
  // Whether `db_path` still names the file the connection was opened on; false when unknown.
  bool opened_file_is(const std::string& db_path) const;
  std::pair<std::int64_t, std::int64_t> known_pages() const;

  std::unique_ptr<LockFile> lock_file;  // absent when the start-up lock was not obtained

 private:
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  // After the connection, so that it is stopped and closed before the connection closes.
  std::unique_ptr<Checkpointer> checkpointer_;
  // SQLite's default for its automatic checkpoint.
  static constexpr int kAutoCheckpointPages = 1000;
  bool broken_ = false;  // under mutex_
  // The chains whose batches failed, newest last (under mutex_). A chain is one sender's run of
  // batches, so only the last few can still have a batch on its way.
  std::deque<std::string> failed_chains_;
  static constexpr std::size_t kFailedChainsKept = 64;
  const bool stranded_;
  mutable std::mutex noted_mutex_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> opened_file_;  // device, inode
  std::int64_t page_count_ = -1;
  std::int64_t page_size_ = 0;
};

// A state, or an error text with SQLite's extended result code of the failure (0 when the
// failure was not SQLite's).
struct OpenOutcome {
  std::unique_ptr<DbState> state;
  std::string error;
  int code = 0;
  bool ok() const { return state != nullptr; }
  static OpenOutcome failure(std::string text, int code) { return {nullptr, std::move(text), code}; }
};

// The whole start-up open: lock, forensic line, connection, and the repairs of a corrupt or
// stranded file. The result carries the lock handle; on an error the lock is released.
OpenOutcome open_db_with_recovery(const std::string& db_path);

// One connection with the PRAGMA block, the header read, the stranded test and (when healthy) the
// TRUNCATE checkpoint. No lock handle.
OpenOutcome open_fast_connection(const std::string& db_path);

// Logs sizes, canonical path and the first 32 header bytes of the database file.
void log_db_forensics(const std::string& db_path);

std::optional<std::int64_t> read_account_sentinel(const std::string& db_path);
// Writes max(count, 0); failures are ignored.
void write_account_sentinel(const std::string& db_path, std::int64_t count);

}  // namespace dariv::db
