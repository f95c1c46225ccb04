/*
 * Checks column statistics first as pure rules, then by running aggregate_column on MariaDB,
 * PostgreSQL and SQLite. The declared type passed by the caller decides whether a column counts as
 * numeric; only then does the query ask for SUM and AVG, which also moves MIN and MAX two cells
 * further along the result row. Expected values list total rows, non-null values, distinct values,
 * sum, average, minimum, maximum and the numeric flag.
 */
#include "grid/aggregate.hpp"

#include <gtest/gtest.h>

#include "tunnel_road.hpp"

#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

using records::ColumnStats;
using records::DbType;
using records::FilterCond;
using records::FilterOp;
using records::GridFilter;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;

// The first word decides, whatever its case, outer spaces, length in brackets or trailing
// attributes.
TEST(ColumnStatsRules, NumericTypesSqlAndCells) {
  for (const char* t : {"INT(11) UNSIGNED ZEROFILL", "tinyint(1)", "decimal(10,2)", "NUMERIC",
                        "double precision", "money", " bigserial ", "year", "fixed"})
    EXPECT_TRUE(is_numeric_column_type(t)) << t;
  // "unsigned int" fails because its first word names no number, and "intn" because a mere prefix
  // is not enough.
  for (const char* t : {"varchar(255)", "character varying", "unsigned int", "bit(1)", "boolean",
                        "smallmoney", "intn", ""})
    EXPECT_FALSE(is_numeric_column_type(t)) << t;

  // Backticks inside names are doubled, and the WHERE text is appended as given, so it must bring
  // its own leading space.
  EXPECT_EQ(column_stats_sql(DbType::mariadb, "t`x", "c`y", "int(10) unsigned", " WHERE x"),
            "SELECT COUNT(*), COUNT(`c``y`), COUNT(DISTINCT `c``y`), SUM(`c``y`), AVG(`c``y`), "
            "MIN(`c``y`), MAX(`c``y`) FROM `t``x` WHERE x");
  // Without SUM and AVG the row has five cells instead of seven.
  EXPECT_EQ(
      column_stats_sql(DbType::sqlite, "t", "c", "varchar(20)", ""),
      "SELECT COUNT(*), COUNT(\"c\"), COUNT(DISTINCT \"c\"), MIN(\"c\"), MAX(\"c\") FROM \"t\"");

  using Cells = std::vector<std::optional<std::string>>;
  // A missing row gives zeros and absent values, but the flag still follows the argument.
  EXPECT_EQ(column_stats_from_row({}, true), (ColumnStats{0, 0, 0, {}, {}, {}, {}, true}));
  // Counts must be whole numbers: "+5" and "-2" parse, while "1.5" becomes 0 instead of 1.
  EXPECT_EQ(column_stats_from_row(Cells{"+5", "-2", "1.5", "a", "b"}, false),
            (ColumnStats{5, -2, 0, {}, {}, "a", "b", false}));
  // A count beyond 64 bits or with a leading space becomes 0 without an error; the cells after it
  // are still read.
  EXPECT_EQ(
      column_stats_from_row(Cells{"99999999999999999999", " 1", "3", "6", "2", "1", "3"}, true),
      (ColumnStats{0, 0, 3, "6", "2", "1", "3", true}));
}

// Builds a filter with the single condition column > value, the value given as text.
GridFilter above(const std::string& column, const std::string& value) {
  GridFilter f;
  f.conditions.push_back(FilterCond{column, FilterOp::gt, value});
  return f;
}

