#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "connections/connect_options.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "query_fixture.hpp"
#include "support/scratch_db.hpp"
#include "support/tunnel_profile.hpp"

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

enum class Engine { mysql, postgres, sqlite, tunnel };

const char* engine_name(Engine e) {
  switch (e) {
    case Engine::mysql:
      return "mysql";
    case Engine::postgres:
      return "postgres";
    case Engine::sqlite:
      return "sqlite";
    case Engine::tunnel:
      return "tunnel";
  }
  return "";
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
      case Engine::tunnel:
        QUORSQL_REQUIRE_SERVER(tunnel);
        conn_ = testenv::tunnel_profile();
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
      case Engine::tunnel:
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
      // No road names the columns of a result without rows.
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
  // The pool and tunnel rows share one database and may run side by side.
  const std::string t = std::string("q_affected_") + engine_name(GetParam());
  run("DROP TABLE IF EXISTS " + t);
  run("CREATE TABLE " + t + " (id INT PRIMARY KEY, v INT)");
  run("INSERT INTO " + t + " VALUES (1, 0), (2, 0), (3, 0), (4, 1)");
  auto r = run("UPDATE " + t + " SET v = 5 WHERE v = 0", "run-update");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"rows_affected"}));
  EXPECT_EQ(r.column_types, (std::vector<std::string>{"INT"}));
  EXPECT_EQ(r.rows, (std::vector<records::Row>{{"3"}}));
  EXPECT_EQ(r.rows_total, 1u);
  EXPECT_FALSE(r.truncated);
  EXPECT_FALSE(r.query_id);
  // A statement without rows makes no cache file, whatever it starts with.
  const auto before = cache_files();
  auto p = run("-- lead\nUPDATE " + t + " SET v = 6 WHERE v = 5");
  EXPECT_EQ(p.columns, (std::vector<std::string>{"rows_affected"}));
  EXPECT_EQ(p.rows, (std::vector<records::Row>{{"3"}}));
  EXPECT_FALSE(p.query_id);
  EXPECT_EQ(cache_files(), before);
  run("DROP TABLE " + t);
  EXPECT_FALSE(running_backend("run-update"));
}

// A write with RETURNING answers its rows, on every road, and runs once:
// the table has no key, so a second run would show as rows twice over.
TEST_P(ExecuteQueryTest, WriteWithReturningAnswersItsRowsAndRunsOnce) {
  const std::string t = std::string("q_returning_") + engine_name(GetParam());
  const bool mysql_family = GetParam() == Engine::mysql || GetParam() == Engine::tunnel;
  using Rows = std::vector<records::Row>;
  struct Case {
    std::string sql;
    std::vector<std::string> columns;
    Rows rows;
    const char* held;  // COUNT and SUM of v afterwards
    bool mysql_family = true;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO " + t + " (id, v) VALUES (1, 10), (2, 20) RETURNING id, v * 2 AS w",
       {"id", "w"},
       {{"1", "20"}, {"2", "40"}},
       "2:30"},
      {"/* lead */ INSERT INTO " + t + " (id, v) SELECT id + 10, v FROM " + t +
           " WHERE id = 1 RETURNING id",
       {"id"},
       {{"11"}},
       "3:40"},
      {"DELETE FROM " + t + " WHERE id = 11 RETURNING v", {"v"}, {{"10"}}, "2:30"},
      // MariaDB has no UPDATE ... RETURNING.
      {"UPDATE " + t + " SET v = v + 1 WHERE id = 2 RETURNING id, v",
       {"id", "v"},
       {{"2", "21"}},
       "2:31",
       false},
  };
  run("DROP TABLE IF EXISTS " + t);
  run("CREATE TABLE " + t + " (id INT, v INT)");
  for (const Case& c : cases) {
    if (mysql_family && !c.mysql_family) continue;
    SCOPED_TRACE(c.sql);
    records::QueryResult r = run(c.sql, "run-returning");
    if (r.query_id) close_query(*r.query_id);
    EXPECT_EQ(r.columns, c.columns);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.rows_total, c.rows.size());
    records::QueryResult held = run(
        "SELECT " +
        std::string(mysql_family ? "CONCAT(COUNT(*), ':', SUM(v))" : "COUNT(*) || ':' || SUM(v)") +
        " AS h FROM " + t);
    if (held.query_id) close_query(*held.query_id);
    EXPECT_EQ(held.rows, (Rows{{c.held}}));
  }
  run("DROP TABLE " + t);
  EXPECT_FALSE(running_backend("run-returning"));
}

