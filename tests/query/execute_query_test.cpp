#include <sqlite3.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "query_fixture.hpp"

namespace quorsql::query {
namespace {
namespace fs = std::filesystem;
using test::ProgressCapture;

std::set<std::string> cache_files() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(core::private_temp_dir())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("quorsql_") && !name.starts_with("quorsql_export_")) out.insert(name);
  }
  return out;
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

enum class Engine { mysql, postgres, sqlite };

const char* engine_name(Engine e) {
  return e == Engine::mysql ? "mysql" : e == Engine::postgres ? "postgres" : "sqlite";
}

class ExecuteQueryTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Engine::mysql:
        QUORSQL_REQUIRE_SERVER(mysql);
        conn_ = test::mysql_profile();
        break;
      case Engine::postgres:
        QUORSQL_REQUIRE_SERVER(postgres);
        conn_ = test::pg_profile();
        break;
      case Engine::sqlite: {
        sqlite_file_ = (dir_ / "data.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(sqlite_file_.c_str(), &db), SQLITE_OK);
        sqlite3_close(db);
        conn_ = test::sqlite_profile(sqlite_file_);
        break;
      }
    }
    database_ = conn_.database.value_or("");
  }
  // n numbered rows with a text column: ("1","r1"), ("2","r2"), ...
  std::string numbered_rows_sql(int n) const {
    switch (GetParam()) {
      case Engine::mysql:
        return "SELECT seq AS n, CONCAT('r', seq) AS t FROM seq_1_to_25000 WHERE seq <= " +
               std::to_string(n);
      case Engine::postgres:
        return "SELECT g AS n, 'r' || g AS t FROM generate_series(1, " + std::to_string(n) + ") g";
      case Engine::sqlite:
        return "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 25000) "
               "SELECT n, 'r' || n AS t FROM c WHERE n <= " +
               std::to_string(n);
    }
    return {};
  }
  records::QueryResult run(const std::string& sql, std::optional<std::string> run_id = {}) {
    return execute_query(conn_, database_, sql, std::nullopt, run_id);
  }

  testenv::TempDir dir_;
  test::OwnTempFolder tmp_;
  std::string sqlite_file_;
  records::Connection conn_;
  std::string database_;
};

TEST_P(ExecuteQueryTest, RowCountsPagesAndProgress) {
  const std::string run_id = std::string("run-") + engine_name(GetParam());
  for (int n : {0, 250, 500, 25000}) {
    SCOPED_TRACE(n);
    const auto before = cache_files();
    ProgressCapture capture;
    auto r = run(numbered_rows_sql(n), run_id);
    EXPECT_EQ(r.rows_total, static_cast<uint64_t>(n));
    EXPECT_FALSE(r.truncated);
    if (n == 0) {
      EXPECT_TRUE(r.columns.empty());
      EXPECT_TRUE(r.column_types.empty());
      EXPECT_TRUE(r.rows.empty());
      EXPECT_FALSE(r.query_id);
      EXPECT_EQ(cache_files(), before);  // the empty cache is gone
      EXPECT_TRUE(capture.events().empty());
      continue;
    }
    ASSERT_TRUE(r.query_id);
    EXPECT_NE(*r.query_id, run_id);
    EXPECT_EQ(r.columns, (std::vector<std::string>{"n", "t"}));
    ASSERT_EQ(r.rows.size(), std::min<size_t>(200, static_cast<size_t>(n)));
    for (size_t i = 0; i < r.rows.size(); ++i)
      ASSERT_EQ(r.rows[i], (records::Row{std::to_string(i + 1), "r" + std::to_string(i + 1)}));

    auto events = capture.events();
    ASSERT_EQ(events.size(), static_cast<size_t>(n / 10000));
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].rows, (i + 1) * 10000);
      EXPECT_EQ(events[i].query_id, *r.query_id);
    }
    if (!events.empty()) {
      EXPECT_EQ(capture.payloads()[0], R"({"query_id":")" + *r.query_id + R"(","rows":10000})");
    }

    // The first page again, then the rest.
    EXPECT_EQ(fetch_query_rows(*r.query_id, 0, 200), r.rows);
    auto rest = fetch_query_rows(*r.query_id, 200, 100000);
    ASSERT_EQ(rest.size(), static_cast<size_t>(n - 200));
    EXPECT_EQ(rest.back(), (records::Row{std::to_string(n), "r" + std::to_string(n)}));
    EXPECT_TRUE(fetch_query_rows(*r.query_id, static_cast<uint64_t>(n), 10).empty());

    auto entry = find_cached_result(*r.query_id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->rows_total, static_cast<uint64_t>(n));
    close_query(*r.query_id);
    EXPECT_FALSE(fs::exists(entry->path));
    EXPECT_EQ(error_of([&] { fetch_query_rows(*r.query_id, 0, 1); }), "Query cache not found");
  }
  // The registry forgets every run, success or failure.
  EXPECT_FALSE(running_backend(run_id));
  EXPECT_NE(error_of([&] { run("SELECT * FROM no_such_table", run_id); }), "(no error)");
  EXPECT_FALSE(running_backend(run_id));
}

