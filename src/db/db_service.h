// The database as a host holds it: the start-up open's outcome (the managed state, or the text it
// failed with), the database thread on which the db_* commands that use the connection run, and the
// read service, which exists only once the host's own open has succeeded.
//
// A host creates one at start (before any window can call) and destroys it at the end, after the
// worker pool (read calls run there) and before anything the database thread's jobs use.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "db/db_state.h"
#include "db/db_thread.h"
#include "db/read_service.h"

namespace dariv::db {

class DbService {
 public:
  // Runs the start-up open on `data_dir`/dariv.db (this may wait for the lock, up to 8 s).
  static std::unique_ptr<DbService> open(const std::filesystem::path& data_dir);

  DbState* state() { return state_.get(); }
  // Why there is no state.
  const std::string& open_error() const { return open_error_; }
  ReadService* reads() { return reads_.get(); }
  SerialExecutor& thread() { return thread_; }

 private:
  DbService() = default;
  std::unique_ptr<DbState> state_;
  std::string open_error_;
  std::unique_ptr<ReadService> reads_;
  SerialExecutor thread_;  // last: joined first, while the state is still there
};

}  // namespace dariv::db
