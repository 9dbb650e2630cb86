// What the start-up open does with a corrupt or a stranded database file.
//
// Corrupt (SQLite says SQLITE_CORRUPT or SQLITE_NOTADB): the file and its -wal/-shm are moved aside
// as dariv.db.corrupt (earlier quarantined files are kept, the next one is numbered), a fresh
// database is created, the sentinel is reset to 0 and dariv.db.recovered tells the web application.
//
// Stranded (the sentinel expects accounts, the connection sees none): when the connection's idea of
// the size is far below the file now at the path (a size orphan), the -wal/-shm are deleted and the
// file reopened once; otherwise it is reopened up to twelve times, 200 ms apart, in case a previous
// process lets go of the old file. When nothing helps the state stays stranded and the web
// application shows its recovery screen.
//
// Nothing here moves or deletes a file next to the database unless the start-up lock is held: an
// unlocked file may be in use by another process of the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "db/db_state.h"

namespace dariv::db {

// True for SQLite's corruption codes only; any other failure is passed on, never quarantined.
bool is_corruption_error(int sqlite_code);

OpenOutcome quarantine_and_recreate(const std::string& db_path, const OpenOutcome& failed, bool have_lock);

// The connection believes the file holds page_count × page_size bytes while the file at the path is
// more than four times that and more than 8 MiB larger.
bool is_size_orphan(std::int64_t page_count, std::int64_t page_size, std::uint64_t file_size);

using OpenFn = std::function<OpenOutcome(const std::string&)>;
using SleepFn = std::function<void(std::chrono::milliseconds)>;

OpenOutcome repair_stranded(const std::string& db_path, std::unique_ptr<DbState> stranded, bool have_lock,
                            const OpenFn& open = open_fast_connection, const SleepFn& sleep = {});

}  // namespace dariv::db
