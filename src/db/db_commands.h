// The bodies of the seven database commands. Those that use the connection run on the database
// thread, one at a time in call order (see DbService); the batch holds the state's lock from before
// BEGIN to after its checkpoint, so the web application's readers see a batch whole or not at all.
// The three start-up checks (stranded, recheck, recovery flag) answer on the calling thread and
// never wait for the connection: a window's start-up waits for them, and must not wait behind a
// long write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "db/batch_statement.h"
#include "db/db_state.h"

namespace dariv::db {

// `chain` empty: a batch of its own. Otherwise the batch is refused, unrun, when an earlier batch
// of the same chain failed, and its own failure refuses the chain's later batches.
Result<BatchResult> db_execute_batch(DbState& state, const std::vector<BatchStatement>& statements,
                                     const std::string& chain = {});
Result<std::string> db_maintenance(DbState& state);
Result<std::string> db_wal_checkpoint(DbState& state);
bool db_is_stranded(const DbState& state);
// `data_dir` empty: the folder could not be resolved.
bool db_recheck_stranded(DbState& state, const std::filesystem::path& data_dir);
bool db_take_recovery_flag(const std::filesystem::path& data_dir);
Status db_set_account_sentinel(const std::filesystem::path& data_dir, std::int64_t count);

}  // namespace dariv::db
