/*
 * Checks how a database's charset, collation and editable flag are read on MySQL, PostgreSQL and
 * SQLite, and how column collations are gathered under their tables. The joining function gets
 * hand-made rows and needs no server. The other tests build a scratch database, ask for its
 * properties through a profile and compare the answer field by field or as a whole. Both server
 * tests also ask for an unknown name and end by closing the pools of the profile they used.
 */
#include "catalog/properties.hpp"

#include <gtest/gtest.h>

#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using Collations = std::vector<std::string>;

TEST(TablesWithColumnCollations, ColumnsJoinTheirTableByExactName) {
  const std::vector<TextRow> tables{{"a", "utf8mb4_bin"}, {"B", std::nullopt}, {"c", "latin1_bin"}};
  // The rows for "v" and "b" match no table, because "b" is not "B", and are dropped. The three
  // rows for "a" keep their order and their duplicate, and the null becomes an empty string,
  // giving {"x_ci", "x_ci", ""}.
  const std::vector<TextRow> columns{{"a", "x_ci"},     {"v", "view_ci"}, {"b", "lower_ci"},
                                     {"B", "upper_ci"}, {"a", "x_ci"},    {"a", std::nullopt}};
  const auto got = tables_with_column_collations(tables, columns);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (records::TableCollationInfo{"a", "utf8mb4_bin", {"x_ci", "x_ci", ""}}));
  EXPECT_EQ(got[1], (records::TableCollationInfo{"B", "", {"upper_ci"}}));
  EXPECT_EQ(got[2], (records::TableCollationInfo{"c", "latin1_bin", {}}));
}

TEST(MysqlDatabaseProperties, TablesAndTheirColumnCollations) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  db.sql("ALTER DATABASE `" + db.name() + "` CHARACTER SET latin1 COLLATE latin1_swedish_ci");
  db.sql("CREATE TABLE texts (a VARCHAR(5), b TEXT, c CHAR(2)) COLLATE utf8mb4_bin");
  db.sql("CREATE TABLE numbers (n INT) COLLATE utf8mb4_general_ci");
  // The table takes the database's latin1_swedish_ci while its column has its own latin1_bin, so
  // the two levels must be read separately. A system-versioned table must be listed like a plain
  // one.
  db.sql("CREATE TABLE history (h VARCHAR(5) COLLATE latin1_bin) WITH SYSTEM VERSIONING");
  db.sql("CREATE VIEW v AS SELECT a FROM texts");
  const auto p = get_database_properties(db.profile(), db.name());
  EXPECT_EQ(p.name, db.name());
  EXPECT_EQ(p.charset, "latin1");
  EXPECT_EQ(p.collation, "latin1_swedish_ci");
  EXPECT_TRUE(p.editable);
  // The view is left out, and the INT column adds no entry, so numbers has an empty list.
  EXPECT_EQ(p.tables, (std::vector<records::TableCollationInfo>{
                          {"history", "latin1_swedish_ci", {"latin1_bin"}},
                          {"numbers", "utf8mb4_general_ci", {}},
                          {"texts", "utf8mb4_bin", {"utf8mb4_bin", "utf8mb4_bin", "utf8mb4_bin"}},
                      }));
  // The trailing quote must reach the server as part of the name and come back unchanged in the
  // message.
  const std::string missing = db.name() + "_missing'";
  try {
    get_database_properties(db.profile(), missing);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), "Database '" + missing + "' not found");
  }
  connections::close_pools(db.profile(), "");
}

TEST(PgDatabaseProperties, EncodingAndCollationReadThroughPostgres) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch db;
  const std::string latin = db.name() + "_latin";
  // PostgreSQL accepts an encoding or locale that differs from the template's only when copying
  // template0.
  db.sql("CREATE DATABASE \"" + latin +
         "\" ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  Connection conn = db.profile();
  // The profile points at a database that does not exist, so the lookups succeed only if they
  // connect to some other one.
  conn.database = "no_such_database_here";
  const auto p = get_database_properties(conn, db.name());
  EXPECT_EQ(p.name, db.name());
  EXPECT_EQ(p.charset, "UTF8");
  EXPECT_FALSE(p.collation.empty());
  EXPECT_FALSE(p.editable);
  EXPECT_TRUE(p.tables.empty());
  const auto l = get_database_properties(conn, latin);
  // PostgreSQL refuses to drop a database that has open sessions, so this step also relies on the
  // lookup leaving no connection in it.
  db.sql("DROP DATABASE \"" + latin + "\"");
  EXPECT_EQ(l, (records::DatabaseProperties{latin, "LATIN1", "C", false, {}}));
  try {
    get_database_properties(conn, "missing'db");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Database 'missing'db' not found");
  }
  connections::close_pools(conn, "postgres");
}

TEST(SqliteDatabaseProperties, FileEncodingAndBinary) {
  test::SqliteScratch db;
  // The column's NOCASE must not show in the result, which reports BINARY and lists no tables.
  db.sql("CREATE TABLE t (x TEXT COLLATE NOCASE)");
  const auto p = get_database_properties(db.profile(), "any name");
  EXPECT_EQ(p, (records::DatabaseProperties{"any name", "UTF-8", "BINARY", false, {}}));
}

}  // namespace
}  // namespace quorsql::catalog
