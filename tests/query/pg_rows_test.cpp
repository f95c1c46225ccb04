#include <gtest/gtest.h>

#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "query_fixture.hpp"

namespace quorsql::query {
namespace {

TEST(PgRows, CellTextsAndTypeNames) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto conn = test::pg_profile();
  const std::string db = *conn.database;
  auto run = [&](const std::string& sql) { return execute_query(conn, db, sql, {}, {}); };
  run("DROP TABLE IF EXISTS pg_cells");
  run("DROP TYPE IF EXISTS mood");
  run("CREATE TYPE mood AS ENUM ('sad', 'happy')");
  run(R"(CREATE TABLE pg_cells (i2 int2, i8 int8, f4 float4, f8 float8, n numeric(10,3),
      b bool, t text, j json, jb jsonb, u uuid, ts timestamp(3), tz timestamptz, d date,
      tm time, by bytea, bybin bytea, a int4[], iv interval, m mood, mo money, ip inet))");
  run(R"(INSERT INTO pg_cells VALUES (-32768, 9223372036854775807, 0.1, 'Infinity', 12.5,
      true, 'O''Brien "q"', '{"b": 1, "a": [1, 2.50]}', '{"b": 1, "a": 2}',
      'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', '2024-02-29 13:14:15.123',
      '2024-01-01 12:00:00+02', '2024-01-31', '23:59:59.5', 'hello', '\xff00', '{1,NULL,3}',
      '1 day 02:00:00', 'happy', 12.34, '192.168.0.1/24'),
      (NULL, NULL, 'NaN', -0.5, NULL, false, '', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
      '', NULL, '{}', NULL, NULL, NULL, NULL))");
  auto r = run("SELECT * FROM pg_cells");
  EXPECT_EQ(r.column_types,
            (std::vector<std::string>{
                "INT2",  "INT8",  "FLOAT4", "FLOAT8",    "NUMERIC",     "BOOL",  "TEXT",
                "JSON",  "JSONB", "UUID",   "TIMESTAMP", "TIMESTAMPTZ", "DATE",  "TIME",
                "BYTEA", "BYTEA", "INT4[]", "INTERVAL",  "mood",        "MONEY", "INET"}));
  ASSERT_EQ(r.rows.size(), 2u);
  // bytea reads by its size, whether or not its bytes are UTF-8 ("hello").
  EXPECT_EQ(r.rows[0], (records::Row{"-32768",
                                     "9223372036854775807",
                                     "0.1",
                                     "inf",
                                     "12.500",
                                     "true",
                                     "O'Brien \"q\"",
                                     R"({"b": 1, "a": [1, 2.50]})",  // json keeps its text
                                     R"({"a":2,"b":1})",
                                     "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
                                     "2024-02-29 13:14:15.123",
                                     "2024-01-01 10:00:00",
                                     "2024-01-31",
                                     "23:59:59.5",
                                     "<binary 5 bytes>",
                                     "<binary 2 bytes>",
                                     "{1,NULL,3}",
                                     "1 day 02:00:00",
                                     "happy",
                                     "$12.34",
                                     "192.168.0.1/24"}));
  EXPECT_EQ(r.rows[1][2], "NaN");
  EXPECT_EQ(r.rows[1][3], "-0.5");
  EXPECT_EQ(r.rows[1][5], "false");
  EXPECT_EQ(r.rows[1][6], "");
  EXPECT_EQ(r.rows[1][7], std::nullopt);
  EXPECT_EQ(r.rows[1][14], "<binary 0 bytes>");
  close_query(*r.query_id);
  // A user type's array shows its element's name.
  auto arr = run("SELECT ARRAY['sad'::mood] AS moods");
  EXPECT_EQ(arr.column_types, (std::vector<std::string>{"mood[]"}));
  close_query(*arr.query_id);
  run("DROP TABLE pg_cells");
  run("DROP TYPE mood");
}

TEST(PgRows, OneStatementPerRunAndConnectionStaysUsable) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto conn = test::pg_profile();
  const std::string db = *conn.database;
  try {
    execute_query(conn, db, "SELECT 1; SELECT 2", {}, {});
    FAIL() << "two statements ran as one";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.text()).find("error returned from database: "), std::string::npos);
  }
  auto r = execute_query(conn, db, "SELECT 3 AS x", {}, {});
  EXPECT_EQ(r.rows, (std::vector<records::Row>{{"3"}}));
  close_query(*r.query_id);
}

}  // namespace
}  // namespace quorsql::query
