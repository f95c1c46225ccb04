/*
 * Creates tables and views in scratch databases on MySQL, PostgreSQL and SQLite and checks what
 * the catalog readers report about them. The names hold quotes, spaces and differing letter case,
 * to show that they survive the trip into SQL and back. The names read by list_table_names feed
 * the two pure helpers that pick a free name or test one. Engines differ on a missing view: MySQL
 * throws, while PostgreSQL and SQLite answer an empty string.
 */
#include "catalog/tables.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "catalog/columns.hpp"
#include "catalog/indexes.hpp"
#include "connections/pool_registry.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using Strings = std::vector<std::string>;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(FreeNames, PasteNameAndAvailability) {
  // With both orders and orders_copy1 taken, the counter moves on to orders_copy2. A name that
  // already ends in _copy1 is not parsed: the suffix goes after the whole of it, giving
  // t_copy1_copy1. A free name comes back unchanged.
  const Strings taken{"orders", "orders_copy1", "t_copy1", "Orders"};
  EXPECT_EQ(find_paste_name(taken, "orders"), "orders_copy2");
  EXPECT_EQ(find_paste_name(taken, "t_copy1"), "t_copy1_copy1");
  EXPECT_EQ(find_paste_name(taken, "items"), "items");
  EXPECT_EQ(find_paste_name({}, "items"), "items");
  EXPECT_EQ(find_paste_name({"x"}, "x"), "x_copy1");
  // The comparison is exact, so ORDERS is free although orders and Orders are both taken.
  EXPECT_TRUE(table_name_available(taken, "ORDERS"));
  EXPECT_FALSE(table_name_available(taken, "Orders"));
}

TEST(MysqlTables, BaseTablesViewsAndDefinitions) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE orders (id INT PRIMARY KEY)");
  db.sql("CREATE TABLE `Orders` (id INT)");
  db.sql("CREATE TABLE `a``b` (id INT)");
  db.sql("CREATE TABLE `sp ace` (id INT)");
  db.sql("CREATE SEQUENCE seq1");
  db.sql("CREATE VIEW items AS SELECT id FROM orders");
  db.sql("CREATE VIEW `v``q` AS SELECT 1 AS one");

  const Connection& c = db.profile();
  // Both sides are in byte order, where capitals come before small letters. Sorting the result
  // keeps the test independent of the order in which the server returns names. The sequence and
  // the views must be absent.
  EXPECT_EQ(sorted(list_tables(c, db.name())), (Strings{"Orders", "a`b", "orders", "sp ace"}));
  EXPECT_EQ(sorted(list_views(c, db.name())), (Strings{"items", "v`q"}));
  EXPECT_EQ(sorted(list_table_names(c, db.name())), sorted(list_tables(c, db.name())));

  // A view or a sequence does not take a table name; the letter case counts.
  const Strings taken = list_table_names(c, db.name());
  EXPECT_TRUE(table_name_available(taken, "items"));
  EXPECT_TRUE(table_name_available(taken, "seq1"));
  EXPECT_FALSE(table_name_available(taken, "a`b"));
  EXPECT_EQ(find_paste_name(taken, "orders"), "orders_copy1");

  // The definition is the server's own text, so only its start and the quoted name are checked,
  // not the whole statement.
  const std::string def = view_definition_any_engine(c, db.name(), "v`q");
  EXPECT_TRUE(def.starts_with("CREATE ")) << def;
  EXPECT_NE(def.find("`v``q`"), std::string::npos) << def;
  EXPECT_THROW(view_definition_any_engine(c, db.name(), "missing"), Error);
}

TEST(PgTables, CurrentSchemaOnly) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE orders (id int PRIMARY KEY)");
  db.sql("CREATE TABLE \"we\"\"ird\" (id int)");
  db.sql("CREATE VIEW v1 AS SELECT id FROM orders");
  db.sql("CREATE VIEW \"q\"\"v\" AS SELECT 1 AS one");
  db.sql("CREATE SCHEMA sales");
  db.sql("CREATE TABLE sales.hidden (id int)");
  db.sql("CREATE VIEW sales.hidden_v AS SELECT 1 AS one");

  const Connection& c = db.profile();
  // The lists are compared unsorted here, so the reader's order by name is part of what is
  // checked. The objects in sales must not appear.
  EXPECT_EQ(list_tables(c, db.name()), (Strings{"orders", "we\"ird"}));
  EXPECT_EQ(list_views(c, db.name()), (Strings{"q\"v", "v1"}));
  EXPECT_EQ(list_table_names(c, db.name()), (Strings{"orders", "we\"ird"}));

  const std::string def = view_definition_any_engine(c, db.name(), "v1");
  EXPECT_TRUE(def.starts_with("CREATE OR REPLACE VIEW \"v1\" AS\n")) << def;
  EXPECT_NE(def.find("FROM orders"), std::string::npos) << def;
  // The name is quoted in the generated text, its inner quote doubled.
  EXPECT_TRUE(view_definition_any_engine(c, db.name(), "q\"v")
                  .starts_with("CREATE OR REPLACE VIEW \"q\"\"v\" AS\n"));
  // A view that exists only in another schema is treated just like one that does not exist.
  EXPECT_EQ(view_definition_any_engine(c, db.name(), "hidden_v"), "");
  EXPECT_EQ(view_definition_any_engine(c, db.name(), "missing"), "");
}

