// Shared by the database tests: a private temporary folder, captured log lines, and small readers
// of real SQLite files through a connection of the test's own.
#pragma once

#include "log_capture.h"
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>


#include "lib/logging.h"

namespace dariv::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dariv-db-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string db() const { return (path_ / "dariv.db").string(); }

 private:
  std::filesystem::path path_;
};

// Database lines without the logger name, as the tests quote them.
struct DbLogCapture : LogCapture {
  DbLogCapture() : LogCapture("%l %v") {}
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs `sql` on a separate connection and answers the first column of the first row as text
// ("NULL" for null, "" when there is no row).
inline std::string scalar(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    auto* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "NULL";
  } else if (!st) {
    out = std::string("error: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Makes an ordinary database with an accounts table of `accounts` rows, outside the host.
inline void make_db_with_accounts(const std::string& db_path, int accounts) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE accounts (id INTEGER PRIMARY KEY, email TEXT)", nullptr, nullptr, nullptr);
  for (int i = 0; i < accounts; ++i)
    sqlite3_exec(db, "INSERT INTO accounts (email) VALUES ('a@example.org')", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace dariv::test