TEST_P(ExecuteQueryTest, StatementWithoutRowsAnswersAffectedCount) {
  run("DROP TABLE IF EXISTS q_affected");
  run("CREATE TABLE q_affected (id INT PRIMARY KEY, v INT)");
  run("INSERT INTO q_affected VALUES (1, 0), (2, 0), (3, 0), (4, 1)");
  auto r = run("UPDATE q_affected SET v = 5 WHERE v = 0", "run-update");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"rows_affected"}));
  EXPECT_EQ(r.column_types, (std::vector<std::string>{"INT"}));
  EXPECT_EQ(r.rows, (std::vector<records::Row>{{"3"}}));
  EXPECT_EQ(r.rows_total, 1u);
  EXPECT_FALSE(r.truncated);
  EXPECT_FALSE(r.query_id);
  // VALUES is not row-returning: its rows are dropped.
  const auto before = cache_files();
  auto p = run("VALUES (1), (2)");
  EXPECT_EQ(p.columns, (std::vector<std::string>{"rows_affected"}));
  EXPECT_FALSE(p.query_id);
  EXPECT_EQ(cache_files(), before);
  run("DROP TABLE q_affected");
  EXPECT_FALSE(running_backend("run-update"));
}

INSTANTIATE_TEST_SUITE_P(Engines, ExecuteQueryTest,
                         ::testing::Values(Engine::mysql, Engine::postgres, Engine::sqlite),
                         [](const auto& info) { return std::string(engine_name(info.param)); });

TEST(ExecuteQuerySqlite, CellTextsFollowTheStoredValue) {
  testenv::TempDir dir;
  const std::string file = (dir / "cells.db").string();
  auto conn = test::sqlite_profile(file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db,
                   "CREATE TABLE c (i INTEGER, r REAL, t TEXT, b BLOB, d DATETIME, f BOOLEAN);"
                   "INSERT INTO c VALUES (-42, 3.0, 'a\"b', x'00ff', '2024-01-01', 1);"
                   "INSERT INTO c VALUES ('x', 0.0000001, NULL, x'68c3a9', NULL, NULL);",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  auto r = execute_query(conn, "ignored", "SELECT i, r, t, b, d, f, 2.5 AS e FROM c", std::nullopt,
                         std::nullopt);
  EXPECT_EQ(r.column_types, (std::vector<std::string>{"INTEGER", "REAL", "TEXT", "BLOB", "DATETIME",
                                                      "BOOLEAN", "REAL"}));
  ASSERT_EQ(r.rows.size(), 2u);
  // The first page comes back out of the result cache; BLOBs read as the grid shows them.
  EXPECT_EQ(r.rows[0], (records::Row{"-42", "3", "a\"b", "<binary 2 bytes>", "2024-01-01", "1",
                                     "2.5"}));
  EXPECT_EQ(r.rows[1], (records::Row{"x", "0.0000001", std::nullopt, "h\xC3\xA9", std::nullopt,
                                     std::nullopt, "2.5"}));
  close_query(*r.query_id);
  // A SQLite run cannot be cancelled, and the cancel changes nothing.
  EXPECT_TRUE(cancel_query("never-started"));
}

TEST(ExecuteQueryEngines, NotYetAvailablePathsSayWhy) {
  test::OwnTempFolder tmp;
  records::Connection mssql;
  mssql.db_type = records::DbType::mssql;
  // SQL Server runs log in anew; a profile without a host fails to connect.
  EXPECT_TRUE(error_of([&] { execute_query(mssql, "db", "SELECT 1", {}, {}); })
                  .starts_with("MSSQL connect: "));
  records::Connection tunnel;
  tunnel.db_type = records::DbType::mysql;
  tunnel.http_tunnel = records::HttpTunnelConfig{true, "http://127.0.0.1:1/t.php", "00", {}, {}};
  EXPECT_EQ(error_of([&] { execute_query(tunnel, "db", "UPDATE t SET a = 1", {}, {}); }),
            "This feature is not available over the HTTP tunnel yet.");
  // A failed run leaves no cache file behind.
  const auto before = cache_files();
  EXPECT_NE(error_of([&] { execute_query(tunnel, "db", "SELECT 1", {}, {}); }), "(no error)");
  EXPECT_EQ(cache_files(), before);
}

}  // namespace
}  // namespace quorsql::query
