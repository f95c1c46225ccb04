/*
 * Sends the same DDL, insert and failing insert through execute_any_engine to MySQL, PostgreSQL
 * and a temporary SQLite file. Success is checked by reading back with execute_query, so the row
 * must be visible to a separate call. The steps build on each other: drop, create, insert, count,
 * fail, drop.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "query_fixture.hpp"

namespace quorsql::query {
namespace {

std::string count_rows(const records::Connection& conn, const std::string& db,
                       const std::string& table) {
  auto r = execute_query(conn, db, "SELECT COUNT(*) FROM " + table, {}, {});
  // Frees the cached result; the rows read below are held in r itself.
  if (r.query_id) close_query(*r.query_id);
  // COUNT(*) gives one row with one cell; at() throws if the result is empty.
  return r.rows.at(0).at(0).value_or("NULL");
}

TEST(ExecuteAnyEngine, RunsOnEveryServerAndReportsFailures) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  testenv::TempDir dir;
  const std::string file = (dir / "exec.db").string();
  sqlite3* h = nullptr;
  // Opening and closing leaves an empty database at this path before the profile names it.
  ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
  sqlite3_close(h);

  auto mysql = test::mysql_profile();
  // A tunnel that is switched off is not used: the statement goes to the pool.
  mysql.http_tunnel = records::HttpTunnelConfig{false, "http://127.0.0.1:1/x.php", "00", {}, {}};
  const std::vector<std::pair<records::Connection, std::string>> targets = {
      {mysql, *mysql.database},
      {test::pg_profile(), *test::pg_profile().database},
      {test::sqlite_profile(file), "no such database"},  // SQLite ignores the name
  };
  for (const auto& [conn, db] : targets) {
    SCOPED_TRACE(records::db_type_to_json(conn.db_type));
    // The server databases outlive a run, so a table left by an aborted one would make CREATE
    // fail.
    execute_any_engine(conn, db, "DROP TABLE IF EXISTS q_exec");
    execute_any_engine(conn, db, "CREATE TABLE q_exec (id INT)");
    execute_any_engine(conn, db, "INSERT INTO q_exec VALUES (1)");
    EXPECT_EQ(count_rows(conn, db, "q_exec"), "1");
    try {
      execute_any_engine(conn, db, "INSERT INTO q_exec_missing VALUES (1)");
      // Reached only if nothing was thrown; it records the failure and lets the loop continue.
      ADD_FAILURE() << "a missing table took a row";
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.text()).starts_with("error returned from database: ")) << e.text();
    }
    // Nothing is left behind by the failure: the next call works.
    execute_any_engine(conn, db, "DROP TABLE q_exec");
  }
}

}  // namespace
}  // namespace quorsql::query
