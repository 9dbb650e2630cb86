/*
 * Exercises the recovery of a database file that cannot be used as it stands. The corruption tests
 * plant bytes at the database path, run the open or the quarantine, and then read the files beside
 * it to see what was moved, reset or flagged. The stranded tests begin with a connection that sees
 * no accounts while the sentinel file expects some, and give up its ownership to repair_stranded,
 * whose opens and sleeps are scripted in one test and real in the other. The result code and size
 * rules are checked as plain functions, without files.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "db/repair.h"
#include "db_test_support.h"

using namespace dariv;
using namespace dariv::db;
using dariv::test::DbLogCapture;
using dariv::test::TempDir;

namespace {

// The standard fixes the output of mt19937 for a given seed, so a failing run can be repeated with
// the same bytes. Different seeds let a test tell two planted files apart.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// A database on `path` that opens stranded: no accounts, yet the sentinel expects 4.
std::unique_ptr<DbState> stranded_state(const std::string& path) {
  // The sentinel has to be on disk before the open, because the returned state is checked for
  // being stranded straight away.
  write_account_sentinel(path, 4);
  OpenOutcome out = open_fast_connection(path);
  // ASSERT_TRUE cannot be used in a function that returns a value. Testing ok() first keeps a
  // failed open from dereferencing its state.
  EXPECT_TRUE(out.ok() && out.state->stranded());
  return std::move(out.state);
}

}  // namespace

// Extended codes carry the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, that is 3
// * 256 + 11, and 11 is SQLITE_CORRUPT. A plain comparison with SQLITE_CORRUPT would miss it.
TEST(Corruption, DecidedByResultCodeOnly) {
  struct Case {
    int code;
    bool corrupt;
  };
  for (auto c : std::vector<Case>{{SQLITE_CORRUPT, true},
                                  {SQLITE_NOTADB, true},
                                  {SQLITE_CORRUPT_INDEX, true},
                                  {SQLITE_CANTOPEN, false},
                                  {SQLITE_BUSY, false},
                                  {SQLITE_IOERR_READ, false},
                                  {SQLITE_FULL, false},
                                  {0, false}})
    EXPECT_EQ(is_corruption_error(c.code), c.corrupt) << c.code;
}

TEST(Corruption, RandomBytesAreQuarantinedWithTheirLogAndAFreshDatabaseOpens) {
  TempDir dir;
  const std::string garbage = random_bytes(8192, 1);
  test::write_file(dir.db(), garbage);
  test::write_file(dir.db() + "-wal", "old log");
  // The fresh database has no accounts. If this 3 survived the quarantine, the new file would
  // count as stranded, so the count is expected to be back at 0 below.
  test::write_file(dir.db() + ".acctcount", "3");
  DbLogCapture log;
  OpenOutcome out = open_db_with_recovery(dir.db());
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_FALSE(out.state->stranded());
  EXPECT_NE(out.state->lock_file, nullptr);
  EXPECT_EQ(test::read_file(dir.db() + ".corrupt"), garbage);
  EXPECT_EQ(test::read_file(dir.db() + ".acctcount"), "0");
  EXPECT_EQ(test::read_file(dir.db() + ".recovered"), "1");
  EXPECT_EQ(test::scalar(dir.db(), "PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(log.has("error dariv.db appears corrupt (Failed to set PRAGMAs: file is not a database); "
                      "quarantining and starting fresh"))
      << log.text();
  EXPECT_TRUE(log.has("warning dariv.db recreated after corruption — mail will re-sync"));

  // A second corruption in a later run keeps the first quarantined copy.
  out.state.reset();
  const std::string garbage2 = random_bytes(8192, 2);
  // The state was released just above, so this test holds no connection on the file while its
  // bytes are replaced.
  test::write_file(dir.db(), garbage2);
  std::filesystem::remove(dir.db() + "-wal");
  std::filesystem::remove(dir.db() + "-shm");
  OpenOutcome again = open_db_with_recovery(dir.db());
  ASSERT_TRUE(again.ok()) << again.error;
  // The plain .corrupt name is taken by the first copy, so the second one gets a numbered suffix
  // instead of overwriting it.
  EXPECT_EQ(test::read_file(dir.db() + ".corrupt"), garbage);
  EXPECT_EQ(test::read_file(dir.db() + ".corrupt.1"), garbage2);
}

TEST(Corruption, OtherOpenFailuresAreReturnedAndNothingMoves) {
  TempDir dir;
  // A folder where the database should be: SQLite cannot open it, but it is no corrupt database.
  std::filesystem::create_directory(dir.db());
  OpenOutcome out = open_db_with_recovery(dir.db());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error, "Failed to open DB: unable to open database file");
  EXPECT_TRUE(std::filesystem::is_directory(dir.db()));
  EXPECT_FALSE(std::filesystem::exists(dir.db() + ".corrupt"));
  EXPECT_FALSE(std::filesystem::exists(dir.db() + ".recovered"));
}

TEST(Corruption, WithoutTheStartupLockTheFileStaysWhereItIs) {
  TempDir dir;
  const std::string garbage = random_bytes(4096, 3);
  test::write_file(dir.db(), garbage);
  test::write_file(dir.db() + "-wal", "log");
  OpenOutcome first = open_fast_connection(dir.db());
  ASSERT_FALSE(first.ok());
  // Shows that the failure is of the kind that would be quarantined, which leaves the missing lock
  // as the only reason for the file to stay.
  ASSERT_TRUE(is_corruption_error(first.code));
  OpenOutcome out = quarantine_and_recreate(dir.db(), first, /*have_lock=*/false);
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(out.error, first.error);
  EXPECT_EQ(test::read_file(dir.db()), garbage);
  EXPECT_FALSE(std::filesystem::exists(dir.db() + ".corrupt"));
}

