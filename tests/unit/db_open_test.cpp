/*
 * Exercises opening the database on real files in temporary directories: the account-count
 * sentinel, the fast open, the forensics log line and the lock file shared between processes.
 * Expected results are checked through the returned `OpenOutcome`, through the files left on disk
 * and through the text collected by `DbLogCapture`. The lock tests start a real flock(1) process,
 * because they need a holder outside this one. `open_fast_connection` leaves `lock_file` null,
 * while `open_db_with_recovery` also handles the lock, so the lock tests go through the latter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <thread>

#include "db/db_state.h"
#include "db_test_support.h"

// POSIX leaves this declaration to the program; it hands the test's own environment to the spawned
// command.
extern char** environ;

using namespace dariv;
using namespace dariv::db;
using dariv::test::DbLogCapture;
using dariv::test::TempDir;

namespace {

// Another process that holds the lock file with flock(1) while it sleeps `seconds`.
pid_t hold_lock(const std::string& lock_path, const std::string& seconds) {
  pid_t pid = 0;
  const char* argv[] = {"flock", "-x", lock_path.c_str(), "sleep", seconds.c_str(), nullptr};
  // A group of its own, so the test can end flock and its sleeping child together.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid its group id, which is why `kill(-pid, ...)` reaches both
  // flock and sleep.
  posix_spawnattr_setpgroup(&attr, 0);
  // The spawn call returns its error number directly, so the result is compared with 0 and errno
  // is not consulted.
  const int spawned = posix_spawnp(&pid, "flock", nullptr, &attr, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start flock(1) (util-linux)";
    return -1;
  }
  // Wait until the lock is really taken, so the open below starts against a held lock (bounded, so
  // a flock that never gets it fails the test instead of hanging it).
  for (int tries = 0; tries < 1500; ++tries) {
    // O_CREAT matters because the probe may run before flock(1) has created the file.
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT, 0600);
    // If the probe gets the lock itself, the holder has not taken it yet; closing the descriptor
    // gives it back at once, so flock(1) is only briefly delayed.
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (held) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "flock(1) never took the lock";
  ::kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return -1;
}

// flock locks belong to an open file description, not to a process. Probing through a fresh open
// therefore conflicts even with a lock that this same test process holds, which the lock tests
// rely on after opening the database.
bool lock_is_held(const std::string& lock_path) {
  int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT, 0600);
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace

TEST(AccountSentinel, ReadsOnlyAWholeSignedDecimal) {
  TempDir dir;
  struct Case {
    std::string content;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {" 3\n", 3},
      {"+5", 5},
      {"-7", -7},
      {"\xC2\xA0" "4\xE3\x80\x80", 4},  // no-break space and ideographic space are white space too
      {"12", 12},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-3", std::nullopt},
      {"3 4", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"\xFF" "3", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_file(dir.db() + ".acctcount", c.content);
    EXPECT_EQ(read_account_sentinel(dir.db()), c.expected) << "content: " << c.content;
  }
  // A missing file reads the same as unusable content: no value.
  std::filesystem::remove(dir.db() + ".acctcount");
  EXPECT_EQ(read_account_sentinel(dir.db()), std::nullopt);
}

TEST(AccountSentinel, WritesTheCountClampedAtZeroWithoutLineEnd) {
  TempDir dir;
  for (auto [count, text] : std::vector<std::pair<std::int64_t, std::string>>{{-5, "0"}, {12, "12"}, {0, "0"}}) {
    write_account_sentinel(dir.db(), count);
    // Comparing the whole file content also catches a trailing newline.
    EXPECT_EQ(test::read_file(dir.db() + ".acctcount"), text);
  }
}

// A database counts as stranded when the sentinel promises accounts but none can be read:
// accounts=-1 with sentinel 4 is stranded, accounts=0 with sentinel 0 is not. A stranded open must
// leave the sentinel at 4, since overwriting it would erase the evidence. With two readable
// accounts, a stale 7 is corrected to 2.
TEST(OpenFastConnection, StrandedVerdictFromAccountsAndSentinel) {
  struct Case {
    const char* name;
    int accounts;  // -1: no accounts table (no file at all)
    std::optional<std::string> sentinel_before;
    bool stranded;
    std::optional<std::string> sentinel_after;
    std::string invariant;
  };
  const std::vector<Case> cases = {
      {"two accounts rewrite a stale sentinel", 2, "7", false, "2", "accounts=2 sentinel=2 stranded=false"},
      {"fresh database without sentinel", -1, std::nullopt, false, std::nullopt,
       "accounts=-1 sentinel=none stranded=false"},
      {"fresh database with sentinel 4", -1, "4", true, "4", "accounts=-1 sentinel=4 stranded=true"},
      {"no accounts and sentinel 0", 0, "0", false, "0", "accounts=0 sentinel=0 stranded=false"},
      {"garbled sentinel counts as absent", 0, "many", false, "many", "accounts=0 sentinel=none stranded=false"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A count of 0 still creates a database, unlike -1, which leaves the open to start without a
    // file.
    if (c.accounts >= 0) test::make_db_with_accounts(dir.db(), c.accounts);
    if (c.sentinel_before) test::write_file(dir.db() + ".acctcount", *c.sentinel_before);
    DbLogCapture log;
    OpenOutcome out = open_fast_connection(dir.db());
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error;
    EXPECT_EQ(out.state->stranded(), c.stranded) << c.name;
    EXPECT_EQ(out.state->lock_file, nullptr);
    if (c.sentinel_after) {
      EXPECT_EQ(test::read_file(dir.db() + ".acctcount"), *c.sentinel_after) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.db() + ".acctcount")) << c.name;
    }
    EXPECT_TRUE(log.has("info DB open invariant: pages=")) << c.name;
    EXPECT_TRUE(log.has(c.invariant)) << c.name << "\n" << log.text();
    // Comparing with the flag checks both directions: the error appears when stranded and is
    // absent otherwise.
    EXPECT_EQ(log.has("error dariv.db opened STRANDED: sentinel expected accounts but this connection reads 0. "
                      "Skipping startup WAL checkpoint and signaling frontend recovery."),
              c.stranded)
        << c.name;
    // An empty log is checkpointed silently.
    EXPECT_FALSE(log.has("Startup WAL checkpoint")) << c.name;
  }
}

TEST(OpenFastConnection, ConnectionRunsWithThePragmaBlock) {
  TempDir dir;
  OpenOutcome out = open_fast_connection(dir.db());
  ASSERT_TRUE(out.ok());
  auto guard = out.state->lock();
  ASSERT_TRUE(guard.ok());
  // These settings belong to a connection, so they must be read through the opened one. The
  // negative cache size is in KiB: 262144 KiB is 256 MiB.
  Connection& c = guard->connection();
  EXPECT_EQ(*c.query_int("PRAGMA synchronous"), 1);
  EXPECT_EQ(*c.query_int("PRAGMA busy_timeout"), 10000);
  EXPECT_EQ(*c.query_int("PRAGMA cache_size"), -262144);
  EXPECT_EQ(*c.query_int("PRAGMA temp_store"), 2);
  EXPECT_EQ(*c.query_int("PRAGMA foreign_keys"), 0);
  // WAL mode is recorded in the database file, so it can be checked by path.
  EXPECT_EQ(test::scalar(dir.db(), "PRAGMA journal_mode"), "wal");
}

TEST(OpenFastConnection, TruncatesALeftOverLogAtStart) {
  TempDir dir;
  // A connection of another process keeps the log from being folded in when it closes.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.db().c_str(), &other), SQLITE_OK);
  // With automatic checkpoints off, the inserted rows stay in the log, giving the open something
  // to fold in. The statements have finished by then, so this connection holds no read transaction
  // that would block the truncation.
  sqlite3_exec(other, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);"
               "INSERT INTO t VALUES (1), (2), (3);", nullptr, nullptr, nullptr);
  ASSERT_GT(std::filesystem::file_size(dir.db() + "-wal"), 0u);
  DbLogCapture log;
  OpenOutcome out = open_fast_connection(dir.db());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(std::filesystem::file_size(dir.db() + "-wal"), 0u);
  // SQLite reports a log of 0 frames after a complete TRUNCATE, so that case logs nothing.
  EXPECT_FALSE(log.has("Startup WAL checkpoint")) << log.text();
  sqlite3_close(other);
}

TEST(DbForensics, LogsSizesCanonicalPathAndHeader) {
  TempDir dir;
  {
    DbLogCapture log;
    log_db_forensics(dir.db());
    EXPECT_EQ(log.text(),
              "info Forensics: db=0 B, wal=0 B, shm=0 B, seek_end=0 B, canonical=(canonicalize failed: No such file "
              "or directory), header_page_count=0, header[0..32]=(unreadable)\n");
  }
  {
    // Ten bytes are fewer than the 32 needed for the header dump, so the size is reported but the
    // header stays unreadable.
    test::write_file(dir.db(), "short file");
    DbLogCapture log;
    log_db_forensics(dir.db());
    EXPECT_EQ(log.text(), "info Forensics: db=10 B, wal=0 B, shm=0 B, seek_end=10 B, canonical=" +
                              std::filesystem::canonical(dir.db()).string() +
                              ", header_page_count=0, header[0..32]=(unreadable)\n");
  }
  {
    // The text file has to go first, as it is not a database that accounts could be added to.
    std::filesystem::remove(dir.db());
    test::make_db_with_accounts(dir.db(), 1);
    const auto size = std::filesystem::file_size(dir.db());
    DbLogCapture log;
    log_db_forensics(dir.db());
    // "SQLite format 3\0", page size 4096, then the counters; the page count sits at byte 28.
    const std::string prefix = "53 51 4c 69 74 65 20 66 6f 72 6d 61 74 20 33 00 10 00";
    const std::string line = log.text();
    EXPECT_NE(line.find("seek_end=" + std::to_string(size) + " B"), std::string::npos) << line;
    EXPECT_NE(line.find("header_page_count=" + std::to_string(size / 4096) + ", header[0..32]=" + prefix),
              std::string::npos) << line;
    // 32 bytes print as 64 hex digits plus 31 separating spaces, 95 characters; the extra 1 is the
    // line end.
    EXPECT_EQ(line.size() - line.find("header[0..32]=") - std::string("header[0..32]=").size(), 95u + 1);
  }
}

TEST(AcquireDbLock, WaitsForAPreviousProcessAndKeepsTheLock) {
  TempDir dir;
  // Three seconds is well inside the eight-second wait, so the open must end up with the lock.
  pid_t holder = hold_lock(dir.db() + ".lock", "3");
  ASSERT_GT(holder, 0);
  DbLogCapture log;
  OpenOutcome out = open_db_with_recovery(dir.db());
  ASSERT_TRUE(out.ok()) << out.error;
  // The open got the lock only once the other process had let go of it, by ending.
  int status = 0;
  // WNOHANG returns the pid only if the holder has already exited; a holder still running would
  // give 0. The call also reaps it.
  EXPECT_EQ(waitpid(holder, &status, WNOHANG), holder);
  EXPECT_TRUE(log.has("info Acquired DB lock after the previous process released it.")) << log.text();
  EXPECT_NE(out.state->lock_file, nullptr);
  EXPECT_TRUE(lock_is_held(dir.db() + ".lock"));
  // Dropping the state must release the lock, which the next probe confirms.
  out.state.reset();
  EXPECT_FALSE(lock_is_held(dir.db() + ".lock"));
}

TEST(AcquireDbLock, OpensWithoutTheLockAfterEightSeconds) {
  TempDir dir;
  // Sixty seconds outlasts the eight-second wait, so the open has to give up on the lock.
  pid_t holder = hold_lock(dir.db() + ".lock", "60");
  ASSERT_GT(holder, 0);
  DbLogCapture log;
  OpenOutcome out = open_db_with_recovery(dir.db());
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.state->lock_file, nullptr);
  EXPECT_TRUE(log.has("warning DB lock still held after 8s; opening anyway (previous process may be stuck)."));
  EXPECT_FALSE(log.has("Acquired DB lock"));
  ::kill(-holder, SIGTERM);
  waitpid(holder, nullptr, 0);
}

// The acquired message is tied to having waited: a free lock is taken, as the non-null `lock_file`
// shows, without that line.
TEST(AcquireDbLock, UncontendedOpenLogsNoWait) {
  TempDir dir;
  DbLogCapture log;
  OpenOutcome out = open_db_with_recovery(dir.db());
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out.state->lock_file, nullptr);
  EXPECT_FALSE(log.has("Acquired DB lock"));
  EXPECT_TRUE(log.has("info DB path: " + dir.db()));
}