// Rows where the engine says the statement answers a result set, whatever
// its first word; an affected count where it says it answers none. Each
// form as the engine's own client prints it.
TEST_P(ExecuteQueryTest, StatementFormsAnswerWhatTheServerSays) {
  const Engine e = GetParam();
  const bool mysql_family = e == Engine::mysql || e == Engine::tunnel;
  const std::string t = std::string("q_forms_") + engine_name(e);
  const std::string p = std::string("q_forms_p_") + engine_name(e);
  using Rows = std::vector<records::Row>;
  struct Form {
    std::string sql;
    std::set<Engine> on;                  // empty: every engine
    Rows rows;                            // the rows, when it answers a result set
    std::optional<std::string> affected;  // else the count
  };
  const std::set<Engine> my = {Engine::mysql, Engine::tunnel};
  const std::set<Engine> not_sqlite = {Engine::mysql, Engine::tunnel, Engine::postgres};
  const std::vector<Form> forms = {
      {"-- a comment\nSELECT 1 AS one", {}, {{"1"}}, {}},
      {"/* c */ SELECT 1 AS one", {}, {{"1"}}, {}},
      {"# c\nSELECT 1 AS one", my, {{"1"}}, {}},
      {"(SELECT 1 AS one)", not_sqlite, {{"1"}}, {}},
      {"VALUES (1), (2)", {}, {{"1"}, {"2"}}, {}},
      {"TABLE " + t, {Engine::postgres}, {{"1", "10"}, {"2", "20"}}, {}},
      {"-- header\n-- of the script\nSELECT id FROM " + t + " ORDER BY id", {}, {{"1"}, {"2"}}, {}},
      {"CALL " + p + "()", my, {{"7"}}, {}},
      {"CALL " + p + "(6)", {Engine::postgres}, {{"7"}}, {}},
      {"/* c */ UPDATE " + t + " SET v = v + 1", {}, {}, "2"},
      {"-- c\nDELETE FROM " + t + " WHERE id > 5", {}, {}, "0"},
      {"SET @q_forms = 1", my, {}, "0"},
  };
  run("DROP TABLE IF EXISTS " + t);
  run("CREATE TABLE " + t + " (id INT, v INT)");
  run("INSERT INTO " + t + " VALUES (1, 10), (2, 20)");
  if (mysql_family) {
    run("DROP PROCEDURE IF EXISTS " + p);
    run("CREATE PROCEDURE " + p + "() SELECT 7 AS seven");
  } else if (e == Engine::postgres) {
    run("CREATE OR REPLACE PROCEDURE " + p +
        "(INOUT x int) LANGUAGE plpgsql AS $$ BEGIN x := x + 1; END $$");
  }
  for (const Form& f : forms) {
    if (!f.on.empty() && !f.on.contains(e)) continue;
    SCOPED_TRACE(f.sql);
    records::QueryResult r = run(f.sql, "run-forms");
    if (r.query_id) close_query(*r.query_id);
    if (f.affected) {
      EXPECT_EQ(r.columns, (std::vector<std::string>{"rows_affected"}));
      EXPECT_EQ(r.rows, (Rows{{*f.affected}}));
      EXPECT_FALSE(r.query_id);
    } else {
      EXPECT_EQ(r.rows, f.rows);
      EXPECT_EQ(r.rows_total, f.rows.size());
      EXPECT_TRUE(r.query_id);
      EXPECT_NE(r.columns, (std::vector<std::string>{"rows_affected"}));
    }
    // The session serves the next statement: no result was left unread.
    records::QueryResult after = run("SELECT 2 AS two");
    if (after.query_id) close_query(*after.query_id);
    EXPECT_EQ(after.rows, (Rows{{"2"}}));
  }
  if (mysql_family) run("DROP PROCEDURE " + p);
  if (e == Engine::postgres) run("DROP PROCEDURE " + p + "(int)");
  run("DROP TABLE " + t);
}

