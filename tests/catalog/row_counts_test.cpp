/*
 * Checks row counts fetched for a list of tables at once. The first test looks at the MySQL
 * statement and at the mapping of its rows without a server; the others go through
 * get_table_row_counts. In the results, a requested table that does not exist is absent rather
 * than 0, and tables nobody asked for do not appear.
 */
#include "catalog/row_counts.hpp"

#include <gtest/gtest.h>

#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;

TEST(RowCountSql, NamesAsQuotedLiterals) {
  // Quotes and backslashes are both doubled inside the literals. The input holds one backslash,
  // which C++ writes as two, so the expected SQL holds two, written as four.
  EXPECT_EQ(mysql_row_count_sql("d'b", {"a", "o'k", "back\\slash"}),
            "SELECT TABLE_NAME, COALESCE(TABLE_ROWS, 0) as cnt FROM information_schema.TABLES "
            "WHERE TABLE_SCHEMA = 'd''b' AND TABLE_NAME IN ('a','o''k','back\\\\slash')");
  const TextRows rows{{"TABLE_NAME", "CNT"},
                      {{"a", "5"}, {"b", std::nullopt}, {"c", "x"}, {"a", "7"}}};
  // A null or non-numeric count becomes 0, and the later of two rows for one name wins, so a ends
  // at 7 and not 5. A null filter keeps each name.
  EXPECT_EQ(count_rows(rows, nullptr), (RowCounts{{"a", 7}, {"b", 0}, {"c", 0}}));
  const std::vector<std::string> wanted{"b"};
  EXPECT_EQ(count_rows(rows, &wanted), (RowCounts{{"b", 0}}));
}

TEST(RowCounts, EmptyListNeedsNoServer) {
  Connection broken;
  broken.db_type = DbType::postgres;
  broken.host = "127.0.0.1";
  // The port is one where no server is expected. An empty list must return before connecting, and
  // the one-name call shows that this profile does fail once it is used.
  broken.port = 1;
  EXPECT_TRUE(get_table_row_counts(broken, "x", {}).empty());
  EXPECT_THROW(get_table_row_counts(broken, "x", {"t"}), Error);
}

TEST(MysqlRowCounts, StatisticsOfRequestedTables) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE t1 (id INT PRIMARY KEY) ENGINE=InnoDB");
  db.sql("CREATE TABLE `b``k` (id INT) ENGINE=MyISAM");
  db.sql("CREATE TABLE other (id INT)");
  db.sql("CREATE TABLE `q'u\\o` (id INT) ENGINE=MyISAM");
  db.sql("INSERT INTO `b``k` VALUES (1), (2), (3)");
  db.sql("INSERT INTO `q'u\\o` VALUES (1), (2)");
  db.sql("ANALYZE TABLE t1");
  // The repeated t1 gives one entry. The last name must stay a single literal that matches no
  // table; if its quote ended the literal, the table other could turn up in the result.
  const RowCounts got = get_table_row_counts(
      db.profile(), db.name(), {"t1", "b`k", "q'u\\o", "missing", "t1", "x') OR 1=1 -- "});
  // MyISAM keeps an exact count; InnoDB's is an estimate, 0 for an empty table.
  EXPECT_EQ(got, (RowCounts{{"b`k", 3}, {"q'u\\o", 2}, {"t1", 0}}));
}

TEST(PgRowCounts, LiveRowsOfCurrentSchema) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE items (id int)");
  db.sql("CREATE TABLE unrequested (id int)");
  db.sql("CREATE SCHEMA other");
  db.sql("CREATE TABLE other.items (id int)");
  db.sql("INSERT INTO items SELECT generate_series(1, 4)");
  // Nine rows against four make a mix-up of the two schemas visible in the count.
  db.sql("INSERT INTO other.items SELECT generate_series(1, 9)");
  db.sql("ANALYZE items");
  db.sql("ANALYZE other.items");
  // The statistics collector reports asynchronously; wait until it has.
  RowCounts got;
  // Waits up to about five seconds, 50 tries 0.1 s apart. If the figure never arrives, the loop
  // just ends and the comparison below fails.
  for (int i = 0; i < 50; ++i) {
    got = get_table_row_counts(db.profile(), db.name(), {"items", "nope"});
    // Testing count first keeps the subscript from inserting an items entry that the reader did
    // not return.
    if (got.count("items") && got["items"] == 4) break;
    usleep(100000);
  }
  EXPECT_EQ(got, (RowCounts{{"items", 4}}));
}

TEST(SqliteRowCounts, ExactAndSkippingMissingTables) {
  SqliteScratch db;
  db.sql(
      "CREATE TABLE a (x); INSERT INTO a VALUES (1), (2);"
      "CREATE TABLE \"b`c\" (x); INSERT INTO \"b`c\" VALUES (1);");
  EXPECT_EQ(get_table_row_counts(db.profile(), "", {"a", "missing", "b`c"}),
            (RowCounts{{"a", 2}, {"b`c", 1}}));
}

}  // namespace
}  // namespace quorsql::catalog
