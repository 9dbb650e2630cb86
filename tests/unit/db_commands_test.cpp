#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "db/db_commands.h"
#include "db_test_support.h"
#include "fake_host.h"

using namespace dariv;
using dariv::test::DbLogCapture;
using dariv::test::TempDir;

namespace {

std::string error_of(const CommandResult& r) { return r.ok() ? "(ok)" : r.error(); }

Json stmt(std::string sql, Json params = Json::array()) { return Json{{"sql", std::move(sql)}, {"params", std::move(params)}}; }

CommandResult batch(test::FakeHost& host, Json statements) {
  return test::call(host, "db_execute_batch", Json{{"statements", std::move(statements)}});
}

// The log's frame count and how far it has been folded into the database, read from the
// shared-memory index as SQLite keeps it (mxFrame at byte 16, nBackfill at byte 96).
std::pair<std::uint32_t, std::uint32_t> wal_progress(const std::string& db) {
  std::string shm = test::read_file(db + "-shm");
  std::uint32_t frames = 0, backfilled = 0;
  if (shm.size() >= 100) {
    std::memcpy(&frames, shm.data() + 16, 4);
    std::memcpy(&backfilled, shm.data() + 96, 4);
  }
  return {frames, backfilled};
}

struct DbHost {
  TempDir dir;
  test::FakeHost host{dir.path()};
  DbHost() {
    host.open_database();
    EXPECT_TRUE(batch(host, Json::array({stmt("CREATE TABLE t (id INTEGER PRIMARY KEY, v)")})).ok());
  }
  std::string count() { return test::scalar(dir.db(), "SELECT COUNT(*) FROM t"); }
};

// Another, much larger file takes the database's name while the host's connection stays on the old
// one.
void put_bigger_file_in_place(DbHost& h) {
  const std::string bigger = (h.dir.path() / "bigger.db").string();
  test::make_db_with_accounts(bigger, 1);
  {
    sqlite3* db = nullptr;
    sqlite3_open(bigger.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE filler(b BLOB); INSERT INTO filler VALUES (zeroblob(9000000));", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::filesystem::rename(bigger, h.dir.db());
}

}  // namespace

TEST(DbExecuteBatch, CommitsCountsAndCheckpointsFromFiveStatements) {
  DbHost h;
  auto empty = batch(h.host, Json::array());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ((*empty)["rows_affected"], 0);
  EXPECT_EQ(empty->begin().key(), "rows_affected");

  auto two = batch(h.host, Json::array({stmt("INSERT INTO t (v) VALUES ($1)", {1}), stmt("INSERT INTO t (v) VALUES ($1)", {2})}));
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ((*two)["rows_affected"], 2);
  auto [frames, backfilled] = wal_progress(h.dir.db());
  EXPECT_GT(frames, backfilled) << "a batch of two is not followed by a checkpoint";

  Json five = Json::array();
  for (int i = 0; i < 5; ++i) five.push_back(stmt("INSERT INTO t (v) VALUES ($1)", {i}));
  auto r5 = batch(h.host, five);
  ASSERT_TRUE(r5.ok()) << r5.error();
  EXPECT_EQ((*r5)["rows_affected"], 5);
  // The checkpoint runs after the answer, on a connection of its own.
  for (int i = 0; i < 1500; ++i) {
    std::tie(frames, backfilled) = wal_progress(h.dir.db());
    if (frames > 0 && frames == backfilled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(frames, 0u);
  EXPECT_EQ(frames, backfilled) << "a batch of five is followed by a passive checkpoint";
  EXPECT_EQ(h.count(), "7");
}

// The checkpoint after a large batch may still be copying when the host checkpoints on demand,
// runs its upkeep or closes the database: each of them has the log to itself, and nothing of the
// batch is lost.
TEST(DbExecuteBatch, WhatFollowsALargeBatchDoesNotMeetItsCheckpoint) {
  struct Case {
    const char* name;
    std::function<void(DbHost&)> then;
  };
  const std::vector<Case> cases = {
      {"TRUNCATE checkpoint on demand",
       [](DbHost& h) {
         auto c = test::call(h.host, "db_wal_checkpoint", Json::object());
         ASSERT_TRUE(c.ok()) << c.error();
         EXPECT_EQ(c->get<std::string>().rfind("WAL checkpoint: busy=0, log=", 0), 0u) << *c;
         EXPECT_EQ(std::filesystem::file_size(h.dir.db() + "-wal"), 0u);
       }},
      {"upkeep",
       [](DbHost& h) {
         auto m = test::call(h.host, "db_maintenance", Json::object());
         ASSERT_TRUE(m.ok()) << m.error();
         EXPECT_EQ(m->get<std::string>().rfind("maintenance: wal_ckpt=(0,", 0), 0u) << *m;
         auto [frames, backfilled] = wal_progress(h.dir.db());
         EXPECT_EQ(frames, backfilled);
       }},
      {"close", [](DbHost& h) { h.host.close_database(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbHost h;
    // Some 48 MB of log: the copy takes a while after the answer.
    Json five = Json::array();
    for (int i = 0; i < 6; ++i) five.push_back(stmt("INSERT INTO t (v) VALUES (zeroblob(8000000))"));
    auto r = batch(h.host, five);
    ASSERT_TRUE(r.ok()) << r.error();
    // Well into its copy, which takes some hundred milliseconds.
    db::Checkpointer& checkpointer = *h.host.database()->state()->checkpointer();
    for (int i = 0; i < 15000 && !checkpointer.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.then(h);
    h.host.close_database();
    EXPECT_EQ(test::scalar(h.dir.db(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(test::scalar(h.dir.db(), "SELECT COUNT(*) FROM t WHERE length(v) = 8000000"), "6");
  }
}

// Large batches in close succession, as a first sync writes them: the copy into the database runs
// behind them, and yet the log does not grow with everything written.
TEST(DbExecuteBatch, LogStaysBoundedUnderBackToBackBatches) {
  DbHost h;
  constexpr int kBatches = 40;
  constexpr std::uint64_t kBatchBytes = 5 * 1'000'000;
  Json five = Json::array();
  for (int i = 0; i < 5; ++i) five.push_back(stmt("INSERT INTO t (v) VALUES (zeroblob(1000000))"));
  std::uint64_t largest = 0;
  for (int i = 0; i < kBatches; ++i) {
    auto r = batch(h.host, five);
    ASSERT_TRUE(r.ok()) << r.error();
    largest = std::max<std::uint64_t>(largest, std::filesystem::file_size(h.dir.db() + "-wal"));
  }
  const std::uint64_t page = std::stoull(test::scalar(h.dir.db(), "PRAGMA page_size"));
  EXPECT_LE(largest, db::Checkpointer::kLogBound * page + 3 * kBatchBytes)
      << "written: " << kBatches * kBatchBytes << " bytes";
  EXPECT_EQ(h.count(), std::to_string(5 * kBatches));
}

TEST(DbExecuteBatch, RowsAffectedCountsOnlyRowsEachStatementChanged) {
  DbHost h;
  auto r = batch(h.host, Json::array({stmt("INSERT INTO t (v) VALUES (1), (2), (3)"),
                                      stmt("CREATE TABLE u (x)"),  // changes no row
                                      stmt("UPDATE t SET v = 0 WHERE v > $1", {1}),
                                      stmt("DELETE FROM t WHERE id = $1", {99})}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["rows_affected"], 5);
}

TEST(DbExecuteBatch, FailuresRollBackTheWholeBatch) {
  const std::string long_sql =
      "INSERT INTO missing_table (v) VALUES ($1) /*" + std::string(99 - 44, 'x') + "\xC3\xA9 tail */";
  ASSERT_EQ(static_cast<unsigned char>(long_sql[99]), 0xC3u);  // the two-byte character spans bytes 99 and 100
  struct Case {
    const char* name;
    Json failing;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"too many values", stmt("INSERT INTO t (id, v) VALUES ($1, $2)", {1, 2, 3}),
       "SQL error: statement has 2 parameter(s) but 3 value(s) were given — INSERT INTO t (id, v) VALUES ($1, $2)"},
      {"too few values", stmt("INSERT INTO t (id, v) VALUES ($1, $2)", {1}),
       "SQL error: statement has 2 parameter(s) but 1 value(s) were given — INSERT INTO t (id, v) VALUES ($1, $2)"},
      {"a select", stmt("SELECT * FROM t"), "SQL error: statement returned rows — SELECT * FROM t"},
      {"sqlite's own message", stmt("INSERT INTO nowhere VALUES (1)"), "SQL error: no such table: nowhere — INSERT INTO nowhere VALUES (1)"},
      {"a cut on a character boundary", stmt(long_sql, {1}),
       "SQL error: no such table: missing_table — " + long_sql.substr(0, 99)},
      {"two statements in one text", stmt("INSERT INTO t (v) VALUES (1); DELETE FROM t"),
       "SQL error: multiple statements in one text — INSERT INTO t (v) VALUES (1); DELETE FROM t"},
      {"placeholders out of order", stmt("INSERT INTO t (v, id) VALUES ($2, $1)", {10, 20}),
       "SQL error: parameter 1 is $2, expected $1 (placeholders must first appear in ascending order) — "
       "INSERT INTO t (v, id) VALUES ($2, $1)"},
      {"a commit inside the batch", stmt("COMMIT"), "SQL error: a batch statement may not end the batch's transaction — COMMIT"},
      {"a rollback inside the batch", stmt("  rollback;"),
       "SQL error: a batch statement may not end the batch's transaction —   rollback;"},
      {"a nested begin", stmt("BEGIN"),
       "SQL error: a batch statement may not begin a transaction: the batch runs in its own — BEGIN"},
      // The parser decides what a statement is: a comment hides nothing, and one that mentions TO
      // does not make a ROLLBACK a rollback to a savepoint.
      {"a commit behind a comment", stmt("/* done */ COMMIT"),
       "SQL error: a batch statement may not end the batch's transaction — /* done */ COMMIT"},
      {"an end behind a line comment", stmt("-- finish\nEND TRANSACTION"),
       "SQL error: a batch statement may not end the batch's transaction — -- finish\nEND TRANSACTION"},
      {"a rollback with TO in a comment", stmt("ROLLBACK -- TO x"),
       "SQL error: a batch statement may not end the batch's transaction — ROLLBACK -- TO x"},
      {"a begin behind a comment", stmt("/**/begin immediate"),
       "SQL error: a batch statement may not begin a transaction: the batch runs in its own — /**/begin immediate"},
  };
  DbHost h;
  for (const auto& c : cases) {
    auto r = batch(h.host, Json::array({stmt("INSERT INTO t (v) VALUES ('first')"), c.failing,
                                        stmt("INSERT INTO t (v) VALUES ('after')")}));
    EXPECT_EQ(error_of(r), c.expected) << c.name;
    EXPECT_EQ(h.count(), "0") << c.name;
  }
  // The connection is outside any transaction afterwards: the next batch works.
  EXPECT_TRUE(batch(h.host, Json::array({stmt("INSERT INTO t (v) VALUES (1)")})).ok());
  EXPECT_EQ(h.count(), "1");
}

// The connection keeps a statement between batches, and what was checked of its placeholders with
// it: a text that ran with as many values as it has is still refused with more or fewer, and one
// refused runs once it is given the right number.
TEST(DbExecuteBatch, ValueCountIsCheckedOnEveryUseOfAText) {
  const std::string two = "INSERT INTO t (id, v) VALUES ($1, $2)";
  struct Case {
    Json values;
    const char* expected;  // empty: the batch runs
  };
  const Case cases[] = {
      {{1, "a"}, ""},
      {{2, "b", "c"}, "SQL error: statement has 2 parameter(s) but 3 value(s) were given — INSERT INTO t (id, v) VALUES ($1, $2)"},
      {{3}, "SQL error: statement has 2 parameter(s) but 1 value(s) were given — INSERT INTO t (id, v) VALUES ($1, $2)"},
      {Json::array(), "SQL error: statement has 2 parameter(s) but 0 value(s) were given — INSERT INTO t (id, v) VALUES ($1, $2)"},
      {{4, "d"}, ""},
  };
  DbHost h;
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.dump());
    // Twice in one batch too: the second use meets the statement its first use left.
    auto r = batch(h.host, Json::array({stmt(two, c.values), stmt("INSERT INTO t (v) VALUES ('x')"), stmt(two, c.values)}));
    if (*c.expected) {
      EXPECT_EQ(error_of(r), c.expected);
    } else {
      EXPECT_EQ(error_of(r), "SQL error: UNIQUE constraint failed: t.id — " + two);
      ASSERT_TRUE(batch(h.host, Json::array({stmt(two, c.values)})).ok());
      ++stored;
    }
    EXPECT_EQ(h.count(), std::to_string(stored));
  }
}

// Batches of one chain are sent without waiting for each answer. Once one fails, every later batch
// of its chain is refused unrun, whatever it holds; other chains and lone batches go on.
TEST(DbThread, ABatchAfterAFailedOneOfItsChainIsRefused) {
  DbHost h;
  test::Replies replies;
  const auto post = [&](Json statements, const char* chain, int n) {
    Json args{{"statements", std::move(statements)}};
    if (chain) args["chain"] = chain;
    route_call(Call{"db_execute_batch", std::move(args), {"main"}, replies.responder(n)}, h.host);
  };
  post(Json::array({stmt("INSERT INTO t (v) VALUES ('a1')")}), "a", 1);
  post(Json::array({stmt("INSERT INTO t (v) VALUES ('a2')"), stmt("INSERT INTO nowhere VALUES (1)")}), "a", 2);
  post(Json::array({stmt("INSERT INTO t (v) VALUES ('a3')")}), "a", 3);
  post(Json::array({stmt("INSERT INTO t (v) VALUES ('b1')")}), "b", 4);
  post(Json::array({stmt("INSERT INTO t (v) VALUES ('lone')")}), nullptr, 5);
  post(Json::array({stmt("INSERT INTO t (v) VALUES ('a4')")}), "a", 6);
  ASSERT_TRUE(replies.wait_for(6));
  auto answers = replies.answers();
  std::sort(answers.begin(), answers.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  EXPECT_TRUE(answers[0].second.ok());
  EXPECT_EQ(error_of(answers[1].second), "SQL error: no such table: nowhere — INSERT INTO nowhere VALUES (1)");
  EXPECT_EQ(error_of(answers[2].second), "SQL error: an earlier batch of its chain failed — INSERT INTO t (v) VALUES ('a3')");
  EXPECT_TRUE(answers[3].second.ok());
  EXPECT_TRUE(answers[4].second.ok());
  EXPECT_EQ(error_of(answers[5].second), "SQL error: an earlier batch of its chain failed — INSERT INTO t (v) VALUES ('a4')");
  EXPECT_EQ(test::scalar(h.dir.db(), "SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY id)"), "a1,b1,lone");
}

TEST(DbExecuteBatch, TransactionControlIsRefusedBeforeAnythingRuns) {
  DbHost h;
  // The duplicate key would fail first if the batch ran up to the COMMIT.
  auto r = batch(h.host, Json::array({stmt("INSERT INTO t (id) VALUES (1)"), stmt("INSERT INTO t (id) VALUES (1)"),
                                      stmt("/* half way */ COMMIT"), stmt("INSERT INTO t (id) VALUES (2)")}));
  EXPECT_EQ(error_of(r), "SQL error: a batch statement may not end the batch's transaction — /* half way */ COMMIT");
  EXPECT_EQ(h.count(), "0");
  // A statement whose table the batch creates compiles only in its turn, and is no transaction control.
  ASSERT_TRUE(batch(h.host, Json::array({stmt("CREATE TABLE later (x)"), stmt("INSERT INTO later VALUES (1)")})).ok());
  EXPECT_EQ(test::scalar(h.dir.db(), "SELECT COUNT(*) FROM later"), "1");
}

TEST(DbExecuteBatch, SavepointsNestInsideTheBatchsTransaction) {
  DbHost h;
  auto kept = batch(h.host, Json::array({stmt("SAVEPOINT a"), stmt("INSERT INTO t (v) VALUES ('undone')"),
                                         stmt("ROLLBACK TO a"), stmt("INSERT INTO t (v) VALUES ('kept')"),
                                         stmt("RELEASE a")}));
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(test::scalar(h.dir.db(), "SELECT group_concat(v) FROM t"), "kept");
  // Releasing a savepoint commits nothing: a later failure still takes the whole batch back.
  auto failed = batch(h.host, Json::array({stmt("SAVEPOINT b"), stmt("INSERT INTO t (v) VALUES ('released')"),
                                           stmt("RELEASE b"), stmt("INSERT INTO nowhere VALUES (1)")}));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(h.count(), "1");
}

TEST(DbExecuteBatch, JsonParametersBecomeSqlValues) {
  DbHost h;
  struct Case {
    Json value;
    std::string type, text;
  };
  const std::vector<Case> cases = {
      {nullptr, "null", "NULL"},
      {true, "integer", "1"},
      {false, "integer", "0"},
      {Json(INT64_MIN), "integer", "-9223372036854775808"},
      {Json(9223372036854775807ULL), "integer", "9223372036854775807"},
      {Json(18446744073709551615ULL), "real", "1.84467440737096e+19"},
      {1.5, "real", "1.5"},
      {"tekst", "text", "tekst"},
      {Json::parse(R"({"b":1,"a":2})"), "text", R"({"a":2,"b":1})"},
      {Json::parse(R"([1, "x", null])"), "text", R"([1,"x",null])"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(batch(h.host, Json::array({stmt("INSERT INTO t (id, v) VALUES ($1, $2)", {i, cases[i].value})})).ok());
    const std::string where = " FROM t WHERE id = " + std::to_string(i);
    EXPECT_EQ(test::scalar(h.dir.db(), "SELECT typeof(v)" + where), cases[i].type) << cases[i].value;
    EXPECT_EQ(test::scalar(h.dir.db(), "SELECT v" + where), cases[i].text) << cases[i].value;
  }
  EXPECT_EQ(test::scalar(h.dir.db(), "SELECT v = 18446744073709551616.0 FROM t WHERE id = 5"), "1");
}

TEST(DbExecuteBatch, RepeatedPlaceholderBindsItsFirstValue) {
  DbHost h;
  ASSERT_TRUE(batch(h.host, Json::array({stmt("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)")})).ok());
  const char* upsert = "INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = $2";
  ASSERT_TRUE(batch(h.host, Json::array({stmt(upsert, {"theme", "dark"}), stmt(upsert, {"theme", "light"})})).ok());
  EXPECT_EQ(test::scalar(h.dir.db(), "SELECT value FROM settings WHERE key = 'theme'"), "light");
}

TEST(DbExecuteBatch, BrokenLockRejectsEveryLaterCall) {
  DbHost h;
  db::DbState& state = *h.host.database()->state();
  try {
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const std::string broken = "DB lock: a previous holder failed while holding the database lock";
  EXPECT_EQ(error_of(batch(h.host, Json::array())), broken);
  EXPECT_EQ(error_of(test::call(h.host, "db_maintenance", Json::object())), broken);
  EXPECT_EQ(error_of(test::call(h.host, "db_wal_checkpoint", Json::object())), broken);
  EXPECT_EQ(test::call(h.host, "db_recheck_stranded", Json::object())->get<bool>(), false);
}

TEST(DbUpkeep, MaintenanceAndCheckpointTexts) {
  DbHost h;
  DbLogCapture log;
  auto m = test::call(h.host, "db_maintenance", Json::object());
  ASSERT_TRUE(m.ok());
  const std::string text = m->get<std::string>();
  EXPECT_EQ(text.rfind("maintenance: wal_ckpt=(0,", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 19), "), vacuum=500_pages");
  EXPECT_TRUE(log.has("info " + text));

  ASSERT_TRUE(batch(h.host, Json::array({stmt("INSERT INTO t (v) VALUES (1)")})).ok());
  auto c = test::call(h.host, "db_wal_checkpoint", Json::object());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->get<std::string>().rfind("WAL checkpoint: busy=0, log=", 0), 0u) << *c;
  EXPECT_EQ(std::filesystem::file_size(h.dir.db() + "-wal"), 0u);  // TRUNCATE
}

TEST(DbStranded, FlagsAndRecheck) {
  DbHost h;
  EXPECT_EQ(*test::call(h.host, "db_is_stranded", Json::object()), false);
  EXPECT_EQ(*test::call(h.host, "db_recheck_stranded", Json::object()), false);

  put_bigger_file_in_place(h);
  DbLogCapture log;
  EXPECT_EQ(*test::call(h.host, "db_recheck_stranded", Json::object()), true);
  EXPECT_EQ(*test::call(h.host, "db_recheck_stranded", Json::object()), true);
  EXPECT_TRUE(log.has("error db_recheck_stranded: ORPHAN detected post-boot. This connection holds ")) << log.text();
  EXPECT_TRUE(log.has("but the file at " + h.dir.db() + " is "));
  // The start-up verdict is never revised.
  EXPECT_EQ(*test::call(h.host, "db_is_stranded", Json::object()), false);
}

TEST(DbStranded, StrandedStartAnswersTrueWithoutLooking) {
  TempDir dir;
  test::write_file(dir.db() + ".acctcount", "4");
  test::FakeHost host(dir.path());
  host.open_database();  // stays stranded through its twelve reopen attempts
  EXPECT_EQ(*test::call(host, "db_is_stranded", Json::object()), true);
  EXPECT_EQ(*test::call(host, "db_recheck_stranded", Json::object()), true);
}

TEST(DbFlags, RecoveryFlagOnceAndSentinelClamp) {
  TempDir dir;
  test::FakeHost host(dir.path());
  host.open_database();
  EXPECT_EQ(*test::call(host, "db_take_recovery_flag", Json::object()), false);
  test::write_file(dir.db() + ".recovered", "1");
  EXPECT_EQ(*test::call(host, "db_take_recovery_flag", Json::object()), true);
  EXPECT_EQ(*test::call(host, "db_take_recovery_flag", Json::object()), false);

  for (auto [count, text] : std::vector<std::pair<std::int64_t, std::string>>{{-3, "0"}, {5, "5"}}) {
    auto r = test::call(host, "db_set_account_sentinel", Json{{"count", count}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(test::read_file(dir.db() + ".acctcount"), text);
  }
}

TEST(DbFlags, HostWithoutADatabaseAnswersEveryCommand) {
  test::FakeHost host;  // no data folder, nothing opened
  EXPECT_EQ(error_of(batch(host, Json::array())), "DB not open: this host has no database");
  EXPECT_EQ(error_of(test::call(host, "db_maintenance", Json::object())), "DB not open: this host has no database");
  EXPECT_EQ(*test::call(host, "db_is_stranded", Json::object()), false);
  EXPECT_EQ(*test::call(host, "db_recheck_stranded", Json::object()), false);
  EXPECT_EQ(*test::call(host, "db_take_recovery_flag", Json::object()), false);
  EXPECT_EQ(error_of(test::call(host, "db_set_account_sentinel", Json{{"count", 1}})),
            "app_data_dir: no application data folder");
}

// A batch waiting on a lock held by another connection holds only the database thread: other calls
// are answered meanwhile, and later database calls keep their order behind it.
TEST(DbThread, WaitingWriteHoldsNeitherTheCallerNorOtherCommands) {
  DbHost h;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(h.dir.db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ('other')", nullptr, nullptr, nullptr), SQLITE_OK);

  test::Replies replies;
  route_call(Call{"db_execute_batch", Json{{"statements", {stmt("INSERT INTO t (v) VALUES ('batch')")}}}, {"main"},
                  replies.responder(1)},
             h.host);
  route_call(Call{"db_wal_checkpoint", Json::object(), {"main"}, replies.responder(2)}, h.host);
  // Returned without an answer: the write waits on the other connection's lock.
  EXPECT_TRUE(replies.answers().empty());
  auto logged = test::call(h.host, "log_frontend_event", Json{{"level", "info"}, {"message", "still responsive"}});
  EXPECT_TRUE(logged.ok());
  EXPECT_TRUE(replies.answers().empty());

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(replies.wait_for(2));
  auto answers = replies.answers();
  EXPECT_EQ(answers[0].first, 1);
  EXPECT_TRUE(answers[0].second.ok()) << answers[0].second.error();
  EXPECT_EQ(answers[1].first, 2);
  EXPECT_EQ(h.count(), "2");
}

// A window's start-up waits for the three checks, while a write may hold the database for minutes
// (an index rebuild of a large mailbox): they answer without waiting for it, and a file put in the
// database's place meanwhile is still noticed.
TEST(DbThread, StartupChecksAnswerWhileAWriteHoldsTheDatabase) {
  DbHost h;
  test::write_file(h.dir.db() + ".recovered", "1");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(h.dir.db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ('other')", nullptr, nullptr, nullptr), SQLITE_OK);

  test::Replies held;
  route_call(Call{"db_execute_batch", Json{{"statements", {stmt("INSERT INTO t (v) VALUES ('batch')")}}}, {"main"},
                  held.responder(1)},
             h.host);
  // Until the batch has the connection, waiting on the other connection's lock.
  db::DbState& state = *h.host.database()->state();
  for (int i = 0; i < 3000 && state.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(state.try_lock()) << "the batch never took the connection";

  EXPECT_EQ(*test::call(h.host, "db_is_stranded", Json::object()), false);
  EXPECT_EQ(*test::call(h.host, "db_take_recovery_flag", Json::object()), true);
  EXPECT_EQ(*test::call(h.host, "db_recheck_stranded", Json::object()), false);
  put_bigger_file_in_place(h);
  EXPECT_EQ(*test::call(h.host, "db_recheck_stranded", Json::object()), true);
  EXPECT_TRUE(held.answers().empty()) << "the batch was answered before the checks";

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(held.wait_for(1));
  EXPECT_TRUE(held.answers()[0].second.ok()) << held.answers()[0].second.error();
}

// Arguments that arrive as JSON text (the web view's bridge): a database command's text is read on
// the database thread, in its place among the calls posted before and after it.
TEST(DbThread, ArgumentTextOfADatabaseCommandIsReadThereInCallOrder) {
  DbHost h;
  test::Replies replies;
  std::thread::id read_on;
  route_call_text(
      "db_execute_batch",
      [&] {
        read_on = std::this_thread::get_id();
        return std::string(R"j({"statements":[{"sql":"INSERT INTO t (v) VALUES ($1)","params":[1]}]})j");
      },
      CallerInfo{"main"}, replies.responder(1), h.host);
  // Already parsed and posted after it: it must find the row the text call inserts.
  route_call(Call{"db_execute_batch", Json{{"statements", {stmt("UPDATE t SET v = v + 1")}}}, {"main"}, replies.responder(2)},
             h.host);
  ASSERT_TRUE(replies.wait_for(2));
  auto answers = replies.answers();
  ASSERT_TRUE(answers[0].second.ok()) << answers[0].second.error();
  EXPECT_EQ((*answers[0].second)["rows_affected"], 1);
  ASSERT_TRUE(answers[1].second.ok()) << answers[1].second.error();
  EXPECT_EQ((*answers[1].second)["rows_affected"], 1);
  EXPECT_EQ(test::scalar(h.dir.db(), "SELECT v FROM t"), "2");
  EXPECT_NE(read_on, std::this_thread::get_id());
  EXPECT_NE(read_on, std::thread::id());
}

// Wherever the text is read, a call answers as it did when the bridge parsed every call first:
// text that is not JSON with the invalid-arguments text, and JSON with the command's own answer.
TEST(DbThread, ArgumentTextAnswersAsParsedArguments) {
  DbHost h;
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"db_execute_batch", R"({"statements":[)"},
      {"db_execute_batch", R"j({"statements":[{"sql":"INSERT INTO t (v) VALUES (1)"}]})j"},
      {"db_execute_batch", R"j({"statements":[{"sql":"INSERT INTO nowhere VALUES (1)","params":[]}]})j"},
      {"db_execute_batch", R"j({"rows":[]})j"},
      {"db_execute_batch", R"j({"a":1,"a":2})j"},
      {"db_set_account_sentinel", "[1"},
      {"db_is_stranded", "nope"},
      {"plugin:sql|execute", R"({"db":)"},
      {"no_such_command", "{"},
      {"no_such_command", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.text);
    test::Replies replies;
    route_call_text(c.name, [&c] { return std::string(c.text); }, CallerInfo{"main"}, replies.responder(1), h.host);
    ASSERT_TRUE(replies.wait_for(1));
    CommandResult got = replies.answers().front().second;
    auto parsed = parse_args_json(c.text);
    CommandResult expected = parsed ? test::call(h.host, c.name, *parsed)
                                    : make_error("invalid arguments for command " + std::string(c.name) + ": " +
                                                 parsed.error());
    ASSERT_EQ(got.ok(), expected.ok()) << error_of(got);
    if (got.ok()) EXPECT_EQ(dump_json(*got), dump_json(*expected));
    else EXPECT_EQ(got.error(), expected.error());
  }
  EXPECT_EQ(h.count(), "0");
}

// A batch that sends each statement text once and names it by its place runs, answers and fails
// exactly as the same batch with every text written out: the rows it leaves, its answer's rows
// affected, and its error text, on a failure in any statement.
TEST(DbExecuteBatch, SharedStatementTextsRunAsWrittenOut) {
  const std::string insert = "INSERT INTO t (v) VALUES ($1)";
  const std::string bump = "UPDATE t SET v = v || $1 WHERE v = $2";
  struct Case {
    const char* what;
    Json texts;
    Json packed;  // statements as the page sends them with the shared texts
    Json plain;   // the same batch with every text in its statement
  };
  const Case cases[] = {
      {"two kinds of rows, interleaved",
       Json::array({insert, bump}),
       Json::array({Json{{"sql", 0}, {"params", {"a"}}}, Json{{"sql", 0}, {"params", {"b"}}},
                    Json{{"sql", 1}, {"params", {"!", "a"}}}, Json{{"sql", 0}, {"params", {"c"}}}}),
       Json::array({stmt(insert, {"a"}), stmt(insert, {"b"}), stmt(bump, {"!", "a"}), stmt(insert, {"c"})})},
      {"texts of their own beside shared ones",
       Json::array({insert}),
       Json::array({Json{{"sql", 0}, {"params", {"a"}}}, stmt("INSERT INTO t (v) VALUES ('own')"),
                    Json{{"sql", 0}, {"params", {"b"}}}}),
       Json::array({stmt(insert, {"a"}), stmt("INSERT INTO t (v) VALUES ('own')"), stmt(insert, {"b"})})},
      {"a failing statement rolls back the rows before it",
       Json::array({insert, "INSERT INTO nowhere (v) VALUES ($1)"}),
       Json::array({Json{{"sql", 0}, {"params", {"a"}}}, Json{{"sql", 1}, {"params", {"b"}}}}),
       Json::array({stmt(insert, {"a"}), stmt("INSERT INTO nowhere (v) VALUES ($1)", {"b"})})},
      {"a place that names no text",
       Json::array({insert}),
       Json::array({Json{{"sql", 0}, {"params", {"a"}}}, Json{{"sql", 3}, {"params", {"b"}}}}),
       Json::array({stmt(insert, {"a"}), Json{{"sql", 3}, {"params", {"b"}}}})},
      {"a statement without params",
       Json::array({insert}),
       Json::array({Json{{"sql", 0}}}),
       Json::array({Json{{"sql", insert}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbHost packed_host;
    DbHost plain_host;
    CommandResult packed =
        test::call(packed_host.host, "db_execute_batch", Json{{"sql_texts", c.texts}, {"statements", c.packed}});
    CommandResult plain = batch(plain_host.host, c.plain);
    ASSERT_EQ(packed.ok(), plain.ok()) << error_of(packed) << " / " << error_of(plain);
    if (plain.ok()) EXPECT_EQ((*packed)["rows_affected"], (*plain)["rows_affected"]);
    else EXPECT_EQ(packed.error(), plain.error());
    EXPECT_EQ(test::scalar(packed_host.dir.db(), "SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY id)"),
              test::scalar(plain_host.dir.db(), "SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY id)"));
  }
}

// A batch whose statements cannot all be read is refused with the reader's own text for the first
// fault, and none of it runs, even when the statements before the fault are well formed and could
// have been taken already; shared texts and texts written out alike.
TEST(DbExecuteBatch, AStatementThatCannotBeReadRefusesTheWholeBatch) {
  struct Case {
    const char* args;  // as the page sends them
    const char* error;
  };
  const Case cases[] = {
      {R"j({"statements":[{"sql":"INSERT INTO t (v) VALUES (1)","params":[]},{"sql":"INSERT INTO t (v) VALUES (2)"}]})j",
       "invalid args `statements` for command `db_execute_batch`: missing field `params`"},
      {R"j({"sql_texts":["INSERT INTO t (v) VALUES ($1)"],"statements":[{"sql":0,"params":[1]},{"sql":1,"params":[2]}]})j",
       "invalid args `statements` for command `db_execute_batch`: invalid type: integer `1`, expected a string"},
      {R"j({"sql_texts":["INSERT INTO t (v) VALUES ($1)"],"statements":[{"sql":0,"params":[1]},{"sql":-1,"params":[2]}]})j",
       "invalid args `statements` for command `db_execute_batch`: invalid type: integer `-1`, expected a string"},
      {R"j({"sql_texts":["INSERT INTO t (v) VALUES ($1)"],"statements":[{"sql":0,"params":[1]},{"sql":18446744073709551615,"params":[2]}]})j",
       "invalid args `statements` for command `db_execute_batch`: invalid type: integer `18446744073709551615`, "
       "expected a string"},
      {R"j({"sql_texts":["INSERT INTO t (v) VALUES ($1)"],"statements":[{"sql":0,"params":[1]},{"sql":0.0,"params":[2]}]})j",
       "invalid args `statements` for command `db_execute_batch`: invalid type: floating point `0.0`, expected a string"},
      {R"j({"sql_texts":[7],"statements":[{"sql":0,"params":[1]}]})j",
       "invalid args `statements` for command `db_execute_batch`: invalid type: integer `0`, expected a string"},
      {R"j({"sql_texts":["INSERT INTO t (v) VALUES ($1)"],"statements":[{"sql":0,"params":[1]},[0,[2]]]})j",
       "invalid args `statements` for command `db_execute_batch`: invalid type: integer `0`, expected a string"},
      {R"j({"sql_texts":["INSERT INTO t (v) VALUES ($1)"],"statements":[{"sql":0,"params":[1]},{"sql":0,"params":{"v":2}}]})j",
       "invalid args `statements` for command `db_execute_batch`: invalid type: map, expected a sequence"},
      {R"j({"sql_texts":["INSERT INTO t (v) VALUES ($1)"],"statements":[{"sql":0,"params":[1]},{"sql":0,"params":[2],"params":[3]}]})j",
       "invalid args `statements` for command `db_execute_batch`: duplicate field `params`"},
      {R"j({"sql_texts":["INSERT INTO t (v) VALUES ($1)"],"statements":[{"sql":0,"params":[1]}],"chain":5})j",
       "invalid args `chain` for command `db_execute_batch`: invalid type: integer `5`, expected a string"},
      {R"j({"statements":[{"sql":"INSERT INTO t (v) VALUES ($1)","params":["a"]}],"chain":["c"]})j",
       "invalid args `chain` for command `db_execute_batch`: invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    DbHost h;
    auto args = parse_args_json(c.args);
    ASSERT_TRUE(args.ok()) << args.error();
    CommandResult got = test::call(h.host, "db_execute_batch", std::move(*args));
    EXPECT_EQ(error_of(got), c.error);
    EXPECT_EQ(h.count(), "0");
  }
}

// A batch's text values reach the rows whole, however large (a sync stores whole message bodies),
// whether a statement names a shared text or carries its own, and a statement the next batch runs
// again stores that batch's values, not what the one before had bound.
TEST(DbExecuteBatch, LargeTextValuesAreStoredWhole) {
  const std::string insert = "INSERT INTO t (v) VALUES ($1)";
  auto body = [](char tag) {
    std::string text;
    while (text.size() < (1u << 20)) text += std::string(1, tag) + " héllo wörld ✓ ";
    return text;
  };
  const std::vector<std::string> bodies = {body('a'), body('b'), body('c'), body('d')};
  DbHost h;
  for (std::size_t round = 0; round < 2; ++round) {
    const std::string& first = bodies[round * 2];
    const std::string& second = bodies[round * 2 + 1];
    Json args = round == 0 ? Json{{"sql_texts", {insert}},
                                  {"statements", {Json{{"sql", 0}, {"params", {first}}},
                                                  Json{{"sql", 0}, {"params", {second}}}}}}
                           : Json{{"statements", {stmt(insert, {first}), stmt(insert, {second})}}};
    CommandResult got = test::call(h.host, "db_execute_batch", std::move(args));
    ASSERT_TRUE(got.ok()) << got.error();
  }
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(test::scalar(h.dir.db(), "SELECT v FROM t WHERE id = " + std::to_string(i + 1)) == bodies[i]);
  }
}
