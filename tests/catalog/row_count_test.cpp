/*
 * Checks the row count of a single table. PostgreSQL and SQLite run a COUNT(*) on the quoted name,
 * whose text the first test compares directly, while MySQL's figure is expected from the catalog.
 * An unknown table must raise an error on each of the three and never count as 0.
 */
#include "catalog/row_count.hpp"

#include <gtest/gtest.h>

#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

TEST(ExactCountSql, WholeNameAsOneIdentifier) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"orders", R"(SELECT COUNT(*) FROM "orders")"},
      {R"(a"b)", R"(SELECT COUNT(*) FROM "a""b")"},
      {"s.t", R"(SELECT COUNT(*) FROM "s.t")"},
  };
  for (const auto& [name, sql] : cases) {
    EXPECT_EQ(exact_count_sql(DbType::postgres, name), sql);
    EXPECT_EQ(exact_count_sql(DbType::sqlite, name), sql);
  }
}

TEST(MysqlCountTableRows, CatalogFigure) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  // MyISAM keeps an exact figure in the catalog.
  db.sql("CREATE TABLE `a``b` (id INT) ENGINE=MyISAM");
  db.sql("INSERT INTO `a``b` VALUES (1), (2), (3)");
  db.sql("CREATE VIEW v AS SELECT id FROM `a``b`");
  // The caller passes the bare name; the doubled backtick belongs only to the SQL that created the
  // table.
  EXPECT_EQ(count_table_rows(db.profile(), db.name(), "a`b"), 3);
  // A view has a catalog row but no row figure, which reads as 0. A name without any catalog row
  // is the error case below.
  EXPECT_EQ(count_table_rows(db.profile(), db.name(), "v"), 0);
  try {
    count_table_rows(db.profile(), db.name(), "missing");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no rows returned by a query that expected to return at least one row");
  }
}

TEST(PgCountTableRows, ExactCountOfQuotedName) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch db;
  db.sql(R"(CREATE TABLE "q""t" (id int))");
  db.sql(R"(INSERT INTO "q""t" SELECT generate_series(1, 7))");
  // An empty table named q exposes wrong quoting: a name cut at its quote would count 0 rows
  // instead of 7.
  db.sql(R"(CREATE TABLE "q" (id int))");
  EXPECT_EQ(count_table_rows(db.profile(), db.name(), "q\"t"), 7);
  EXPECT_EQ(count_table_rows(db.profile(), db.name(), "q"), 0);
  EXPECT_THROW(count_table_rows(db.profile(), db.name(), "missing"), Error);
}

TEST(SqliteCountTableRows, ExactCountWhateverTheDatabase) {
  test::SqliteScratch db;
  db.sql(R"(CREATE TABLE "q""t" (x); INSERT INTO "q""t" VALUES (1), (2);)"
         "CREATE TABLE q (x); INSERT INTO q VALUES (1);");
  EXPECT_EQ(count_table_rows(db.profile(), "main", "q\"t"), 2);
  // The same file is read whatever database name is given, even an empty one.
  EXPECT_EQ(count_table_rows(db.profile(), "anything", "q\"t"), 2);
  EXPECT_EQ(count_table_rows(db.profile(), "", "q"), 1);
  EXPECT_THROW(count_table_rows(db.profile(), "main", "missing"), Error);
}

}  // namespace
}  // namespace quorsql::catalog
