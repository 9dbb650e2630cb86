/*
 * Opens the database at start-up, judges whether the connection landed on the wrong, empty file,
 * and then serialises its use. open_db_with_recovery takes the file lock, logs forensics, tries
 * open_fast_connection and, by its outcome, returns the state, the error or a repair's result. The
 * evidence is the number in the `.acctcount` file: above zero while no accounts can be read means
 * stranded. Of the two mutexes, mutex_ covers the connection and is handed to a Guard, while
 * noted_mutex_ covers the remembered file identity and page counts, which can therefore be read
 * during a long write.
 */
#include "db/db_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "db/repair.h"
#include "lib/logging.h"

namespace dariv::db {

namespace fs = std::filesystem;

DbState::DbState(std::unique_ptr<Connection> connection, bool stranded)
    : connection_(std::move(connection)), stranded_(stranded) {
  if (connection_) checkpointer_ = Checkpointer::beside(connection_->handle());
  if (!checkpointer_) return;
  // SQLite's own automatic checkpoint runs inside the COMMIT that makes the log long, so a large
  // batch waited for the copy of everything it wrote. The same threshold now asks the background
  // checkpoint instead (a hook of one's own replaces the automatic one).
  sqlite3_wal_hook(
      connection_->handle(),
      [](void* checkpointer, sqlite3*, const char*, int pages) {
        static_cast<Checkpointer*>(checkpointer)->note_log_pages(pages);
        if (pages >= kAutoCheckpointPages) static_cast<Checkpointer*>(checkpointer)->request();
        // The commit is already done when the hook runs; another code would make it look failed to
        // the caller.
        return SQLITE_OK;
      },
      checkpointer_.get());
}

// The hook holds a raw pointer to the checkpointer, so it is removed first; the checkpointer then
// goes while the connection is still open.
DbState::~DbState() {
  if (checkpointer_) sqlite3_wal_hook(connection_->handle(), nullptr, nullptr);
  checkpointer_.reset();
}

// broken_ is read only once the mutex is held. The Guard takes the lock over, so the mutex stays
// locked after a successful return.
Result<DbState::Guard> DbState::lock() {
  std::unique_lock lock(mutex_);
  if (broken_) return make_error("DB lock: a previous holder failed while holding the database lock");
  return Guard(*this, std::move(lock));
}

bool DbState::Guard::chain_failed(const std::string& chain) const {
  const auto& failed = state_->failed_chains_;
  return std::find(failed.begin(), failed.end(), chain) != failed.end();
}

// A chain is kept once. Past kFailedChainsKept the oldest is dropped, and chain_failed then no
// longer reports it.
void DbState::Guard::note_chain_failed(const std::string& chain) {
  if (chain_failed(chain)) return;
  auto& failed = state_->failed_chains_;
  failed.push_back(chain);
  if (failed.size() > kFailedChainsKept) failed.pop_front();
}

// The answer has two layers: nullopt means the mutex was not free, while a present Result holds
// the Guard or the broken-state error. Test the outer one first.
std::optional<Result<DbState::Guard>> DbState::try_lock() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  if (broken_) return Result<Guard>(make_error("DB lock: a previous holder failed while holding the database lock"));
  return Result<Guard>(Guard(*this, std::move(lock)));
}

namespace {

// Device and inode identify the file itself, so another file put under the same path gives a
// different pair while the old one is still open.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>{st.st_dev, st.st_ino};
}

}  // namespace

// The guard ends with the `if`, so the two mutexes are not held together here. Values that cannot
// be read are kept as -1 pages and size 0.
void DbState::note_opened_file(const std::string& db_path) {
  auto identity = file_identity(db_path);
  std::int64_t count = -1, size = 0;
  if (auto guard = lock()) {
    auto pc = guard->connection().query_int("PRAGMA page_count");
    auto ps = guard->connection().query_int("PRAGMA page_size");
    count = pc ? *pc : -1;
    size = ps ? *ps : 0;
  }
  std::lock_guard held(noted_mutex_);
  opened_file_ = identity;
  page_count_ = count;
  page_size_ = size;
}

void DbState::note_pages(std::int64_t page_count, std::int64_t page_size) {
  std::lock_guard held(noted_mutex_);
  page_count_ = page_count;
  page_size_ = page_size;
}