// The table each result column comes from is the server's word: qualified
// with its schema or database, none for an expression, on every road.
TEST_P(ExecuteQueryTest, ColumnsNameTheTableTheServerSays) {
  const Engine e = GetParam();
  const std::string t = std::string("q_origin_") + engine_name(e);
  std::string schema = database_;
  if (e == Engine::postgres) {
    schema = "q origin.s";  // a name that needs quoting, a dot in it
    run("DROP SCHEMA IF EXISTS \"" + schema + "\" CASCADE");
    run("CREATE SCHEMA \"" + schema + "\"");
  }
  if (e == Engine::sqlite) schema = "main";
  const std::string q = e == Engine::sqlite     ? t
                        : e == Engine::postgres ? "\"" + schema + "\"." + t
                                                : "`" + schema + "`." + t;
  run("DROP TABLE IF EXISTS " + q);
  run("CREATE TABLE " + q + " (id INT, v INT)");
  run("INSERT INTO " + q + " VALUES (1, 10)");
  const std::string select = "-- lead\nSELECT x.id, x.v + 1 AS w, x.v AS renamed FROM " + q + " x";
  records::QueryResult r = run(select);
  if (r.query_id) close_query(*r.query_id);
  EXPECT_EQ(r.rows, (std::vector<records::Row>{{"1", "11", "10"}}));
  using Origins = std::vector<std::optional<std::vector<std::string>>>;
  ASSERT_TRUE(r.column_tables);
  EXPECT_EQ(*r.column_tables, (Origins{std::vector<std::string>{schema, t, "id"}, std::nullopt,
                                       std::vector<std::string>{schema, t, "v"}}));
  if (e == Engine::tunnel) {
    // An endpoint of an older program sends the same reply without the
    // origins: the rows still come, and the origins are unknown, not none.
    records::Connection older = conn_;
    older.http_tunnel->url = testenv::patched_tunnel_url(
        "tunnel_no_origins.php", "    // JSON text holds no line break of its own",
        "$facts = substr($facts, 0, strpos($facts, ',\"dbs\":'));");
    records::QueryResult o = execute_query(older, database_, select, std::nullopt, std::nullopt);
    if (o.query_id) close_query(*o.query_id);
    EXPECT_EQ(o.rows, r.rows);
    EXPECT_EQ(o.columns, r.columns);
    EXPECT_FALSE(o.column_tables);
    EXPECT_TRUE(testenv::tunnel_patch_ran(older.http_tunnel->url));
  }
  run("DROP TABLE " + q);
  if (e == Engine::postgres) run("DROP SCHEMA \"" + schema + "\" CASCADE");
}

INSTANTIATE_TEST_SUITE_P(Engines, ExecuteQueryTest,
                         ::testing::Values(Engine::mysql, Engine::postgres, Engine::sqlite,
                                           Engine::tunnel),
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
  EXPECT_EQ(r.rows[0],
            (records::Row{"-42", "3", "a\"b", "<binary 2 bytes>", "2024-01-01", "1", "2.5"}));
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
  EXPECT_TRUE(error_of([&] {
                execute_query(mssql, "db", "SELECT 1", {}, {});
              }).starts_with("MSSQL connect: "));
}

