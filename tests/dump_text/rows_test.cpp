// The MySQL-family row readers of dumps and scripts write the same SQL
// values from the pool and through the HTTP tunnel, on the real MariaDB
// test server and the generated endpoint.
#include "dump_text/rows.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "core/text.hpp"
#include "engines/quote.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::dump_text {
namespace {

using test::MysqlScratch;

class MysqlRowsRoads : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    if (GetParam()) QUORSQL_REQUIRE_SERVER(tunnel);
    db_ = std::make_unique<MysqlScratch>();
    conn_ = GetParam() ? db_->tunnel_profile() : db_->profile();
  }
  std::unique_ptr<MysqlScratch> db_;
  records::Connection conn_;
};

// The values the two roads' readers used to write apart: BIT as its number
// (the tunnel's endpoint sends its decimal text, the pool its bytes), bytes
// as X'..', JSON, exact and approximate numbers, YEAR 0000.
TEST_P(MysqlRowsRoads, TableRowsAreThePoolsLiteralsOnBothRoads) {
  db_->sql(
      "CREATE TABLE t (id INT PRIMARY KEY, b12 BIT(12), b64 BIT(64), vb VARBINARY(4), "
      "d DECIMAL(6,2), f FLOAT, g DOUBLE, j JSON, y YEAR, dt DATETIME(6), note TEXT)");
  db_->sql(
      "INSERT INTO t VALUES (1, b'101000000001', ~0, X'00FF27', -1.50, 0.1, 1e308, "
      "'{\"k\": \"it''s \\\\\\\\\"}', 0, '2024-01-02 03:04:05.123456', 'é'), "
      "(2, b'0', 0, X'', 0, -3.4e38, 5e-324, NULL, 2155, NULL, NULL)");
  TableDdl ddl;
  ddl.insert_columns = {"id", "b12", "b64", "vb", "d", "f", "g", "j", "y", "dt", "note"};
  ddl.pk_columns = {"id"};
  const std::vector<ValueRow> want = {
      {"1", "2561", "18446744073709551615", "X'00FF27'", "-1.50", "0.1", "1e308",
       engines::mysql_quote_literal(R"({"k": "it's \\"})"), "0000", "'2024-01-02 03:04:05.123456'",
       "'é'"},
      {"2", "0", "0", "X''", "0.00", "-3.4e38", "5e-324", "NULL", "2155", "NULL", "NULL"},
  };
  EXPECT_EQ(table_value_rows(conn_, db_->name(), "t", ddl), want);

  // A streamed SELECT with bound values writes the same INSERT text.
  InsertTextBuilder insert(conn_.db_type, "t", ddl);
  std::string text;
  size_t rows = 0;
  stream_value_rows(conn_, db_->name(),
                    dump_select_sql(conn_.db_type, "t", ddl, std::string("src.id >= ?"),
                                    {{"id", false}}, std::nullopt, 0, db_->name()),
                    {"1"}, insert, text, [&] { ++rows; });
  insert.finish(text);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(text, dump_insert_sql(conn_.db_type, "t", ddl, want));
}

// A whole table is read through the binary protocol on the pool, whose
// reader writes each number and date itself: every cell must come out as
// the server's own text of the same SELECT gives it, read whole.
TEST_P(MysqlRowsRoads, TableRowsAreTheTextOfTheSameSelect) {
  db_->sql(
      "CREATE TABLE t (id INT PRIMARY KEY, ti TINYINT, ub BIGINT UNSIGNED, z INT(6) ZEROFILL, "
      "y YEAR, d DATE, dt0 DATETIME, dt3 DATETIME(3), dt6 DATETIME(6), ts TIMESTAMP(2) NULL, "
      "tm TIME, tm4 TIME(4), g DOUBLE, gf DOUBLE(9,3), f FLOAT, dc DECIMAL(30,10), "
      "bt BIT(3), e ENUM('a','b'), st SET('x','y'), vb VARBINARY(8), c VARCHAR(8))");
  db_->sql("SET SESSION sql_mode = ''");
  db_->sql(
      "INSERT INTO t VALUES "
      "(1, -128, 18446744073709551615, 42, 1901, '0000-00-00', '0000-00-00 00:00:00', "
      "'1000-01-01 00:00:00.5', '9999-12-31 23:59:59.999999', '1970-01-02 00:00:00.01', "
      "'-838:59:59', '-00:00:00.0001', 0.1e0 + 0.2e0, 12.5, 16777217, "
      "-12345678901234567890.0123456789, b'101', 'b', 'x,y', X'00', 'a''b'), "
      "(2, 127, 0, 0, 2155, '2024-02-29', '2024-02-29 12:00:00', '2024-02-29 12:00:00.120', "
      "'2024-02-29 12:00:00', '2038-01-19 03:14:07.99', '100:00:01', '838:59:58.9999', "
      "-1.7976931348623157e308, -0.0005, -3.4e38, 0, b'0', 'a', '', X'', ''), "
      "(3, 0, 1, 1, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1e15, 123456.789, 1e-45, "
      "0.0000000001, NULL, NULL, NULL, NULL, NULL), "
      "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 5e-324, NULL, "
      "1.17549435e-38, NULL, NULL, NULL, NULL, NULL, NULL)");
  TableDdl ddl;
  ddl.insert_columns = {"id",  "ti", "ub", "z", "y",  "d",  "dt0", "dt3", "dt6", "ts", "tm",
                        "tm4", "g",  "gf", "f", "dc", "bt", "e",   "st",  "vb",  "c"};
  ddl.pk_columns = {"id"};
  ddl.exact_float_columns = {"f"};
  const std::vector<ValueRow> read = table_value_rows(conn_, db_->name(), "t", ddl);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read, fetch_rows_any_engine(conn_, db_->name(),
                                        dump_select_sql(conn_.db_type, "t", ddl, std::nullopt, {},
                                                        std::nullopt, 0, db_->name(), true),
                                        {}));
  // A few cells whose text the server shapes, as it writes them.
  EXPECT_EQ(read[0][3], "000042");
  EXPECT_EQ(read[0][5], "'0000-00-00'");
  EXPECT_EQ(read[0][7], "'1000-01-01 00:00:00.500'");
  EXPECT_EQ(read[0][11], "'-00:00:00.0001'");
  EXPECT_EQ(read[0][12], "0.30000000000000004");
  EXPECT_EQ(read[0][13], "12.500");
  EXPECT_EQ(read[2][12], "1e15");
}

