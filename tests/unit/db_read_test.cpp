#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "db_test_support.h"
#include "fake_host.h"

using namespace dariv;
using dariv::test::TempDir;

namespace {

std::string error_of(const CommandResult& r) { return r.ok() ? "(ok)" : r.error(); }

// The rows as the page reads them: the service answers with their JSON text.
OrderedJson rows_of(const CommandResult& r) { return OrderedJson::parse(dump_json(*r)); }

Json q(std::string query, Json values = Json::array()) {
  return Json{{"db", "sqlite:dariv.db"}, {"query", std::move(query)}, {"values", std::move(values)}};
}

struct ReadHost {
  TempDir dir;
  test::FakeHost host{dir.path()};
  ReadHost() { host.open_database(); }
  CommandResult write(const std::string& sql) {
    return test::call(host, "db_execute_batch", Json{{"statements", {{{"sql", sql}, {"params", Json::array()}}}}});
  }
};

}  // namespace

TEST(SqlPlugin, SelectAnswersRowsKeyedByColumnWithEveryStorageClass) {
  ReadHost h;
  ASSERT_TRUE(h.write("CREATE TABLE m (i INTEGER, r REAL, t TEXT, n TEXT, b BLOB)").ok());
  ASSERT_TRUE(h.write("INSERT INTO m VALUES (9007199254740993, 2.5, 'héllo', NULL, x'00ff10')").ok());
  auto rows = test::call(h.host, "plugin:sql|select", q("SELECT i, r, t, n, b, i + 1 AS next FROM m"));
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(dump_json(*rows),
            R"([{"i":9007199254740993,"r":2.5,"t":"héllo","n":null,"b":[0,255,16],"next":9007199254740994}])");
  auto none = test::call(h.host, "plugin:sql|select", q("SELECT * FROM m WHERE i = $1", {1}));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(dump_json(*none), "[]");
}

// The rows reach the page as text written straight from the statement; each is the text its JSON
// value would have been written as.
TEST(SqlPlugin, RowsAreWrittenAsTheirJsonValuesWouldBe) {
  ReadHost h;
  const std::pair<std::string, std::string> cases[] = {
      // A later column of the same name wins, in the place of the first.
      {"SELECT 1 AS a, 2 AS b, 3 AS a", R"([{"a":3,"b":2}])"},
      {"SELECT -9223372036854775807 - 1 AS v", R"([{"v":-9223372036854775808}])"},
      {"SELECT 0.1 AS a, 1e20 AS b, 3e-7 AS c, 1.0 AS d, 1e308 * 10 AS e, 1.0 / 3 AS f",
       R"([{"a":0.1,"b":1e+20,"c":3e-07,"d":1.0,"e":null,"f":0.3333333333333333}])"},
      {"SELECT char(34, 92, 10, 9, 1, 127) || 'é' AS v", "[{\"v\":\"\\\"\\\\\\n\\t\\u0001\x7fé\"}]"},
      {"SELECT CAST(x'61ff62' AS TEXT) AS v", "[{\"v\":\"a\xef\xbf\xbd" "b\"}]"},
      {"SELECT x'' AS b, '' AS t, NULL AS n", R"([{"b":[],"t":"","n":null}])"},
      {R"(SELECT 1 AS "a""b")", R"([{"a\"b":1}])"},
  };
  for (const auto& [query, text] : cases) {
    SCOPED_TRACE(query);
    auto rows = test::call(h.host, "plugin:sql|select", q(query));
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(dump_json(*rows), text);
  }
}