// A statement answered by its count is timed from its execution, not from
// the wait for its connection: here every new connection of the pool takes
// 3 s more (an SSH "tunnel" that is slow to start, whose local end is the
// server itself), while the SET takes a few milliseconds: a load that could stretch a SET
// to 3 s is far beyond any machine the tests run on.
TEST(ExecuteQueryTiming, AffectedCountExcludesTheWaitForTheConnection) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  constexpr auto kConnectDelay = std::chrono::seconds(3);
  struct Case {
    records::DbType engine;
    const char* name;
    const char* sql;
  };
  for (const Case& c :
       {Case{records::DbType::mariadb, "mariadb", "SET @quorsql_timing = 1"},
        Case{records::DbType::postgres, "postgres", "SET application_name = 'quorsql'"}}) {
    SCOPED_TRACE(c.name);
    auto conn = quorsql::test::server_profile(c.engine, std::string("query-timing-") + c.name);
    const uint16_t server_port = conn.port;
    connections::set_ssh_tunnel_starter(
        [&](const records::SshConfig&, const std::string&, uint16_t) {
          std::this_thread::sleep_for(kConnectDelay);
          return server_port;
        });
    conn.ssh = records::SshConfig{};
    conn.ssh->enabled = true;
    conn.ssh->host = "jump.example";
    for (const std::optional<std::string>& run_id :
         {std::optional<std::string>(), std::optional<std::string>("run-timing")}) {
      conn.id += "-";  // a profile of its own: a new pool, so the run waits for a connection
      const auto start = std::chrono::steady_clock::now();
      records::QueryResult r;
      try {
        r = execute_query(conn, conn.database.value_or(""), c.sql, std::nullopt, run_id);
      } catch (...) {
        connections::set_ssh_tunnel_starter(nullptr);
        throw;
      }
      const auto wall = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(r.columns, (std::vector<std::string>{"rows_affected"}));
      EXPECT_GE(wall, kConnectDelay) << "the run did not wait for a new connection";
      EXPECT_LT(r.execution_ms,
                static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(kConnectDelay).count()));
    }
    connections::set_ssh_tunnel_starter(nullptr);
  }
}

// The tunnel's own errors reach the user unchanged, and a failed run leaves
// no cache file behind.
TEST(ExecuteQueryTunnel, TransportErrorsAndNoLeftovers) {
  test::OwnTempFolder tmp;
  records::Connection tunnel;
  tunnel.db_type = records::DbType::mysql;
  tunnel.http_tunnel = records::HttpTunnelConfig{true, "http://127.0.0.1:1/t.php", "00", {}, {}};
  EXPECT_EQ(error_of([&] { execute_query(tunnel, "db", "UPDATE t SET a = 1", {}, {}); }),
            "Tunnel key must be 32 bytes (64 hex chars)");
  const auto before = cache_files();
  tunnel.http_tunnel->key = std::string(64, 'a');
  EXPECT_TRUE(error_of([&] {
                execute_query(tunnel, "db", "SELECT 1", {}, {});
              }).starts_with("Tunnel request failed: "));
  EXPECT_EQ(cache_files(), before);
}

// A column that holds bytes shows them by size whatever they are: a POINT
// whose WKB happens to be UTF-8 and a BLOB of text alike, on both roads.
TEST(ExecuteQueryMariadb, ByteColumnsShowTheirSizeWhateverTheBytes) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  test::OwnTempFolder tmp;
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    const records::Connection conn = tunnel ? testenv::tunnel_profile() : test::mysql_profile();
    const std::string db = conn.database.value_or("");
    auto run = [&](const std::string& sql) { return execute_query(conn, db, sql, {}, {}); };
    const std::string table = tunnel ? "q_bytes_tunnel" : "q_bytes_direct";
    run("DROP TABLE IF EXISTS " + table);
    run("CREATE TABLE " + table +
        " (id INT, g GEOMETRY, p POINT, b BLOB, vb VARBINARY(8), t TEXT)");
    // POINT(2 4) in WKB is 25 bytes below 0x80, so valid UTF-8.
    run("INSERT INTO " + table +
        " VALUES (1, ST_GeomFromText('POINT(2 4)'), ST_GeomFromText('POINT(2 4)'), 'text', 'ab', "
        "'plain'), (2, NULL, NULL, x'00ff', '', '')");
    auto r = run("SELECT g, p, b, vb, t FROM " + table + " ORDER BY id");
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0], (records::Row{"<binary 25 bytes>", "<binary 25 bytes>", "<binary 4 bytes>",
                                       "<binary 2 bytes>", "plain"}));
    EXPECT_EQ(r.rows[1], (records::Row{std::nullopt, std::nullopt, "<binary 2 bytes>",
                                       "<binary 0 bytes>", ""}));
    close_query(*r.query_id);
    run("DROP TABLE " + table);
  }
}