TEST(Corruption, QuarantineMovesTheLogAndIndexAlong) {
  TempDir dir;
  test::write_file(dir.db(), random_bytes(4096, 4));
  test::write_file(dir.db() + "-wal", "old log");
  test::write_file(dir.db() + "-shm", "old index");
  // The failure is made by hand rather than by a real open, so SQLite has not touched the planted
  // log and index before they are moved.
  OpenOutcome out =
      quarantine_and_recreate(dir.db(), OpenOutcome::failure("Failed to set PRAGMAs: file is not a database", SQLITE_NOTADB), true);
  ASSERT_TRUE(out.ok()) << out.error;
  // Left beside a fresh database, an old log would be replayed into it.
  EXPECT_EQ(test::read_file(dir.db() + ".corrupt-wal"), "old log");
  EXPECT_EQ(test::read_file(dir.db() + ".corrupt-shm"), "old index");
  EXPECT_EQ(test::scalar(dir.db(), "SELECT COUNT(*) FROM sqlite_master"), "0");
}

// With Q = pages * page_size, an orphan needs a file larger than 4Q and also larger than Q + 8
// MiB. For 100 pages of 4096 bytes the second limit is 409600 + 8388608 = 8798208, and it is
// exclusive. Zero or negative inputs give false, and so do products too large to compare: 2^50
// pages of 4096 bytes make 2^62, and four times that no longer fits in 64 bits.
TEST(SizeOrphan, BothMarginsMustHold) {
  struct Case {
    std::int64_t pages, page_size;
    std::uint64_t file_size;
    bool orphan;
  };
  const std::vector<Case> cases = {
      {100, 4096, 9000000, true},    // Q = 409600: over 4Q and more than 8 MiB larger
      {100, 4096, 8798208, false},   // exactly 8 MiB larger
      {100, 4096, 8798209, true},    // one byte beyond
      {100, 4096, 1600000, false},   // not over 4Q
      {3000, 4096, 20000000, false}, // 8 MiB larger, but not four times
      {0, 4096, 9000000, false},
      {100, 0, 9000000, false},
      {-1, 4096, 9000000, false},
      {100, -1, 9000000, false},
      {100, 4096, 0, false},
      {INT64_MAX, 4096, UINT64_MAX, false},            // the product overflows
      {std::int64_t{1} << 50, 4096, UINT64_MAX, false}, // Q beyond 2^62
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_size_orphan(c.pages, c.page_size, c.file_size), c.orphan)
        << c.pages << " x " << c.page_size << " vs " << c.file_size;
}

