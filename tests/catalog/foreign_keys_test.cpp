/*
 * Checks how foreign keys are read from MySQL, Postgres and SQLite. The first test passes
 * hand-built row sets to the MySQL row mapper; the others create tables in a scratch database and
 * compare what the reader returns with a literal list. A key over several columns comes back as
 * one entry per column pair, tied together by the constraint name and a 1-based ordinal. Expected
 * entries are positional (table, column, referenced table, referenced column, constraint, ordinal,
 * delete rule, update rule), so reordering the record's fields changes what they mean. Whole
 * vectors are compared, so the order of entries counts as well.
 */
#include "catalog/foreign_keys.hpp"

#include <gtest/gtest.h>

#include "records/write.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Keys = std::vector<ForeignKeyInfo>;
constexpr std::nullopt_t N = std::nullopt;

TEST(MysqlForeignKeyRows, RulesJoinedByTableAndConstraint) {
  const TextRows keys{{"TABLE_NAME", "COLUMN_NAME", "REFERENCED_TABLE_NAME",
                       "REFERENCED_COLUMN_NAME", "CONSTRAINT_NAME", "ORDINAL_POSITION"},
                      {{"c", "a", "p", "x", "fk", "1"},
                       {"c", "b", "p", "y", "fk", "2"},
                       {"d", "a", "p", "x", "fk", N}}};
  // Both tables call their constraint fk, but only c has a rule row. A join on the constraint name
  // alone would hand the CASCADE of c to d as well.
  const TextRows rules{{"TABLE_NAME", "CONSTRAINT_NAME", "DELETE_RULE", "UPDATE_RULE"},
                       {{"c", "fk", "CASCADE", ""}}};
  // An empty UPDATE_RULE turns into null rather than an empty string, and the null
  // ORDINAL_POSITION of d is read as 1.
  const Keys want{{"c", "a", "p", "x", "fk", 1, "CASCADE", N},
                  {"c", "b", "p", "y", "fk", 2, "CASCADE", N},
                  {"d", "a", "p", "x", "fk", 1, N, N}};
  EXPECT_EQ(mysql_foreign_key_rows(keys, rules), want);
  // Without the rule rows every key is still answered.
  const Keys bare = mysql_foreign_key_rows(keys, {});
  ASSERT_EQ(bare.size(), 3u);
  EXPECT_EQ(bare[0].on_delete, N);
}