// A query killed at its server (another session's KILL) while its rows
// arrive answers the server's text and that its result was not kept, and
// its cache file goes, on both roads.
TEST(ExecuteQueryMariadb, AQueryKilledAtItsServerSaysItsResultWasNotKept) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  test::OwnTempFolder tmp;
  auto admin = engines::mysql::Connection::connect(quorsql::test::mysql_server_options());
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    const records::Connection conn = tunnel ? testenv::tunnel_profile() : test::mysql_profile();
    const std::string mark = tunnel ? "killed_over_tunnel" : "killed_direct";
    // Rows that come a batch a second, for minutes.
    const std::string sql =
        "SELECT seq, BENCHMARK(200, MD5(seq)) AS '" + mark + "' FROM seq_1_to_1000000";
    const auto before = cache_files();
    auto run = std::async(std::launch::async, [&] {
      return error_of([&] { execute_query(conn, conn.database.value_or(""), sql, {}, {}); });
    });
    // Killed once rows are in its cache: its file has grown past the
    // pages a fresh one holds.
    const auto rows_came = [&] {
      for (const auto& name : cache_files())
        if (before.count(name) == 0 && fs::file_size(core::private_temp_dir() / name) > 65536)
          return true;
      return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!rows_came() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(rows_came()) << "no rows came";
    const std::optional<std::string> id = admin->query_value(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" + mark +
        "%' AND ID <> "
        "CONNECTION_ID()");
    ASSERT_TRUE(id);
    admin->execute("KILL " + *id);
    const std::string error = run.get();
    EXPECT_NE(error.find(" The query's result was not kept: the "), std::string::npos) << error;
    EXPECT_NE(error.find(" rows that came before it failed were removed."), std::string::npos)
        << error;
    EXPECT_EQ(cache_files(), before);
  }
}

class ExecuteQueryTunnelServer : public ::testing::Test {
 protected:
  void SetUp() override { QUORSQL_REQUIRE_SERVER(tunnel); }
  test::OwnTempFolder tmp_;
  records::Connection conn_ = testenv::tunnel_profile();
  std::string db_ = conn_.database.value_or("");
};

TEST_F(ExecuteQueryTunnelServer, CellsAndTypeNamesOfTheReply) {
  auto run = [&](const std::string& sql) {
    return execute_query(conn_, db_, sql, std::nullopt, std::nullopt);
  };
  run("DROP TABLE IF EXISTS q_tunnel_cells");
  run("CREATE TABLE q_tunnel_cells (u BIGINT UNSIGNED, d DECIMAL(6,2), z INT, e VARCHAR(5), "
      "b BLOB, bits BIT(12), f BOOLEAN, dt DATETIME(3), emoji TEXT)");
  auto ins =
      run("INSERT INTO q_tunnel_cells VALUES (18446744073709551615, 2.50, NULL, '', x'00ff', "
          "b'101010101010', 1, '2024-01-02 03:04:05.678', '\xF0\x9F\x98\x80'), "
          "(0, 0, 0, 'x', NULL, NULL, 0, NULL, NULL)");
  EXPECT_EQ(ins.rows, (std::vector<records::Row>{{"2"}}));
  auto r = run("SELECT * FROM q_tunnel_cells ORDER BY u DESC");
  EXPECT_EQ(r.columns,
            (std::vector<std::string>{"u", "d", "z", "e", "b", "bits", "f", "dt", "emoji"}));
  // Named as a direct session names them: UNSIGNED, BLOB and BOOLEAN too.
  EXPECT_EQ(r.column_types,
            (std::vector<std::string>{"BIGINT UNSIGNED", "DECIMAL", "INT", "VARCHAR", "BLOB", "BIT",
                                      "BOOLEAN", "DATETIME", "TEXT"}));
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0],
            (records::Row{"18446744073709551615", "2.50", std::nullopt, "", "<binary 2 bytes>",
                          "2730", "1", "2024-01-02 03:04:05.678", "\xF0\x9F\x98\x80"}));
  EXPECT_EQ(r.rows[1], (records::Row{"0", "0.00", "0", "x", std::nullopt, std::nullopt, "0",
                                     std::nullopt, std::nullopt}));
  ASSERT_TRUE(r.query_id);
  close_query(*r.query_id);
  run("DROP TABLE q_tunnel_cells");
  // Timestamps travel in UTC, as on the direct sessions.
  auto tz = run("SELECT @@SESSION.time_zone AS tz");
  EXPECT_EQ(tz.rows, (std::vector<records::Row>{{"+00:00"}}));
  close_query(*tz.query_id);
}

