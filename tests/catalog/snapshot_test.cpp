/*
 * Checks the schema snapshot, which holds a database's tables with their columns and indexes. The
 * first test drives gather_snapshot with fake readers to fix its call order and its handling of
 * errors. The server and file tests then take real snapshots and compare parts of them with the
 * per-table readers or with known values. A reader that fails for one table costs only that list,
 * whereas a failure to list the tables ends the whole snapshot.
 */
#include "catalog/snapshot.hpp"

#include <gtest/gtest.h>

#include "catalog/columns.hpp"
#include "catalog/indexes.hpp"
#include "catalog/tables.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

// Keeps the snapshot's own order, so callers can check it or sort it away.
std::vector<std::string> table_names(const records::SchemaSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tables) out.push_back(t.name);
  return out;
}

TEST(GatherSnapshot, ReaderFailureEmptiesOnlyThatList) {
  // The names are deliberately unsorted: the snapshot must keep the order it is given.
  const std::vector<std::string> tables{"b", "a", "c"};
  std::vector<std::string> calls;
  auto columns = [&](const std::string& t) -> std::vector<ColumnInfo> {
    calls.push_back("columns " + t);
    // The call is recorded before the throw, so the log also shows that the indexes of c are still
    // asked for after its columns failed.
    if (t == "c") throw Error("cannot read columns");
    ColumnInfo c;
    c.name = t + "_id";
    return {c};
  };
  auto indexes = [&](const std::string& t) -> std::vector<IndexInfo> {
    calls.push_back("indexes " + t);
    // Table a loses only its indexes and keeps a_id, while c loses both lists and still stays in
    // the snapshot.
    if (t == "a" || t == "c") throw Error("cannot read indexes");
    IndexInfo i;
    i.name = t + "_ix";
    return {i};
  };
  const auto s = gather_snapshot("db", tables, columns, indexes);
  EXPECT_EQ(s.database, "db");
  EXPECT_EQ(table_names(s), tables);
  EXPECT_EQ(s.tables[0].columns.at(0).name, "b_id");
  EXPECT_EQ(s.tables[0].indexes.at(0).name, "b_ix");
  EXPECT_EQ(s.tables[1].columns.at(0).name, "a_id");
  EXPECT_TRUE(s.tables[1].indexes.empty());
  EXPECT_TRUE(s.tables[2].columns.empty());
  EXPECT_TRUE(s.tables[2].indexes.empty());
  // One table after the other, columns before indexes.
  EXPECT_EQ(calls, (std::vector<std::string>{"columns b", "indexes b", "columns a", "indexes a",
                                             "columns c", "indexes c"}));
}

TEST(MysqlSnapshot, BaseTablesWithColumnsAndIndexes) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  db.sql(
      "CREATE TABLE orders (id INT AUTO_INCREMENT PRIMARY KEY, code VARCHAR(20) NOT NULL, "
      "UNIQUE KEY code_ix (code(8)))");
  // A system-versioned table must count as a base table, and only its declared column body may be
  // listed.
  db.sql("CREATE TABLE notes (body TEXT) WITH SYSTEM VERSIONING");
  db.sql("CREATE VIEW v AS SELECT id FROM orders");
  // A merge table whose part is gone: its columns read, its indexes do not.
  db.sql("CREATE TABLE part (id INT) ENGINE=MyISAM");
  db.sql("CREATE TABLE merged (id INT) ENGINE=MRG_MyISAM UNION=(part)");
  // Dropping the part makes reading merged's indexes fail on a real server, the case the fake
  // readers imitate above.
  db.sql("DROP TABLE part");
  const auto s = get_schema_snapshot(db.profile(), db.name());
  EXPECT_EQ(s.database, db.name());
  std::vector<std::string> names = table_names(s);
  // The order of the MySQL table list is not part of this check.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"merged", "notes", "orders"}));
  for (const auto& t : s.tables) {
    if (t.name == "orders") {
      EXPECT_EQ(t.columns, mysql_list_columns(db.profile(), db.name(), "orders"));
      ASSERT_EQ(t.columns.size(), 2u);
      EXPECT_EQ(t.columns[1].col_type, "varchar(20)");
      EXPECT_FALSE(t.columns[1].nullable);
      ASSERT_EQ(t.indexes.size(), 2u);
      EXPECT_EQ(t.indexes[0].name, "PRIMARY");
      EXPECT_EQ(t.indexes[1].name, "code_ix");
      EXPECT_TRUE(t.indexes[1].unique);
      // code(8) indexes only the first 8 characters, and that prefix length must be carried into
      // the snapshot.
      EXPECT_EQ(t.indexes[1].sub_parts, (std::vector<std::optional<uint32_t>>{8u}));
    } else if (t.name == "merged") {
      ASSERT_EQ(t.columns.size(), 1u);
      EXPECT_TRUE(t.indexes.empty());
    } else {
      EXPECT_EQ(t.columns.size(), 1u);
    }
  }
}