TEST(SqliteTables, OwnTablesIncludedAndDatabaseIgnored) {
  SqliteScratch db;
  db.sql(
      "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, n TEXT);"
      "CREATE TABLE sqliteusers (id INTEGER);"
      "CREATE TABLE \"q\"\"t\" (id INTEGER);"
      "CREATE VIEW v1 AS SELECT id FROM orders;");
  const Connection& c = db.profile();
  // SQLite creates sqlite_sequence itself once a table uses AUTOINCREMENT. It is listed with the
  // user's tables, because its name is taken too, and sqliteusers shows that a similar prefix
  // hides nothing.
  const Strings tables{"orders", "q\"t", "sqlite_sequence", "sqliteusers"};
  EXPECT_EQ(list_tables(c, ""), tables);
  EXPECT_EQ(list_tables(c, "anything"), tables);
  EXPECT_EQ(list_views(c, ""), (Strings{"v1"}));
  EXPECT_FALSE(table_name_available(list_table_names(c, ""), "sqlite_sequence"));
  // SQLite keeps the statement as it was typed, so the whole text can be compared.
  EXPECT_EQ(view_definition_any_engine(c, "", "v1"), "CREATE VIEW v1 AS SELECT id FROM orders");
  EXPECT_EQ(view_definition_any_engine(c, "", "missing"), "");
}

TEST(SqliteTables, EmptyFileAndFailures) {
  SqliteScratch db;
  EXPECT_TRUE(list_tables(db.profile(), "").empty());
  EXPECT_TRUE(list_views(db.profile(), "").empty());

  Connection gone = db.profile();
  // For SQLite the host field holds the file path. The directory is missing too, so opening cannot
  // succeed by creating a new file.
  gone.host = "/nonexistent/dir/file.db";
  EXPECT_THROW(list_tables(gone, ""), Error);

  Connection mssql = db.profile();
  mssql.db_type = DbType::mssql;
  try {
    // The engine is refused with a fixed text. FAIL returns from the test when no error comes, and
    // the catch block then compares the exact message.
    list_table_names(mssql, "db");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "MSSQL not yet implemented");
  }
}

// Every pooled session the user's own USE moved elsewhere still lists the
// database it was asked about.
TEST(MysqlTables, NamedDatabaseWinsOverAMovedSession) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE mine (id INT PRIMARY KEY, note VARCHAR(10) COMMENT 'mine')");
  db.sql("CREATE VIEW my_view AS SELECT id FROM mine");
  MysqlScratch other;
  other.sql("CREATE TABLE mine (other_id INT, KEY other_key (other_id))");
  other.sql("CREATE TABLE theirs (id INT)");
  other.sql("CREATE VIEW my_view AS SELECT 2 AS two");
  {
    // The leases are held together, so the pool has to hand out three different sessions rather
    // than the same one three times. The block ends before the readers run, which gives the moved
    // sessions back first.
    auto pool = connections::get_mysql_pool(db.profile(), db.name());
    std::vector<decltype(pool->acquire())> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(pool->acquire());
    for (auto& l : leases) l->execute("USE `" + other.name() + "`");
  }
  // Both databases have a table called mine and a view called my_view, so a wrong database would
  // still answer. The contents tell them apart: theirs, other_key and other_id exist only in the
  // other one.
  EXPECT_EQ(list_tables(db.profile(), db.name()), Strings{"mine"});
  EXPECT_EQ(list_views(db.profile(), db.name()), Strings{"my_view"});
  EXPECT_NE(view_definition_any_engine(db.profile(), db.name(), "my_view").find("mine"),
            std::string::npos);
  const auto indexes = mysql_list_indexes(db.profile(), db.name(), "mine");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].name, "PRIMARY");
  const auto columns = list_columns(db.profile(), db.name(), "mine");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "id");
}

}  // namespace
}  // namespace quorsql::catalog