TEST_F(ExecuteQueryTunnelServer, CutOffReplyIsMarkedTruncated) {
  // The rows stream through the endpoint: 50 MB of them pass a host whose
  // PHP has 32M, which held a whole reply would not.
  records::Connection small = testenv::tunnel_profile(testenv::tunnel_endpoint().small_url);
  auto big = execute_query(small, db_, "SELECT seq, REPEAT('x', 2000) AS pad FROM seq_1_to_25000",
                           std::nullopt, std::nullopt);
  EXPECT_FALSE(big.truncated);
  EXPECT_EQ(big.rows_total, 25000u);
  // The cache holds every row as it streamed: the middle and the last ones.
  const std::string pad(2000, 'x');
  for (const uint64_t at : {12345u, 24999u}) {
    const auto page = fetch_query_rows(*big.query_id, at, 10);
    ASSERT_EQ(page.size(), at == 24999u ? 1u : 10u) << at;
    EXPECT_EQ(page[0], (Row{std::to_string(at + 1), pad})) << at;
  }
  close_query(*big.query_id);

  // A budget of 1000 ms cuts a slow result, and the cut is said.
  records::Connection slow = conn_;
  slow.http_tunnel->php_time_limit = "1";
  ::testing::internal::CaptureStderr();
  auto r = execute_query(slow, db_, "SELECT SLEEP(0.01), REPEAT('x', 4000) FROM seq_1_to_5000",
                         std::nullopt, std::nullopt);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.truncated);
  EXPECT_GT(r.rows_total, 0u);
  EXPECT_LT(r.rows_total, 5000u);
  EXPECT_EQ(r.rows.size(), 200u);
  EXPECT_NE(log.find("[tunnel] Result cut off at " + std::to_string(r.rows_total) +
                     " rows over the HTTP tunnel (the time limit for one request)."),
            std::string::npos)
      << log;
  ASSERT_TRUE(r.query_id);
  EXPECT_EQ(fetch_query_rows(*r.query_id, 0, 100000).size(), r.rows_total);
  close_query(*r.query_id);

  // A complete reply is not called cut off, and leaves no such line.
  ::testing::internal::CaptureStderr();
  auto whole =
      execute_query(conn_, db_, "SELECT seq FROM seq_1_to_300", std::nullopt, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("[tunnel]"), std::string::npos);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.rows_total, 300u);
  close_query(*whole.query_id);
}

TEST_F(ExecuteQueryTunnelServer, ErrorsCarryTheServerText) {
  const std::string e = error_of(
      [&] { execute_query(conn_, db_, "SELECT * FROM tunnel_no_such_table", std::nullopt, {}); });
  EXPECT_NE(e.find("tunnel_no_such_table"), std::string::npos) << e;
  const std::string w =
      error_of([&] { execute_query(conn_, db_, "DELETE FROM tunnel_no_such_table", {}, {}); });
  EXPECT_NE(w.find("tunnel_no_such_table"), std::string::npos) << w;
}

