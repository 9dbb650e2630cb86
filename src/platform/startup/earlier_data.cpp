#include "platform/startup/earlier_data.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "lib/logging.h"

namespace dariv {
namespace fs = std::filesystem;

namespace {

auto log() { return logging::get("brelmo"); }

constexpr const char* kSideSuffixes[] = {"-wal", "-shm"};
constexpr const char* kMigratedMarker = ".earlier_data_migrated";
// Attachment caches are a handful of levels deep; anything deeper is a fault, not data.
constexpr int kMaxCopyDepth = 32;

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool set(const std::optional<std::string>& v) { return v && !v->empty(); }

fs::path with_suffix(const fs::path& file, const char* suffix) { return fs::path(file.string() + suffix); }

// The size of a regular file; none when it is absent or its metadata cannot be read.
std::optional<std::uintmax_t> regular_file_size(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return size;
}

enum class AccountRows { none, some, unknown };

// A file without SQLite's header holds no database, and SQLite is kept off it: with a log file
// beside it SQLite would create a shared-memory file before it looks at the header.
bool has_sqlite_header(const fs::path& p) {
  static constexpr char kMagic[] = "SQLite format 3";  // with its terminating NUL: 16 bytes
  char head[sizeof kMagic] = {};
  std::ifstream in(p, std::ios::binary);
  in.read(head, sizeof head);
  return in.gcount() == sizeof head && std::equal(head, head + sizeof head, kMagic);
}

// Read-only look into a small database. Only a plain "there are none" lets it be deleted: a file
// that SQLite cannot read for any other reason (locked, damaged) may still be the user's data.
AccountRows account_rows(const fs::path& db_path) {
  if (!has_sqlite_header(db_path)) return AccountRows::none;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  AccountRows answer = AccountRows::unknown;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='accounts'", -1,
                            &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      bool has_table = sqlite3_column_int64(st, 0) > 0;
      answer = has_table ? AccountRows::unknown : AccountRows::none;
      if (has_table) {
        sqlite3_finalize(st);
        st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM accounts", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
          answer = sqlite3_column_int64(st, 0) > 0 ? AccountRows::some : AccountRows::none;
      }
    } else if ((rc & 0xff) == SQLITE_NOTADB) {
      answer = AccountRows::none;  // not a database at all, so no accounts in it
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return answer;
}

// An empty stub: database and write-ahead log together below the limit, and nothing of the user's
// in it. `size` is the database file's own size, already read by the caller.
bool is_stub(const fs::path& db, std::uintmax_t size) {
  std::uintmax_t total = size + regular_file_size(with_suffix(db, "-wal")).value_or(0);
  return total < kStubLimitBytes && account_rows(db) == AccountRows::none;
}

void remove_with_side_files(const fs::path& db) {
  std::error_code ignored;
  fs::remove(db, ignored);
  for (const char* suffix : kSideSuffixes) fs::remove(with_suffix(db, suffix), ignored);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

void write_migrated_marker(const fs::path& app_data_dir, const fs::path& source) {
  std::ofstream out(app_data_dir / kMigratedMarker, std::ios::binary | std::ios::trunc);
  out << source.string() << '\n';
  out.close();
  if (!out)
    log()->warn("could not write {}; the earlier data may be looked at again next start",
                (app_data_dir / kMigratedMarker).string());
}

Status rename_in_place(const fs::path& app_data_dir, const fs::path& zibe, const fs::path& dariv) {
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  fs::rename(zibe, dariv, ec);
  if (ec) return make_error("rename zibe.db → dariv.db: " + ec.message());
  for (const char* suffix : kSideSuffixes) {
    auto side = with_suffix(zibe, suffix);
    if (!regular_file_size(side)) continue;
    std::error_code ignored;
    fs::rename(side, with_suffix(dariv, suffix), ignored);
  }
  log()->info("Migrated database: {} → {}", zibe.string(), dariv.string());
  return ok_status();
}

Status copy_earlier_folder(const fs::path& app_data_dir, const fs::path& earlier, const fs::path& dariv) {
  std::error_code ec;
  bool created = fs::create_directories(app_data_dir, ec);
  if (ec) return make_error("create new dir: " + ec.message());
  // The folder will hold the user's mail.
  if (created) fs::permissions(app_data_dir, fs::perms::owner_all, ec);

  const auto copy = fs::copy_options::overwrite_existing;
  fs::copy_file(earlier / "zibe.db", dariv, copy, ec);
  if (ec) return make_error("copy zibe.db: " + ec.message());
  for (const char* suffix : kSideSuffixes) {
    auto side = with_suffix(earlier / "zibe.db", suffix);
    if (!regular_file_size(side)) continue;
    fs::copy_file(side, with_suffix(dariv, suffix), copy, ec);
    if (ec) return make_error(std::string("copy zibe.db") + suffix + ": " + ec.message());
  }

  // The secret store turns zibe.key into dariv.key only while dariv.key is absent; with a key of
  // our own present, a copied zibe.key would only linger as a second secret on disk.
  if (regular_file_size(earlier / "zibe.key")) {
    if (fs::exists(app_data_dir / "dariv.key", ec)) {
      log()->info("Keeping dariv.key; zibe.key of {} not copied", earlier.string());
    } else {
      fs::copy_file(earlier / "zibe.key", app_data_dir / "zibe.key", copy, ec);
      if (ec) return make_error("copy zibe.key: " + ec.message());
    }
  }

  // symlink_status: a cache folder that is a link is not followed, as inside it.
  if (fs::is_directory(fs::symlink_status(earlier / "attachment_cache", ec))) {
    if (auto copied = copy_dir_recursive(earlier / "attachment_cache", app_data_dir / "attachment_cache"); !copied)
      log()->warn("attachment_cache copy failed (non-fatal): {}", copied.error());
  }

  log()->info("Migrated full app-data: {} → {}", earlier.string(), app_data_dir.string());
  return ok_status();
}

Status copy_dir_at_depth(const fs::path& source, const fs::path& destination, int depth) {
  if (depth > kMaxCopyDepth)
    return make_error("copy stopped: " + source.string() + " is nested more than " + std::to_string(kMaxCopyDepth) +
                      " folders deep");
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return make_error("create_dir " + destination.string() + ": " + ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return make_error("read_dir " + source.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return make_error("read entry: " + ec.message());
    auto kind = it->symlink_status(ec);
    if (ec) return make_error("read entry: " + ec.message());
    auto target = destination / it->path().filename();
    if (fs::is_directory(kind)) {
      if (auto copied = copy_dir_at_depth(it->path(), target, depth + 1); !copied) return copied;
    } else if (fs::is_regular_file(kind)) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return make_error("copy " + it->path().string() + ": " + ec.message());
    }
  }
  if (ec) return make_error("read entry: " + ec.message());
  return ok_status();
}

}  // namespace

EarlierDataEnvironment EarlierDataEnvironment::from_process() {
  return {env_value("APPDATA"), env_value("XDG_DATA_HOME"), env_value("HOME")};
}

std::optional<fs::path> earlier_product_dir(const EarlierDataEnvironment& env) {
  if (set(env.appdata)) return fs::path(*env.appdata) / "com.brintoza.app";
  if (set(env.xdg_data_home) && env.xdg_data_home->front() == '/')
    return fs::path(*env.xdg_data_home) / "com.brintoza.app";
  if (set(env.home)) return fs::path(*env.home) / ".local" / "share" / "com.brintoza.app";
  return std::nullopt;
}

Status migrate_earlier_product_data(const fs::path& app_data_dir, const EarlierDataEnvironment& env) {
  std::error_code ec;
  if (fs::exists(app_data_dir / kMigratedMarker, ec)) return ok_status();

  const fs::path dariv = app_data_dir / "dariv.db";
  auto dariv_size = regular_file_size(dariv);
  if (dariv_size && !is_stub(dariv, *dariv_size)) return ok_status();

  const fs::path local_zibe = app_data_dir / "zibe.db";
  bool rename = false;
  std::optional<fs::path> earlier;
  if (auto size = regular_file_size(local_zibe)) {
    if (!is_stub(local_zibe, *size)) {
      rename = true;
    } else {
      log()->info("Ignoring empty stub zibe.db ({} bytes) in {}", *size, app_data_dir.string());
      remove_with_side_files(local_zibe);
    }
  }
  if (!rename) {
    earlier = earlier_product_dir(env);
    if (earlier && (!regular_file_size(*earlier / "zibe.db") || same_folder(*earlier, app_data_dir))) earlier.reset();
    if (!earlier) return ok_status();
  }

  if (dariv_size) {
    log()->info("Removing empty stub dariv.db ({} bytes) before migration", *dariv_size);
    remove_with_side_files(dariv);
  }

  Status done = rename ? rename_in_place(app_data_dir, local_zibe, dariv)
                       : copy_earlier_folder(app_data_dir, *earlier, dariv);
  if (done) write_migrated_marker(app_data_dir, rename ? local_zibe : *earlier);
  return done;
}

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  return copy_dir_at_depth(source, destination, 0);
}

}  // namespace dariv
