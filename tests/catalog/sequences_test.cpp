/*
 * Checks that sequences are listed for MariaDB only: PostgreSQL and SQLite answer with an empty
 * list. The MariaDB test adds a table, a view and a sequence in a second database, none of which
 * may appear.
 */
#include "catalog/sequences.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using Names = std::vector<std::string>;

TEST(MariadbSequences, SequencesOfTheDatabaseOnly) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  test::MysqlScratch other;
  db.sql("CREATE SEQUENCE s_one");
  db.sql("CREATE SEQUENCE `s``two` START WITH 5");
  db.sql("CREATE TABLE plain (id INT)");
  db.sql("CREATE VIEW v AS SELECT 1 AS x");
  other.sql("CREATE SEQUENCE s_elsewhere");
  // A pooled session that the user's own USE moved elsewhere.
  {
    // Returning this session to the pool lets list_sequences receive it while it stands in the
    // other database, so the result must depend on the name passed in.
    auto lease = connections::get_mysql_pool(db.profile(), db.name())->acquire();
    lease->execute("USE `" + other.name() + "`");
  }
  auto got = list_sequences(db.profile(), db.name());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Names{"s_one", "s`two"}));
}

TEST(PgSequences, EmptyEvenWhenTheDatabaseHasSome) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch db;
  db.sql("CREATE SEQUENCE s_one");
  EXPECT_TRUE(list_sequences(db.profile(), db.name()).empty());
}

TEST(SqliteSequences, EmptyWithoutOpeningTheFile) {
  Connection conn;
  conn.db_type = DbType::sqlite;
  // Opening this path would fail, so an empty answer shows that the file is not touched.
  conn.host = "/no/such/folder/none.db";
  EXPECT_TRUE(list_sequences(conn, "main").empty());
}

}  // namespace
}  // namespace quorsql::catalog