// No session can be reached through the endpoint: the cancel answers true
// and the statement runs to its end.
// A free query's FLOAT through the tunnel has the server's six digits,
// and its column says so; directly every digit comes, and no column says
// anything. A FLOAT with a fixed scale comes with its places in full on
// both roads, past six digits too, and says nothing.
TEST_F(ExecuteQueryTunnelServer, FloatColumnsSayTheirDigitsWereCut) {
  const records::Connection direct = test::mysql_profile();
  auto run = [&](const records::Connection& c, const std::string& sql) {
    records::QueryResult r = execute_query(c, db_, sql, std::nullopt, std::nullopt);
    if (r.query_id) close_query(*r.query_id);
    return r;
  };
  run(conn_, "DROP TABLE IF EXISTS q_tunnel_floats");
  run(conn_, "CREATE TABLE q_tunnel_floats (f FLOAT, u FLOAT UNSIGNED, d DOUBLE)");
  run(conn_, "INSERT INTO q_tunnel_floats VALUES (16777216, 0.1, 16777216)");
  const std::string cut = "FLOAT" + std::string(kFloatDigitsCut);
  const auto got = run(conn_, "SELECT f, u, d FROM q_tunnel_floats");
  const auto want = run(direct, "SELECT f, u, d FROM q_tunnel_floats");
  ASSERT_EQ(got.rows.size(), 1u);
  ASSERT_EQ(want.rows.size(), 1u);
  EXPECT_EQ(want.rows[0], (records::Row{"16777216", "0.1", "16777216"}));
  EXPECT_EQ(want.column_types, (std::vector<std::string>{"FLOAT", "FLOAT", "DOUBLE"}));
  EXPECT_EQ(got.rows[0], (records::Row{"16777200", "0.1", "16777216"}));
  EXPECT_EQ(got.column_types, (std::vector<std::string>{cut, cut, "DOUBLE"}));
  run(conn_, "DROP TABLE q_tunnel_floats");

  run(conn_, "DROP TABLE IF EXISTS q_tunnel_scaled");
  run(conn_, "CREATE TABLE q_tunnel_scaled (id INT, a FLOAT(7,2), b FLOAT(10,4), c FLOAT(20,3))");
  run(conn_,
      "INSERT INTO q_tunnel_scaled VALUES (1, 12345.67, 123456.7891, 16777217), "
      "(2, -99999.99, 0.0001, 1.5e16), (3, 0.01, -1234.5678, 0.125)");
  const auto scaled = run(conn_, "SELECT a, b, c, c * 1 AS d FROM q_tunnel_scaled ORDER BY id");
  const auto scaled_direct =
      run(direct, "SELECT a, b, c, c * 1 AS d FROM q_tunnel_scaled ORDER BY id");
  ASSERT_EQ(scaled.rows.size(), 3u);
  EXPECT_EQ(scaled.rows[0][0], "12345.67");
  EXPECT_EQ(scaled.rows, scaled_direct.rows);
  EXPECT_EQ(scaled.column_types, scaled_direct.column_types);
  EXPECT_EQ(scaled.column_types[0], "FLOAT");
  run(conn_, "DROP TABLE q_tunnel_scaled");
}

// The tunnel has no server session to stop: the run stops waiting at once
// and says that the host runs the statement on.
TEST_F(ExecuteQueryTunnelServer, CancelStopsTheRunAtOnceAndSaysTheHostRunsOn) {
  const std::string run_id = "cancel-tunnel";
  auto run = std::async(std::launch::async, [&] {
    return execute_query(conn_, db_, "SELECT SLEEP(3) AS s", std::nullopt, run_id);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(running_backend(run_id) &&
           std::holds_alternative<NoServerSession>(*running_backend(run_id))) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(running_backend(run_id));
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(cancel_query(run_id));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  try {
    run.get();
    ADD_FAILURE() << "the run answered its rows after its cancel";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), kQueryStoppedOverTunnel);
  }
  EXPECT_FALSE(running_backend(run_id));
  // The host runs the statement on; its reader ends when the reply comes.
  EXPECT_TRUE(wait_for_stopped_readers(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace quorsql::query