// An identity missing on either side answers false, which sends db_recheck_stranded on to compare
// sizes.
bool DbState::opened_file_is(const std::string& db_path) const {
  auto identity = file_identity(db_path);
  std::lock_guard held(noted_mutex_);
  return identity && opened_file_ && *identity == *opened_file_;
}

std::pair<std::int64_t, std::int64_t> DbState::known_pages() const {
  std::lock_guard held(noted_mutex_);
  return {page_count_, page_size_};
}

namespace {

auto log() { return logging::get("brelmo::db"); }

// Decodes UTF-8 strictly; false on any invalid sequence.
bool decode_utf8(std::string_view text, std::vector<char32_t>& out) {
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length: 0xC2 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x80 matches no case and gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each further byte adds six bits: C2 A0 starts as 2, and (2 << 6) | 0x20 is 0xA0, the
      // no-break space.
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms are refused as well as surrogates: C0 80 decodes to 0, below the 0x80 that
    // two bytes must reach.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += len;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

std::string hex_bytes(const unsigned char* p, std::size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

}  // namespace

// Missing, unreadable and malformed files all give nullopt. A text of "+12" and a newline gives
// 12; "12a", an empty file or a number beyond 64 bits gives nullopt.
std::optional<std::int64_t> read_account_sentinel(const std::string& db_path) {
  std::ifstream in(db_path + ".acctcount", std::ios::binary);
  if (!in) return std::nullopt;
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::vector<char32_t> cps;
  if (!decode_utf8(raw, cps)) return std::nullopt;
  std::size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b])) ++b;
  while (e > b && is_unicode_space(cps[e - 1])) --e;
  std::string digits;
  for (std::size_t i = b; i < e; ++i) {
    if (cps[i] > 0x7F) return std::nullopt;
    digits += static_cast<char>(cps[i]);
  }
  std::string_view v = digits;
  // from_chars does not accept a plus sign, so it is removed here; the second check keeps "+-5"
  // from being read as -5.
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) return std::nullopt;
  }
  if (v.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  if (v.front() == '-' && v.size() == 1) return std::nullopt;
  return value;
}

void write_account_sentinel(const std::string& db_path, std::int64_t count) {
  std::ofstream out(db_path + ".acctcount", std::ios::binary | std::ios::trunc);
  out << (count < 0 ? 0 : count);
}

// Runs before this process opens its connection: where SQLite uses POSIX locks, closing the file
// here would drop those the process holds on it.
void log_db_forensics(const std::string& db_path) {
  const auto db = file_size_or_zero(db_path);
  const auto wal = file_size_or_zero(db_path + "-wal");
  const auto shm = file_size_or_zero(db_path + "-shm");

  std::string canonical;
  std::error_code ec;
  fs::path resolved = fs::canonical(db_path, ec);
  canonical = ec ? "(canonicalize failed: " + ec.message() + ")" : resolved.string();

  std::string header = "(unreadable)";
  std::uint32_t header_page_count = 0;
  long long seek_end = 0;
  if (std::FILE* f = std::fopen(db_path.c_str(), "rb")) {
    unsigned char buf[32];
    if (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
      header = hex_bytes(buf, sizeof buf);
      // SQLite stores its page count big-endian at offset 28: bytes 00 00 01 02 give 258.
      header_page_count = (std::uint32_t{buf[28]} << 24) | (std::uint32_t{buf[29]} << 16) |
                          (std::uint32_t{buf[30]} << 8) | std::uint32_t{buf[31]};
    }
    if (std::fseek(f, 0, SEEK_END) == 0) {
      long pos = std::ftell(f);
      if (pos >= 0) seek_end = pos;
    }
    std::fclose(f);
  }
  log()->info("Forensics: db={} B, wal={} B, shm={} B, seek_end={} B, canonical={}, header_page_count={}, header[0..32]={}",
              db, wal, shm, seek_end, logging::escape_control(canonical), header_page_count, header);
}

