/*
 * Checks how row history of system-versioned MariaDB tables is found, paged and filtered by
 * instant. The period-clause parsing and the current-version test are checked on plain strings.
 * The paging test builds real tables in a scratch database, gives each the same three versions,
 * and reads them back through a direct connection and again through an HTTP tunnel. The last test
 * covers an engine without history, where listing yields nothing and querying throws.
 */
#include "grid/history.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tunnel_road.hpp"

#include "core/error.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

using test::MysqlScratch;

// A clause that names two columns gives them back with their quoting intact, so the doubled
// backtick in `s``x` survives. A missing clause, or one with a single column, yields ROW_START and
// ROW_END.
TEST(HistoryPeriodColumns, ReadsTheClauseOrFallsBack) {
  struct Case {
    const char* create;
    const char* start;
    const char* end;
  } cases[] = {
      {"CREATE TABLE `t` (`a` int) WITH SYSTEM VERSIONING", "ROW_START", "ROW_END"},
      {"CREATE TABLE t (`rs` timestamp(6), `re` timestamp(6),\n period for system_time (`rs`, "
       "`re`)) WITH SYSTEM VERSIONING",
       "`rs`", "`re`"},
      {"... PERIOD FOR SYSTEM_TIME (`s``x`, `e`)", "`s``x`", "`e`"},
      {"... PERIOD FOR SYSTEM_TIME (`only`)", "ROW_START", "ROW_END"},
  };
  for (const auto& c : cases) {
    auto [s, e] = history_period_columns(c.create);
    EXPECT_EQ(s, c.start) << c.create;
    EXPECT_EQ(e, c.end) << c.create;
  }
  // A BIGINT period end is compared with 2^64-1, the largest unsigned 64-bit value, while a
  // timestamp end is compared with the clock.
  EXPECT_EQ(history_current_test("`re`", "BIGINT"), "`re` = 18446744073709551615");
  EXPECT_EQ(history_current_test("ROW_END", "timestamp"), "ROW_END > NOW(6)");
}

// Three versions of one row: inserted, then changed twice.
void three_versions(MysqlScratch& db, const std::string& table) {
  // The table name goes into the SQL as is, so callers must quote it themselves. Each UPDATE turns
  // the previous values into a history row, giving three versions in total.
  db.sql("INSERT INTO " + table + " (id, v) VALUES (1, 'one')");
  db.sql("UPDATE " + table + " SET v = 'two' WHERE id = 1");
  db.sql("UPDATE " + table + " SET v = 'three' WHERE id = 1");
}

// The pool and the HTTP tunnel answer the same pages.
class HistoryRoads : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    if (GetParam()) QUORSQL_REQUIRE_SERVER(tunnel);
  }
  records::Connection road(const MysqlScratch& db) const {
    return GetParam() ? testing::tunnel_to(db.profile()) : db.profile();
  }
};

TEST_P(HistoryRoads, PagesImplicitAndExplicitPeriodsNewestFirst) {
  MysqlScratch db;
  const records::Connection conn = road(db);
  db.sql("CREATE TABLE plain (id INT PRIMARY KEY, v VARCHAR(10)) WITH SYSTEM VERSIONING");
  // The SQL doubles the backtick, but the history functions take and return the raw name odd`name.
  db.sql(
      "CREATE TABLE `odd``name` (id INT PRIMARY KEY, v VARCHAR(10), "
      "rs TIMESTAMP(6) GENERATED ALWAYS AS ROW START, "
      "re TIMESTAMP(6) GENERATED ALWAYS AS ROW END, PERIOD FOR SYSTEM_TIME (rs, re)) "
      "WITH SYSTEM VERSIONING");
  db.sql(
      "CREATE TABLE trx (id INT PRIMARY KEY, v VARCHAR(10), "
      "rs BIGINT UNSIGNED GENERATED ALWAYS AS ROW START, "
      "re BIGINT UNSIGNED GENERATED ALWAYS AS ROW END, PERIOD FOR SYSTEM_TIME (rs, re)) "
      "ENGINE=InnoDB WITH SYSTEM VERSIONING");
  db.sql("CREATE TABLE unversioned (id INT)");
  three_versions(db, "plain");
  three_versions(db, "`odd``name`");
  three_versions(db, "trx");

  EXPECT_EQ(list_versioned_tables(conn, db.name()),
            (std::vector<std::string>{"odd`name", "plain", "trx"}));

  for (const char* table : {"plain", "odd`name", "trx"}) {
    SCOPED_TRACE(table);
    // Page size 2 at offset 0 returns two rows, while rows_total still counts all three versions.
    auto first = query_table_history(conn, db.name(), table, std::nullopt, 2, 0);
    EXPECT_EQ(first.rows_total, 3u);
    ASSERT_EQ(first.rows.size(), 2u);
    ASSERT_GE(first.columns.size(), 4u);
    EXPECT_EQ(first.columns[0], "__valid_from");
    EXPECT_EQ(first.columns[1], "__valid_to");
    EXPECT_FALSE(first.truncated);
    EXPECT_FALSE(first.query_id);
    // Newest first: the current version has no end.
    const size_t v = static_cast<size_t>(
        std::find(first.columns.begin(), first.columns.end(), "v") - first.columns.begin());
    // A failed find gives v equal to the column count, so this must stop the test before v indexes
    // a row.
    ASSERT_LT(v, first.columns.size());
    EXPECT_EQ(first.rows[0][v], "three");
    EXPECT_EQ(first.rows[0][1], std::nullopt);
    EXPECT_EQ(first.rows[1][v], "two");
    EXPECT_TRUE(first.rows[1][1].has_value());

    auto rest = query_table_history(conn, db.name(), table, std::nullopt, 2, 2);
    ASSERT_EQ(rest.rows.size(), 1u);
    EXPECT_EQ(rest.rows[0][v], "one");

    // An offset past the end loses the column names too; only the total remains.
    auto beyond = query_table_history(conn, db.name(), table, std::nullopt, 10, 50);
    EXPECT_TRUE(beyond.rows.empty());
    EXPECT_TRUE(beyond.columns.empty());
    EXPECT_EQ(beyond.rows_total, 3u);
  }

  // The instant is bound: before any row existed nothing was valid, now
  // exactly the current version is.
  auto past =
      query_table_history(conn, db.name(), "plain", std::string("2001-01-01 00:00:00"), 10, 0);
  EXPECT_EQ(past.rows_total, 0u);
  EXPECT_TRUE(past.rows.empty());
  auto now =
      query_table_history(conn, db.name(), "plain", std::string("2037-01-01 00:00:00"), 10, 0);
  EXPECT_EQ(now.rows_total, 1u);
  ASSERT_EQ(now.rows.size(), 1u);
  // Relies on v being the last column of the plain table.
  EXPECT_EQ(now.rows[0].back(), "three");

  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message, then rethrows so that EXPECT_THROW still sees the
          // Error.
          query_table_history(conn, db.name(), "unversioned", std::nullopt, 10, 0);
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "Table 'unversioned' is not system-versioned.");
          throw;
        }
      },
      Error);
}

INSTANTIATE_TEST_SUITE_P(Roads, HistoryRoads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tunnel" : "Pool"; });

TEST(HistoryEngines, OtherEnginesHaveNoHistory) {
  records::Connection pg;
  pg.db_type = records::DbType::postgres;
  EXPECT_TRUE(list_versioned_tables(pg, "x").empty());
  try {
    query_table_history(pg, "x", "t", std::nullopt, 10, 0);
    // Without this, a query that returned normally would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Row history exists for MariaDB system-versioned tables only.");
  }
}

}  // namespace
}  // namespace quorsql::grid