// The reopen loop, with the opens scripted: S stranded, H healthy, E an error.
TEST(RepairStranded, ReopenLoopOutcomes) {
  struct Case {
    std::string script;
    bool ok;
    bool stranded;
    std::size_t opens;
    std::string line;
  };
  // The loop makes at most 12 opens. If the twelfth is still stranded, that state is returned; if
  // it failed there is no state to return, so one last open follows and its result stands, which
  // makes 13.
  const std::vector<Case> cases = {
      {"SH", true, false, 2, "info dariv.db opened cleanly after 2 reopen attempt(s) (orphan cleared)."},
      {std::string(12, 'S'), true, true, 12, "error dariv.db still STRANDED after retries; showing recovery screen."},
      {std::string(12, 'E') + "H", true, false, 13, ""},
      {std::string(12, 'E') + "E", false, false, 13, ""},
      {"ESEH", true, false, 4, "info dariv.db opened cleanly after 4 reopen attempt(s) (orphan cleared)."},
  };
  for (const auto& c : cases) {
    TempDir dir, other;
    auto first = stranded_state(dir.db());
    std::deque<char> script(c.script.begin(), c.script.end());
    std::size_t opens = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    int n = 0;
    OpenFn open = [&](const std::string&) -> OpenOutcome {
      ++opens;
      // Taking the front of an empty deque is undefined, so a script needs at least as many
      // letters as the loop makes opens.
      char next = script.front();
      script.pop_front();
      if (next == 'E') return OpenOutcome::failure("Failed to open DB: scripted", SQLITE_CANTOPEN);
      // A new file for each scripted database keeps them apart: a healthy open on a path used by
      // an earlier S would find its sentinel of 4 and come up stranded.
      std::string path = (other.path() / ("db" + std::to_string(n++))).string();
      if (next == 'S') return OpenOutcome{stranded_state(path), {}, 0};
      return open_fast_connection(path);
    };
    DbLogCapture log;
    // The sleeps are recorded instead of slept, which spares 12 * 200 ms in the longest scripts.
    OpenOutcome out = repair_stranded(dir.db(), std::move(first), true, open,
                                      [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
    EXPECT_EQ(out.ok(), c.ok) << c.script;
    if (out.ok()) {
      EXPECT_EQ(out.state->stranded(), c.stranded) << c.script;
    }
    EXPECT_EQ(opens, c.opens) << c.script;
    // One sleep goes with each open of the loop, and the extra thirteenth open has none.
    EXPECT_EQ(sleeps.size(), std::min<std::size_t>(c.opens, 12)) << c.script;
    for (auto d : sleeps) EXPECT_EQ(d, std::chrono::milliseconds(200));
    EXPECT_TRUE(log.has("warning dariv.db opened STRANDED; reopening while the previous handle clears."));
    if (!c.line.empty()) {
      EXPECT_TRUE(log.has(c.line)) << c.script << "\n" << log.text();
    } else {
      EXPECT_FALSE(log.has("opened cleanly")) << c.script;
    }
  }
}

// The file at the path is a much bigger database than the one the connection sees.
TEST(RepairStranded, SizeOrphanGetsNuclearRecoveryOnlyUnderTheLock) {
  for (bool have_lock : {true, false}) {
    TempDir dir;
    auto first = stranded_state(dir.db());
    const std::string big = (dir.path() / "big.db").string();
    test::make_db_with_accounts(big, 2);
    {
      sqlite3* db = nullptr;
      sqlite3_open(big.c_str(), &db);
      // The blob alone exceeds the 8 MiB margin: 9000000 against 8388608, which leaves room for
      // the few pages of the stranded database.
      sqlite3_exec(db, "CREATE TABLE filler(b BLOB); INSERT INTO filler VALUES (zeroblob(9000000));", nullptr, nullptr,
                   nullptr);
      sqlite3_close(db);
    }
    // The rename replaces only the name. The connection in `first` keeps the old file open, and
    // its log and index now lie beside a database they do not belong to.
    std::filesystem::rename(big, dir.db());
    DbLogCapture log;
    OpenOutcome out = repair_stranded(dir.db(), std::move(first), have_lock);
    ASSERT_TRUE(out.ok()) << out.error;
    if (have_lock) {
      EXPECT_FALSE(out.state->stranded());
      EXPECT_TRUE(log.has("warning Stranded + size orphan (pages=")) << log.text();
      EXPECT_TRUE(log.has("info Nuclear recovery succeeded: DB healthy after WAL+SHM removal."));
      // The sentinel started at 4 and is rewritten to the two accounts found in the recovered
      // file.
      EXPECT_EQ(test::read_file(dir.db() + ".acctcount"), "2");
    } else {
      // Without the lock the call still succeeds, but it hands back a stranded state and must
      // leave the log in place.
      EXPECT_TRUE(out.state->stranded());
      EXPECT_FALSE(log.has("Nuclear recovery"));
      EXPECT_TRUE(std::filesystem::exists(dir.db() + "-wal"));
    }
  }
}
