/*
 * Runs statements on a live PostgreSQL server and checks the cell texts, column names, type names
 * and row counts that execute_query returns. The first test spells out the expected texts, the
 * second takes them from a plain single-row read of the same statement, which RowRead collects,
 * and the last checks that a refused statement does not spoil the next one. The first two create
 * their own tables, dropping leftovers of an earlier run first. Results are read first and closed
 * by their query_id afterwards.
 */
#include <gtest/gtest.h>

#include "connections/connect_options.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_stream.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "query_fixture.hpp"

namespace quorsql::query {
namespace {

// The rows of a statement as the single-row read hands them over.
class RowRead final : public engines::RowSink {
 public:
  void set_columns(std::vector<std::string> n, std::vector<std::string> t) override {
    names = std::move(n);
    types = std::move(t);
  }
  bool has_columns() const override { return !names.empty(); }
  void begin_row() override { rows.emplace_back(); }
  void cell(std::optional<std::string_view> t) override {
    // begin_row must have run first, since back() of an empty list is undefined. The text is
    // copied because the view may not outlive the call, and NULL stays nullopt, apart from an
    // empty string.
    rows.back().push_back(t ? std::optional<std::string>(std::string(*t)) : std::nullopt);
  }
  void end_row() override {}
  uint64_t rows_total() const override { return rows.size(); }
  // Must agree with what execute_query shows for bytea, such as "<binary 2 bytes>", or the
  // comparison of the by column would fail.
  engines::BytesText bytes_text() const override { return engines::BytesText::size_only; }
  std::vector<std::string> names, types;
  std::vector<records::Row> rows;
};

TEST(PgRows, CellTextsAndTypeNames) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto conn = test::pg_profile();
  const std::string db = *conn.database;
  auto run = [&](const std::string& sql) { return execute_query(conn, db, sql, {}, {}); };
  run("DROP TABLE IF EXISTS pg_cells");
  // The table goes first: PostgreSQL refuses to drop a type that a column still uses.
  run("DROP TYPE IF EXISTS mood");
  run("CREATE TYPE mood AS ENUM ('sad', 'happy')");
  run(R"(CREATE TABLE pg_cells (i2 int2, i8 int8, f4 float4, f8 float8, n numeric(10,3),
      b bool, t text, j json, jb jsonb, u uuid, ts timestamp(3), tz timestamptz, d date,
      tm time, by bytea, bybin bytea, a int4[], iv interval, m mood, mo money, ip inet))");
  // Some texts read back differently from what is inserted: numeric(10,3) pads 12.5 to 12.500,
  // 12:00 at +02 becomes 10:00 with no offset, and jsonb returns with sorted keys and no spaces.
  // The money text follows the server's lc_monetary, so another locale there would break the
  // expected row.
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
  // Columns 6, 7 and 14 of this row hold an empty text, a NULL and an empty bytea, three values
  // that must not be confused.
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

// Columns whose every type can be read in the binary format get the very
// cells, names and type names of the single-row read, edge values
// included; statements COPY cannot run answer as they always did, once.
TEST(PgRows, BinaryReadGivesTheCellsOfTheSingleRowRead) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto conn = test::pg_profile();
  const std::string db = *conn.database;
  auto run = [&](const std::string& sql) { return execute_query(conn, db, sql, {}, {}); };
  auto all_rows = [&](const records::QueryResult& r) {
    std::vector<records::Row> rows = r.rows;
    if (r.query_id) {
      // Asks from row 0 for one row more than the total, so 8 rows are asked for as 9 and a row
      // beyond the reported total would show up in the comparison. The result is closed here, so
      // all_rows can be called once per result.
      rows = fetch_query_rows(*r.query_id, 0, r.rows_total + 1);
      close_query(*r.query_id);
    }
    return rows;
  };
  auto lease = engines::postgres::Connection::connect(connections::pg_connect_options(conn, db));
  auto single_rows = [&](const std::string& sql) {
    RowRead read;
    engines::postgres::stream_pg_rows(*lease, sql, read);
    return read;
  };
  run("DROP TABLE IF EXISTS pg_binary_cells");
  run(R"(CREATE TABLE pg_binary_cells (k int4, i2 int2, i4 int4, i8 int8, f4 float4, f8 float8,
      n numeric, nf numeric(10,3), b bool, t text, v varchar(8), c char(5), nm name, u uuid,
      tm time(6), d date, ts timestamp(6), tz timestamptz, by bytea))");
  // The values sit at the edges of their types: 1e-45 and 5e-324 are the smallest positive float4
  // and float8, 24:00:00 is the last time of day and 5874897-12-31 the last date. 2000-01-01 is
  // day zero of PostgreSQL's binary dates, so earlier dates are negative there. Infinity, NaN, -0
  // and years BC test the special cases of turning binary values into text.
  run(R"(INSERT INTO pg_binary_cells VALUES
      (1, -32768, -2147483648, -9223372036854775808, 0.1, 0.1, 0, 12.5, true, '', 'ab', 'ab',
       'nm', 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', '00:00:00', '2024-02-29',
       '2024-02-29 13:14:15.000001', '2024-01-01 12:00:00+02', ''),
      (2, 32767, 2147483647, 9223372036854775807, 'NaN', 'NaN', 'NaN', -0.001, false,
       E'tab\t nl\n q" bs\\ \u00e9\u20ac\U0001F600', E'\u00fc', 'abcde', '', NULL,
       '23:59:59.999999', 'infinity', 'infinity', 'infinity', '\xff00'),
      (3, 0, 0, 0, 'Infinity', '-Infinity', '-12345678901234567890.123456789', 0, NULL,
       NULL, NULL, NULL, NULL, NULL, '24:00:00', '-infinity', '-infinity', '-infinity',
       'hello'),
      (4, NULL, NULL, NULL, '-0', '-0', '0.00000000000000000001', NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, '12:34:56.5', '0044-03-15 BC', '0001-01-01 00:00:00 BC',
       '0001-01-01 00:00:00+00 BC', NULL),
      (5, 1, 1, 1, 1e-45, 5e-324, 1e20, 99999.999, true, 'x', 'x', 'x', 'x',
       '00000000-0000-0000-0000-000000000000', NULL, '5874897-12-31', '1999-12-31 23:59:59.5',
       '2038-01-19 03:14:08.25+00', '\x00'),
      (6, 2, 2, 2, 3.4028235e38, 1.7976931348623157e308, 1000000, 1, false, 'y', 'y', 'y',
       'y', NULL, NULL, '2000-01-01', '2000-01-01 00:00:00', '1970-01-01 00:00:00+00', NULL),
      (7, NULL, NULL, NULL, NULL, 123456789012345680, 'Infinity', NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL, NULL, NULL, NULL),
      (8, NULL, NULL, NULL, NULL, 1e16, '-Infinity', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL, NULL))");
  // ORDER BY k fixes the row order, without which two separate reads could not be compared. COPY
  // takes its query in brackets, and the trailing "-- note" would swallow a closing bracket put on
  // the same line. SHOW and EXPLAIN are statements COPY cannot run.
  for (const std::string sql :
       {"SELECT * FROM pg_binary_cells ORDER BY k",
        "SELECT k, f8 + 1 AS f, n / 7 AS q, t || '!' AS t FROM pg_binary_cells ORDER BY k -- note",
        "SHOW TimeZone", "EXPLAIN SELECT 1"}) {
    SCOPED_TRACE(sql);
    const RowRead expected = single_rows(sql);
    // Without a row on the expected side, two empty reads would pass as equal.
    ASSERT_FALSE(expected.rows.empty());
    const records::QueryResult r = run(sql);
    EXPECT_EQ(r.columns, expected.names);
    EXPECT_EQ(r.column_types, expected.types);
    EXPECT_EQ(r.rows_total, expected.rows.size());
    EXPECT_EQ(all_rows(r), expected.rows);
  }
  // No result without rows names its columns, and a write runs once.
  const records::QueryResult none = run("SELECT k FROM pg_binary_cells WHERE k < 0");
  EXPECT_EQ(none.rows_total, 0u);
  EXPECT_TRUE(none.columns.empty());
  // A second run would find rows 7 and 8 already deleted and return nothing, so getting both back
  // shows that the answer comes from the run that deleted them. 8 rows less 2 leaves the 6 counted
  // next.
  const records::QueryResult gone =
      run("WITH d AS (DELETE FROM pg_binary_cells WHERE k IN (7, 8) RETURNING k) SELECT k FROM d "
          "ORDER BY k");
  EXPECT_EQ(all_rows(gone), (std::vector<records::Row>{{"7"}, {"8"}}));
  EXPECT_EQ(all_rows(run("SELECT count(*) FROM pg_binary_cells")),
            (std::vector<records::Row>{{"6"}}));
  run("DROP TABLE pg_binary_cells");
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
  // Uses the same profile and database as the refused run, so a session left in a bad state by the
  // error would show here.
  auto r = execute_query(conn, db, "SELECT 3 AS x", {}, {});
  EXPECT_EQ(r.rows, (std::vector<records::Row>{{"3"}}));
  close_query(*r.query_id);
}

}  // namespace
}  // namespace quorsql::query
