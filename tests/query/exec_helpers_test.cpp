#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "query/mysql_row_string.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "query_fixture.hpp"

namespace quorsql::query {
namespace {

std::string count_rows(const records::Connection& conn, const std::string& db,
                       const std::string& table) {
  auto r = execute_query(conn, db, "SELECT COUNT(*) FROM " + table, {}, {});
  if (r.query_id) close_query(*r.query_id);
  return r.rows.at(0).at(0).value_or("NULL");
}

TEST(ExecuteAnyEngine, RunsOnEveryServerAndReportsFailures) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  testenv::TempDir dir;
  const std::string file = (dir / "exec.db").string();
  sqlite3* h = nullptr;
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
    execute_any_engine(conn, db, "DROP TABLE IF EXISTS q_exec");
    execute_any_engine(conn, db, "CREATE TABLE q_exec (id INT)");
    execute_any_engine(conn, db, "INSERT INTO q_exec VALUES (1)");
    EXPECT_EQ(count_rows(conn, db, "q_exec"), "1");
    try {
      execute_any_engine(conn, db, "INSERT INTO q_exec_missing VALUES (1)");
      ADD_FAILURE() << "a missing table took a row";
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.text()).starts_with("error returned from database: ")) << e.text();
    }
    // Nothing is left behind by the failure: the next call works.
    execute_any_engine(conn, db, "DROP TABLE q_exec");
  }
}

TEST(MysqlRowString, ReadsTextAndBytesByPosition) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& s = testenv::mysql_server();
  engines::mysql::ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = s.user;
  o.password = s.password;
  o.database = s.database;
  o.session_statement = engines::mysql::kSessionStatement;
  auto conn = engines::mysql::Connection::connect(o);
  auto reader = conn->query(
      "SELECT 'Zürich' AS v, CAST('text' AS BINARY) AS b, X'FF' AS bad, 42 AS n, "
      "CAST(NULL AS CHAR) AS z, DATE'2024-01-01' AS d");
  auto row = reader.next();
  ASSERT_TRUE(row);
  EXPECT_EQ(mysql_row_string(*row, 0), "Zürich");
  EXPECT_EQ(mysql_row_string(*row, 1), "text");
  EXPECT_EQ(mysql_row_string(*row, 2), "\xEF\xBF\xBD");
  EXPECT_EQ(mysql_row_string(*row, 3), "");
  EXPECT_EQ(mysql_row_string(*row, 4), "");
  EXPECT_EQ(mysql_row_string(*row, 5), "");
  EXPECT_EQ(mysql_row_string(*row, 6), "");
}

}  // namespace
}  // namespace quorsql::query