OpenOutcome open_fast_connection(const std::string& db_path) {
  // No SQLite mutex of its own: the state's mutex serialises every use of this connection.
  auto opened = Connection::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                              SQLITE_OPEN_NOMUTEX);
  if (!opened) return OpenOutcome::failure("Failed to open DB: " + opened.error().message, opened.error().code);
  std::unique_ptr<Connection> conn = std::move(*opened);
  // Before the PRAGMA block: journal_mode = WAL itself needs a lock that a previous process may
  // still hold for a moment.
  sqlite3_busy_timeout(conn->handle(), 10000);

  // A negative cache_size counts KiB, so -262144 is 256 MiB; mmap_size counts bytes, here 1 GiB.
  auto pragmas = conn->exec(
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = NORMAL;"
      "PRAGMA busy_timeout = 10000;"
      "PRAGMA cache_size = -262144;"
      "PRAGMA temp_store = MEMORY;"
      "PRAGMA mmap_size = 1073741824;"
      "PRAGMA foreign_keys = OFF;");
  if (!pragmas) return OpenOutcome::failure("Failed to set PRAGMAs: " + pragmas.error().message, pragmas.error().code);

  auto header = conn->query_int("PRAGMA user_version");
  if (!header)
    return OpenOutcome::failure("DB header read failed (disk image malformed?): " + header.error().message,
                                header.error().code);

  log()->info("Fast DB connection opened with WAL + synchronous=NORMAL");

  bool stranded = false;
  bool decided = false;
  auto has_table = conn->query_int("SELECT 1 FROM sqlite_master WHERE type='table' AND name='accounts'");
  // query_int reports an error when no row comes back, so a missing table makes this false and
  // leaves the decision to the sentinel.
  if (has_table) {
    auto count = conn->query_int("SELECT COUNT(*) FROM accounts");
    std::int64_t n = count ? *count : -1;
    if (n > 0) {
      // Only a positive count is written, so an empty database cannot erase the evidence against
      // itself. With a sentinel of 3, reading 5 accounts stores 5; reading 0 keeps the 3 and sets
      // stranded.
      write_account_sentinel(db_path, n);
      decided = true;
    }
  }
  if (!decided) {
    auto sentinel = read_account_sentinel(db_path);
    stranded = sentinel && *sentinel > 0;
  }

  auto pages = conn->query_int("PRAGMA page_count");
  auto accounts = conn->query_int("SELECT COUNT(*) FROM accounts");
  auto sentinel = read_account_sentinel(db_path);
  log()->info("DB open invariant: pages={} accounts={} sentinel={} stranded={}", pages ? *pages : -1,
              accounts ? *accounts : -1, sentinel ? std::to_string(*sentinel) : std::string("none"), stranded);

  if (stranded) {
    log()->error(
        "dariv.db opened STRANDED: sentinel expected accounts but this connection reads 0. Skipping startup WAL "
        "checkpoint and signaling frontend recovery.");
  } else {
    // Runs before DbState exists, so its background checkpointer cannot compete with this one.
    auto ckpt = conn->query_three_ints("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!ckpt) {
      log()->warn("Startup WAL checkpoint failed (non-fatal): {}", ckpt.error().message);
    } else if ((*ckpt)[1] > 0) {
      log()->info("Startup WAL checkpoint: busy={}, log={} pages, checkpointed={} pages", (*ckpt)[0], (*ckpt)[1],
                  (*ckpt)[2]);
    }
  }
  return OpenOutcome{std::make_unique<DbState>(std::move(conn), stranded), {}, 0};
}

// Failing to get the lock does not stop the open; have_lock only tells the two repair functions
// about it. Errors other than corruption are returned as they are, with no repair tried.
OpenOutcome open_db_with_recovery(const std::string& db_path) {
  std::unique_ptr<LockFile> lock = acquire_db_lock(db_path);
  const bool have_lock = lock != nullptr;
  log()->info("DB path: {}", logging::escape_control(db_path));
  log_db_forensics(db_path);

  OpenOutcome first = open_fast_connection(db_path);
  OpenOutcome result;
  if (!first.ok()) {
    result = is_corruption_error(first.code) ? quarantine_and_recreate(db_path, first, have_lock) : std::move(first);
  } else if (!first.state->stranded()) {
    result = std::move(first);
  } else {
    result = repair_stranded(db_path, std::move(first.state), have_lock);
  }
  // The state takes the lock over only after any repair has finished, so the repair is covered
  // too.
  if (result.ok()) result.state->lock_file = std::move(lock);
  return result;  // on an error `lock` goes here, releasing the lock
}

}  // namespace dariv::db