TEST(SqlPlugin, PlaceholdersBindByTheirNumber) {
  ReadHost h;
  ASSERT_TRUE(h.write("CREATE TABLE kv (k TEXT, v TEXT)").ok());
  ASSERT_TRUE(h.write("INSERT INTO kv VALUES ('a', 'x'), ('b', 'y')").ok());
  // $2 comes first in the text and still takes the second value; $1 is used twice.
  auto r = test::call(h.host, "plugin:sql|select",
                      q("SELECT k FROM kv WHERE v = $2 OR (k = $1 AND k <> $1 || 'z') ORDER BY k", {"a", "y"}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(dump_json(*r), R"([{"k":"a"},{"k":"b"}])");
  EXPECT_EQ(error_of(test::call(h.host, "plugin:sql|select", q("SELECT $3", {1, 2}))), "no value for placeholder $3");
  EXPECT_EQ(error_of(test::call(h.host, "plugin:sql|select", q("SELECT :name", {1}))),
            "unsupported placeholder :name (use $1, $2, …)");
  // Values may be left out when the query has none.
  auto plain = test::call(h.host, "plugin:sql|select", Json{{"db", "sqlite:dariv.db"}, {"query", "SELECT 1 AS one"}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(dump_json(*plain), R"([{"one":1}])");
}

// Text values are used where they are, not copied, so they must hold until the statement is done
// with them: a long one written, matched and echoed comes back whole, and a statement run again
// with other values uses those.
TEST(SqlPlugin, LongTextValuesHoldForTheWholeStatement) {
  ReadHost h;
  ASSERT_TRUE(h.write("CREATE TABLE kv (k TEXT, v TEXT)").ok());
  std::string first, second;
  while (first.size() < 300000) first += "héllo wörld ✓ ";
  while (second.size() < 300000) second += "another ";
  for (const std::string* v : {&first, &second}) {
    auto ins = test::call(h.host, "plugin:sql|execute", q("INSERT INTO kv VALUES ($1, $2)", {v->substr(0, 5), *v}));
    ASSERT_TRUE(ins.ok()) << ins.error();
  }
  for (const std::string* v : {&first, &second}) {
    auto r = test::call(h.host, "plugin:sql|select", q("SELECT v || $2 AS v FROM kv WHERE v = $1", {*v, "!"}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(rows_of(r) == OrderedJson::parse(R"([{"v":)" + dump_json(Json(*v + "!")) + "}]"));
  }
}

TEST(SqlPlugin, ExecuteAnswersAffectedRowsAndLastInsertId) {
  ReadHost h;
  ASSERT_TRUE(h.write("CREATE TABLE n (id INTEGER PRIMARY KEY, v)").ok());
  auto ins = test::call(h.host, "plugin:sql|execute", q("INSERT INTO n (v) VALUES ($1), ($2)", {1, 2}));
  ASSERT_TRUE(ins.ok()) << ins.error();
  EXPECT_EQ(dump_json(*ins), "[2,2]");
  auto pragma = test::call(h.host, "plugin:sql|execute", q("PRAGMA cache_size = -262144"));
  ASSERT_TRUE(pragma.ok()) << pragma.error();
  EXPECT_EQ(dump_json(*pragma), "[0,0]");
  EXPECT_EQ(error_of(test::call(h.host, "plugin:sql|execute", q("DELETE FROM n; DROP TABLE n"))),
            "multiple statements in one text");
  EXPECT_EQ(test::scalar(h.dir.db(), "SELECT COUNT(*) FROM n"), "2");
}

TEST(SqlPlugin, OnlyTheApplicationsOwnDatabaseCanBeNamed) {
  ReadHost h;
  auto loaded = test::call(h.host, "plugin:sql|load", Json{{"db", "sqlite:dariv.db"}});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, "sqlite:dariv.db");
  for (const char* other : {"sqlite:other.db", "sqlite:/etc/passwd", "sqlite:../dariv.db", "sqlite:dariv.db?mode=rwc",
                            "sqlite:file:dariv.db", "sqlite:DARIV.DB", "sqlite::memory:", "dariv.db", ""}) {
    EXPECT_EQ(error_of(test::call(h.host, "plugin:sql|load", Json{{"db", other}})), "only sqlite:dariv.db can be loaded")
        << other;
    Json args = q("SELECT 1");
    args["db"] = other;
    EXPECT_EQ(error_of(test::call(h.host, "plugin:sql|select", args)), "only sqlite:dariv.db can be loaded") << other;
  }
  EXPECT_EQ(error_of(test::call(h.host, "plugin:sql|load", Json::object())), "missing the database connection string");
  EXPECT_FALSE(std::filesystem::exists(h.dir.path() / "other.db"));
}

TEST(SqlPlugin, ReadsWaitForTheHostsOpenAndSurviveClose) {
  TempDir dir;
  test::FakeHost host(dir.path());
  EXPECT_EQ(error_of(test::call(host, "plugin:sql|select", q("SELECT 1"))), "database not open");
  EXPECT_FALSE(std::filesystem::exists(dir.db()));
  host.open_database();
  ASSERT_TRUE(test::call(host, "plugin:sql|select", q("SELECT 1")).ok());
  EXPECT_EQ(*test::call(host, "plugin:sql|close", Json{{"db", "sqlite:dariv.db"}}), true);
  EXPECT_EQ(host.database()->reads()->open_connections(), 0u);
  ASSERT_TRUE(test::call(host, "plugin:sql|select", q("SELECT 1")).ok());
  EXPECT_EQ(error_of(test::call(host, "plugin:sql|vacuum", q("SELECT 1"))), "unknown sql command vacuum");
}

// Readers see a batch only once it is committed, and never wait for the writer.
TEST(SqlPlugin, ReadersSeeCommittedBatchesWhole) {
  ReadHost h;
  ASSERT_TRUE(h.write("CREATE TABLE w (v)").ok());
  Json many = Json::array();
  for (int i = 0; i < 50; ++i) many.push_back({{"sql", "INSERT INTO w VALUES ($1)"}, {"params", {i}}});
  test::Replies replies;
  route_call(Call{"db_execute_batch", Json{{"statements", many}}, {"main"}, replies.responder(1)}, h.host);
  for (int i = 0; i < 20; ++i) {
    auto r = test::call(h.host, "plugin:sql|select", q("SELECT COUNT(*) AS c FROM w"));
    ASSERT_TRUE(r.ok());
    const auto c = rows_of(r)[0]["c"].get<int>();
    EXPECT_TRUE(c == 0 || c == 50) << c;
  }
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(rows_of(test::call(h.host, "plugin:sql|select", q("SELECT COUNT(*) AS c FROM w")))[0]["c"], 50);
}

// The web application tunes "its connection" once; every pooled connection must read with those
// settings, the ones already open and idle as well as those opened later.
TEST(SqlPlugin, ConnectionSettingsReachEveryPooledConnection) {
  ReadHost h;
  auto* reads = h.host.database()->reads();
  const std::string slow = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) SELECT COUNT(*) AS n FROM c";
  // Readers running side by side, each also reading the two settings back.
  auto side_by_side = [&] {
    std::vector<std::string> seen;
    std::mutex m;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < 4) std::this_thread::yield();
        for (int i = 0; i < 5; ++i) {
          auto n = test::call(h.host, "plugin:sql|select", q(slow));
          auto cache = test::call(h.host, "plugin:sql|select", q("PRAGMA cache_size"));
          auto temp = test::call(h.host, "plugin:sql|select", q("PRAGMA temp_store"));
          std::lock_guard lock(m);
          seen.push_back(n.ok() && cache.ok() && temp.ok() ? dump_json(rows_of(cache)[0]) + dump_json(rows_of(temp)[0]) : "error");
        }
      });
    }
    for (auto& t : threads) t.join();
    return seen;
  };
  side_by_side();
  ASSERT_GT(reads->open_connections(), 1u) << "the readers never overlapped";

  ASSERT_TRUE(test::call(h.host, "plugin:sql|execute", q("PRAGMA cache_size = -4321")).ok());
  ASSERT_TRUE(test::call(h.host, "plugin:sql|execute", q("PRAGMA temp_store = MEMORY")).ok());
  // A second value of one setting replaces the first everywhere.
  ASSERT_TRUE(test::call(h.host, "plugin:sql|execute", q("pragma main.cache_size=-5432")).ok());
  // Reads of a setting and settings of the file itself are not replayed (nothing to see here but
  // that they do no harm).
  ASSERT_TRUE(test::call(h.host, "plugin:sql|select", q("PRAGMA journal_mode = WAL")).ok());

  for (const auto& s : side_by_side()) EXPECT_EQ(s, R"({"cache_size":-5432}{"temp_store":2})");
  reads->close();
  auto fresh = test::call(h.host, "plugin:sql|select", q("PRAGMA cache_size"));
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(dump_json(*fresh), R"([{"cache_size":-5432}])");
}