// A failure of the read names its table and keeps the server's number; a
// failure of the caller's own passes as it is.
TEST_P(MysqlRowsRoads, ReadFailuresNameTheTable) {
  db_->sql("CREATE TABLE t (id INT PRIMARY KEY)");
  db_->sql("INSERT INTO t VALUES (1)");
  TableDdl ddl;
  ddl.insert_columns = {"id", "missing"};
  try {
    table_value_rows(conn_, db_->name(), "t", ddl);
    ADD_FAILURE() << "read an unknown column";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()).rfind("`t`: ", 0), 0u) << e.text();
    EXPECT_TRUE(is_mysql_error(e, 1054)) << e.text();
  }
  ddl.insert_columns = {"id"};
  connections::MysqlSession session(conn_, db_->name());
  try {
    mysql_table_literal_rows(session, "t", ddl,
                             [](const auto&, const auto&) { throw Error("the file is full"); });
    ADD_FAILURE() << "the row's failure was lost";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "the file is full");
  }
}

// An ENUM sorts by its place in the list but compares as text: a key of
// one is read on by place, and through small pages of the tunnel every row
// still comes once.
TEST_P(MysqlRowsRoads, AnEnumKeyComesWholeInPages) {
  std::vector<std::string> values;
  for (int i = 99; i >= 0; --i) values.push_back(fmt::format("'v{:02}'", i));
  db_->sql("CREATE TABLE e (k ENUM(" + core::join(values, ", ") + ") PRIMARY KEY)");
  db_->sql("INSERT INTO e SELECT seq FROM seq_1_to_100");
  records::Connection conn = conn_;
  if (conn.http_tunnel) conn.http_tunnel->url = testenv::capped_tunnel_url(40);
  TableDdl ddl;
  ddl.insert_columns = {"k"};
  ddl.pk_columns = {"k"};
  std::vector<ValueRow> want;
  for (const std::string& v : values) want.push_back({v});
  EXPECT_EQ(table_value_rows(conn, db_->name(), "e", ddl), want);
  if (conn.http_tunnel) {
    EXPECT_TRUE(testenv::tunnel_patch_ran(conn.http_tunnel->url));
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, MysqlRowsRoads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tunnel" : "pool"; });

}  // namespace
}  // namespace quorsql::dump_text