TEST(MysqlForeignKeys, MultiColumnKeysWithRuleWords) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE parent (x INT, y VARCHAR(10), PRIMARY KEY (x, y)) ENGINE=InnoDB");
  // The backtick is doubled only in the DDL; the reader has to return the plain name ch`ild.
  db.sql(
      "CREATE TABLE `ch``ild` (id INT PRIMARY KEY, a INT, b VARCHAR(10), c INT,"
      " CONSTRAINT fk_ab FOREIGN KEY (a, b) REFERENCES parent (x, y)"
      "   ON DELETE CASCADE ON UPDATE SET NULL,"
      " CONSTRAINT fk_c FOREIGN KEY (c) REFERENCES parent (x)"
      "   ON DELETE NO ACTION ON UPDATE RESTRICT) ENGINE=InnoDB");
  const Keys got = get_foreign_keys(db.profile(), db.name());
  // MySQL's NO ACTION and RESTRICT are kept as words here, while the Postgres and SQLite readers
  // answer null for NO ACTION.
  EXPECT_EQ(got, (Keys{{"ch`ild", "a", "parent", "x", "fk_ab", 1, "CASCADE", "SET NULL"},
                       {"ch`ild", "b", "parent", "y", "fk_ab", 2, "CASCADE", "SET NULL"},
                       {"ch`ild", "c", "parent", "x", "fk_c", 1, "NO ACTION", "RESTRICT"}}));
  EXPECT_EQ(records::to_json(got[2]),
            R"({"table_name":"ch`ild","column_name":"c","referenced_table":"parent",)"
            R"("referenced_column":"x","constraint_name":"fk_c","ordinal":1,)"
            R"("on_delete":"NO ACTION","on_update":"RESTRICT"})");
}

TEST(PgForeignKeys, EveryRuleAndOneSchemaOnly) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  // Postgres lets a foreign key refer only to columns with a matching unique constraint, so fk_c,
  // fk_d and fk_e need UNIQUE (x) beside the two-column primary key.
  db.sql("CREATE TABLE parent (x int, y text, PRIMARY KEY (x, y), UNIQUE (x))");
  db.sql(
      "CREATE TABLE \"ch\"\"ild\" (a int, b text, c int DEFAULT 1, d int, e int,"
      " CONSTRAINT fk_ab FOREIGN KEY (a, b) REFERENCES parent (x, y)"
      "   ON DELETE CASCADE ON UPDATE RESTRICT,"
      " CONSTRAINT fk_c FOREIGN KEY (c) REFERENCES parent (x) ON DELETE SET DEFAULT,"
      " CONSTRAINT fk_d FOREIGN KEY (d) REFERENCES parent (x) ON DELETE SET NULL,"
      " CONSTRAINT fk_e FOREIGN KEY (e) REFERENCES parent (x))");
  // The second schema repeats both table names, so a query that filters or joins by table name
  // without the schema would return extra rows.
  db.sql("CREATE SCHEMA other");
  db.sql("CREATE TABLE other.parent (x int PRIMARY KEY)");
  db.sql("CREATE TABLE other.\"ch\"\"ild\" (a int REFERENCES other.parent (x))");
  EXPECT_EQ(get_foreign_keys(db.profile(), db.name()),
            (Keys{{"ch\"ild", "a", "parent", "x", "fk_ab", 1, "CASCADE", "RESTRICT"},
                  {"ch\"ild", "b", "parent", "y", "fk_ab", 2, "CASCADE", "RESTRICT"},
                  {"ch\"ild", "c", "parent", "x", "fk_c", 1, "SET DEFAULT", N},
                  {"ch\"ild", "d", "parent", "x", "fk_d", 1, "SET NULL", N},
                  {"ch\"ild", "e", "parent", "x", "fk_e", 1, N, N}}));
}

TEST(SqliteForeignKeys, PragmaRowsPerTable) {
  SqliteScratch db;
  // The name sqliteusers is an ordinary table, though a LIKE 'sqlite_%' filter without an escape
  // would drop it, because the underscore matches any character.
  db.sql(
      "CREATE TABLE customers (id INTEGER, region TEXT, PRIMARY KEY (id, region));"
      "CREATE TABLE \"or'ders\" (id INTEGER PRIMARY KEY, cust INTEGER, region TEXT,"
      " FOREIGN KEY (cust, region) REFERENCES customers (id, region)"
      "   ON DELETE CASCADE ON UPDATE SET NULL,"
      " FOREIGN KEY (cust) REFERENCES customers ON DELETE RESTRICT);"
      "CREATE TABLE sqliteusers (cid INTEGER REFERENCES customers (id) ON DELETE SET DEFAULT"
      " ON UPDATE NO ACTION);");
  const Keys got = get_foreign_keys(db.profile(), "");
  // The table list comes in the file's own order; sort keys by table for a
  // stable comparison.
  Keys sorted = got;
  // A stable sort leaves the rows of one table in the order the reader gave them, so the order of
  // constraints and ordinals is still tested.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& l, const auto& r) { return l.table_name < r.table_name; });
  EXPECT_EQ(
      sorted,
      (Keys{{"or'ders", "cust", "customers", "", "fk_or'ders_0", 1, "RESTRICT", N},
            {"or'ders", "cust", "customers", "id", "fk_or'ders_1", 1, "CASCADE", "SET NULL"},
            {"or'ders", "region", "customers", "region", "fk_or'ders_1", 2, "CASCADE", "SET NULL"},
            {"sqliteusers", "cid", "customers", "id", "fk_sqliteusers_0", 1, "SET DEFAULT", N}}));

  SqliteScratch empty;
  empty.sql("CREATE TABLE t (x);");
  EXPECT_TRUE(get_foreign_keys(empty.profile(), "").empty());
}

}  // namespace
}  // namespace quorsql::catalog