TEST(PgSnapshot, CurrentSchemaTablesByName) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch db;
  db.sql("CREATE TYPE mood AS ENUM ('sad', 'ok')");
  db.sql("CREATE DOMAIN posint AS int CHECK (VALUE > 0)");
  // The columns cover types whose reported form is easy to get wrong: a sized and an unsized
  // numeric, an array, an enum, a domain, a bit string and a fixed-length char.
  db.sql(
      "CREATE TABLE zeta (id serial PRIMARY KEY, amount numeric(10,2) DEFAULT 0, n numeric, "
      "tags text[], m mood, p posint, flags bit(4), code char(3) NOT NULL)");
  db.sql("CREATE TABLE alpha (name varchar(30), b int)");
  db.sql("CREATE INDEX alpha_lower ON alpha (lower(name))");
  db.sql("CREATE UNIQUE INDEX \"Alpha_Two\" ON alpha (b, name)");
  // The key lists b before a, against the column order, so matching key columns by position would
  // go wrong.
  db.sql("CREATE TABLE \"q\"\"t\" (a int, b int, PRIMARY KEY (b, a))");
  db.sql("CREATE TABLE empty_one ()");
  db.sql("CREATE VIEW v AS SELECT 1");
  db.sql("CREATE SCHEMA other");
  // A second zeta with other columns would add to the first one's lists if the schema were not
  // part of the filter.
  db.sql("CREATE TABLE other.zeta (id int PRIMARY KEY, extra int)");
  const Connection& conn = db.profile();
  const auto s = get_schema_snapshot(conn, db.name());
  EXPECT_EQ(table_names(s), (std::vector<std::string>{"alpha", "empty_one", "q\"t", "zeta"}));
  // The whole-schema statements answer what the per-table readers answer.
  const auto per_table = gather_snapshot(
      db.name(), table_names(s),
      [&](const std::string& t) { return pg_list_columns(conn, db.name(), t); },
      [&](const std::string& t) { return pg_list_indexes(conn, db.name(), t); });
  // The batched reader is called directly as well, so it is checked even if get_schema_snapshot
  // takes another route to the same answer.
  EXPECT_EQ(pg_snapshot_batched(conn, db.name(), table_names(s)), per_table);
  EXPECT_EQ(s, per_table);
  const auto& zeta = s.tables[3];
  ASSERT_EQ(zeta.columns.size(), 8u);
  EXPECT_EQ(zeta.columns[1].col_type, "numeric(10,2)");
  // PostgreSQL names an array type by its element type with a leading underscore, so text[] reads
  // as _text.
  EXPECT_EQ(zeta.columns[3].col_type, "_text");
  EXPECT_EQ(zeta.columns[5].domain, "posint");
  EXPECT_TRUE(zeta.columns[0].primary_key);
  EXPECT_FALSE(zeta.columns[1].primary_key);
  ASSERT_EQ(zeta.indexes.size(), 1u);
  EXPECT_EQ(zeta.indexes[0].name, "zeta_pkey");
  const auto& alpha = s.tables[0];
  ASSERT_EQ(alpha.indexes.size(), 2u);
  // Alpha_Two was created after alpha_lower but comes first, since its capital letter sorts before
  // lower case here.
  EXPECT_EQ(alpha.indexes[0].name, "Alpha_Two");
  EXPECT_EQ(alpha.indexes[0].columns, (std::vector<std::string>{"b", "name"}));
  // lower(name) is an expression and not a column, so its place in the list is held by an empty
  // string.
  EXPECT_EQ(alpha.indexes[1].columns, (std::vector<std::string>{""}));
  // A table without columns still has its entry in the snapshot.
  EXPECT_TRUE(s.tables[1].columns.empty());
  EXPECT_TRUE(s.tables[2].columns[0].primary_key && s.tables[2].columns[1].primary_key);
}

TEST(SqliteSnapshot, EveryTableOfTheFile) {
  test::SqliteScratch db;
  db.sql(
      "CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT UNIQUE);"
      "CREATE TABLE a (x);"
      "CREATE VIEW w AS SELECT 1;");
  const auto s = get_schema_snapshot(db.profile(), "whatever");
  EXPECT_EQ(s.database, "whatever");
  // AUTOINCREMENT makes SQLite create sqlite_sequence, which is listed as a table; the view w is
  // not.
  EXPECT_EQ(table_names(s), (std::vector<std::string>{"a", "b", "sqlite_sequence"}));
  EXPECT_EQ(s.tables[1].columns.size(), 2u);
  // The one index comes from UNIQUE on v. An INTEGER PRIMARY KEY is the rowid itself and has no
  // index of its own.
  ASSERT_EQ(s.tables[1].indexes.size(), 1u);
  EXPECT_TRUE(s.tables[1].indexes[0].unique);
}

TEST(Snapshot, EmptyDatabaseAndUnreachableServer) {
  test::SqliteScratch db;
  const auto s = get_schema_snapshot(db.profile(), "main");
  EXPECT_EQ(s.database, "main");
  EXPECT_TRUE(s.tables.empty());

  Connection closed;
  closed.db_type = DbType::postgres;
  closed.host = "127.0.0.1";
  closed.port = 1;
  closed.username = "u";
  std::string list_error;
  try {
    // The plain table listing supplies the expected message, so the test does not depend on the
    // wording of a connection error.
    list_table_names(closed, "d");
  } catch (const Error& e) {
    list_error = e.what();
  }
  // An empty string would mean that the listing did not fail, leaving nothing to compare with.
  ASSERT_FALSE(list_error.empty());
  try {
    get_schema_snapshot(closed, "d");
    FAIL() << "no error";
  } catch (const Error& e) {
    // The error must come through unchanged instead of being turned into an empty snapshot, which
    // is the answer for a database without tables.
    EXPECT_EQ(e.what(), list_error);
  }
}

}  // namespace
}  // namespace quorsql::catalog