// The pool and the HTTP tunnel give the same statistics.
TEST(ColumnStatsServers, MariadbPoolAndTunnel) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE s (id INT, n DECIMAL(10,2), d DATE, name VARCHAR(10), empty_col INT)");
  db.sql(
      "INSERT INTO s VALUES (1, 1.50, '2024-01-02', 'b', NULL), (2, 2.50, '2023-05-06', 'a', "
      "NULL), (3, 2.50, NULL, 'it''s', NULL)");
  for (const auto& p : {db.profile(), testing::tunnel_to(db.profile())}) {
    SCOPED_TRACE(p.http_tunnel ? "tunnel" : "pool");
    // 1.50 + 2.50 + 2.50 is 6.50; divided by 3, MariaDB gives four more decimals than the column
    // has, hence 2.166667.
    EXPECT_EQ(aggregate_column(p, db.name(), "s", "n", "decimal(10,2)", std::nullopt),
              (ColumnStats{3, 3, 2, "6.50", "2.166667", "1.50", "2.50", true}));
    EXPECT_EQ(aggregate_column(p, db.name(), "s", "d", "date", std::nullopt),
              (ColumnStats{3, 2, 2, {}, {}, "2023-05-06", "2024-01-02", false}));
    // An all-NULL column still counts its rows, but has no sum, average or extremes.
    EXPECT_EQ(aggregate_column(p, db.name(), "s", "empty_col", "int(11)", std::nullopt),
              (ColumnStats{3, 0, 0, {}, {}, {}, {}, true}));
    // The filter value is bound, quote and all.
    EXPECT_EQ(aggregate_column(p, db.name(), "s", "name", "varchar(10)", above("name", "b")),
              (ColumnStats{1, 1, 1, {}, {}, "it's", "it's", false}));
    // No row matches, yet the counts come back as 0 and the column stays numeric.
    EXPECT_EQ(aggregate_column(p, db.name(), "s", "id", "int", above("id", "9")),
              (ColumnStats{0, 0, 0, {}, {}, {}, {}, true}));
  }
}

TEST(ColumnStatsServers, Postgres) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("SET lc_monetary = 'C'");
  db.sql("CREATE TABLE s (id INT, price MONEY, r REAL, b BOOLEAN, t TIMESTAMP)");
  db.sql(
      "INSERT INTO s VALUES (1, 1.25, 0.5, true, '2024-01-02 03:04:05'), "
      "(2, 2.75, 1.5, false, NULL)");
  const auto& p = db.profile();
  const auto money = aggregate_column(p, db.name(), "s", "price", "money", std::nullopt);
  EXPECT_EQ(money.rows_total, 2);
  EXPECT_EQ(money.distinct, 2);
  // Stops the test here if a value is absent, as the lines below dereference all three.
  ASSERT_TRUE(money.sum && money.avg && money.min);
  // MONEY text depends on the session's locale, so only the digits are looked for, not a currency
  // sign.
  EXPECT_NE(money.sum->find("4.00"), std::string::npos) << *money.sum;
  // Only the start is compared, since the average may carry more decimals: (1.25 + 2.75) / 2 is
  // 2.00.
  EXPECT_EQ(money.avg->substr(0, 4), "2.00");
  EXPECT_NE(money.min->find("1.25"), std::string::npos) << *money.min;
  EXPECT_EQ(aggregate_column(p, db.name(), "s", "r", "real", above("id", "1")),
            (ColumnStats{1, 1, 1, "1.5", "1.5", "1.5", "1.5", true}));
  EXPECT_EQ(aggregate_column(p, db.name(), "s", "t", "timestamp without time zone", std::nullopt),
            (ColumnStats{2, 1, 1, {}, {}, "2024-01-02 03:04:05", "2024-01-02 03:04:05", false}));
  // boolean is not numeric; min/max of a boolean have no aggregate there.
  EXPECT_THROW(aggregate_column(p, db.name(), "s", "b", "boolean", std::nullopt), Error);
}

TEST(ColumnStatsServers, Sqlite) {
  SqliteScratch db;
  db.sql(
      "CREATE TABLE s (id INTEGER, n REAL, pic BLOB, name TEXT);"
      "INSERT INTO s VALUES (1, 1.0, X'FF', 'x'), (2, 3.0, X'FE', NULL), (3, 2.0, NULL, 'y');");
  const auto& p = db.profile();
  // SQLite's sum of 6.0 is expected as "6", without the empty fraction.
  EXPECT_EQ(aggregate_column(p, "", "s", "n", "REAL", std::nullopt),
            (ColumnStats{3, 3, 3, "6", "2", "1", "3", true}));
  // The two blobs differ, so distinct is 2, but both extremes are shown by size and read alike.
  EXPECT_EQ(aggregate_column(p, "", "s", "pic", "BLOB", std::nullopt),
            (ColumnStats{3, 2, 2, {}, {}, "<binary 1 bytes>", "<binary 1 bytes>", false}));
  // Rows 2 and 3 pass the filter; row 2 holds NULL, so it adds to the total only.
  EXPECT_EQ(aggregate_column(p, "", "s", "name", "TEXT", above("id", "1")),
            (ColumnStats{2, 1, 1, {}, {}, "y", "y", false}));
}

}  // namespace
}  // namespace quorsql::grid
