// The CREATE TABLE texts of each engine, from one set of column definitions.
#include "engines/create_table_sql.hpp"

#include <gtest/gtest.h>

namespace quorsql::engines {
namespace {

using records::DbType;

// An unset nullable leaves the matter unstated: note and v below get neither NULL nor NOT NULL.
// The caller sets key, unique, counter and default on the returned value.
ColumnDefinition column(std::string name, std::string type, std::optional<bool> nullable) {
  ColumnDefinition c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.nullable = nullable;
  return c;
}

TEST(CreateTableSql, WhereEachPieceStandsOnEachEngine) {
  TableDefinition t;
  t.name = "t";
  // The name holds a quoting character of each engine. The one that closes that engine's own
  // quotes is doubled, the others stay single: the backtick on MariaDB, the double quote on
  // PostgreSQL and SQLite, the closing bracket on SQL Server.
  ColumnDefinition id = column("i\"d`]", "BIGINT", false);
  // The counter changes both wording and place: BIGSERIAL replaces BIGINT on PostgreSQL,
  // IDENTITY(1,1) follows the type on SQL Server, and SQLite needs PRIMARY KEY inline in front of
  // AUTOINCREMENT.
  id.primary_key = id.counter = true;
  // An explicit true is written as NULL on MariaDB and SQL Server and left out on PostgreSQL and
  // SQLite.
  ColumnDefinition code = column("code", "VARCHAR(5)", true);
  code.unique = true;
  code.default_sql = "'x'";
  ColumnDefinition note = column("note", "TEXT", std::nullopt);
  note.tail = "CHECK (note <> '')";
  t.columns = {id, code, note};
  t.constraints = {"CONSTRAINT k CHECK (1 = 1)"};
  // Engine and charset are set for every case, yet only the MariaDB text carries them.
  t.engine = "InnoDB";
  t.charset = "utf8mb4";
  const std::vector<std::pair<DbType, std::string>> cases = {
      {DbType::mariadb,
       "CREATE TABLE t (`i\"d``]` BIGINT NOT NULL AUTO_INCREMENT, `code` VARCHAR(5) NULL DEFAULT "
       "'x', `note` TEXT CHECK (note <> ''), PRIMARY KEY (`i\"d``]`), UNIQUE KEY (`code`), "
       "CONSTRAINT k CHECK (1 = 1)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"},
      {DbType::postgres,
       "CREATE TABLE t (\"i\"\"d`]\" BIGSERIAL NOT NULL, \"code\" VARCHAR(5) DEFAULT 'x', \"note\" "
       "TEXT CHECK (note <> ''), PRIMARY KEY (\"i\"\"d`]\"), UNIQUE (\"code\"), CONSTRAINT k CHECK "
       "(1 = 1))"},
      {DbType::sqlite,
       "CREATE TABLE t (\"i\"\"d`]\" BIGINT PRIMARY KEY AUTOINCREMENT NOT NULL, \"code\" "
       "VARCHAR(5) UNIQUE DEFAULT 'x', \"note\" TEXT CHECK (note <> ''), CONSTRAINT k CHECK (1 = "
       "1))"},
      {DbType::mssql,
       "CREATE TABLE t ([i\"d`]]] BIGINT IDENTITY(1,1) NOT NULL, [code] VARCHAR(5) NULL DEFAULT "
       "'x', [note] TEXT CHECK (note <> ''), PRIMARY KEY ([i\"d`]]]), UNIQUE ([code]), CONSTRAINT "
       "k CHECK (1 = 1))"}};
  for (const auto& [engine, sql] : cases) EXPECT_EQ(create_table_sql(engine, t), sql) << sql;
}

TEST(CreateTableSql, SeveralKeyColumnsLayoutAndAbsentOptions) {
  TableDefinition t;
  // The table name goes into the text as given, so the caller quotes it: the MySQL text keeps
  // these double quotes while its columns get backticks.
  t.name = "\"s\".\"t\"";
  t.if_not_exists = true;
  t.indented = true;
  ColumnDefinition a = column("a", "INTEGER", false), b = column("b", "TEXT", false);
  // With two key columns SQLite's key must move to a line of its own, because an inline PRIMARY
  // KEY covers a single column.
  a.primary_key = b.primary_key = true;
  t.columns = {a, b};
  EXPECT_EQ(create_table_sql(DbType::sqlite, t),
            "CREATE TABLE IF NOT EXISTS \"s\".\"t\" (\n  \"a\" INTEGER NOT NULL,\n  \"b\" TEXT NOT "
            "NULL,\n  PRIMARY KEY (\"a\", \"b\")\n)");
  t.charset = "latin1";
  t.indented = false;
  t.if_not_exists = false;
  EXPECT_EQ(create_table_sql(DbType::mysql, t),
            "CREATE TABLE \"s\".\"t\" (`a` INTEGER NOT NULL, `b` TEXT NOT NULL, PRIMARY KEY (`a`, "
            "`b`)) DEFAULT CHARSET=latin1");
}

TEST(CreateTableSql, CounterRightAfterTheTypeWhereTheTableAsksForIt) {
  TableDefinition t;
  t.name = "t";
  ColumnDefinition id = column("id", "INT", false);
  id.counter = true;
  // Default and collation are set so that the counter's place shows: after DEFAULT 5 normally,
  // between INT and COLLATE with counter_after_type.
  id.default_sql = "5";
  id.collation = "utf8mb4_bin";
  t.columns = {id};
  EXPECT_EQ(create_table_sql(DbType::mysql, t),
            "CREATE TABLE t (`id` INT COLLATE utf8mb4_bin NOT NULL DEFAULT 5 AUTO_INCREMENT)");
  t.counter_after_type = true;
  EXPECT_EQ(create_table_sql(DbType::mysql, t),
            "CREATE TABLE t (`id` INT AUTO_INCREMENT COLLATE utf8mb4_bin NOT NULL DEFAULT 5)");
}

TEST(CreateTableSql, SqliteKeyLineApartUnlessTheKeyCounts) {
  TableDefinition t;
  t.name = "t";
  t.key_line_apart = true;
  ColumnDefinition id = column("id", "INTEGER", false);
  id.primary_key = true;
  t.columns = {id, column("v", "TEXT", std::nullopt)};
  EXPECT_EQ(create_table_sql(DbType::sqlite, t),
            "CREATE TABLE t (\"id\" INTEGER NOT NULL, \"v\" TEXT, PRIMARY KEY (\"id\"))");
  // AUTOINCREMENT is only valid on the key column's own line.
  t.columns[0].counter = true;
  // key_line_apart is still set here, so the counter overrides it.
  EXPECT_EQ(create_table_sql(DbType::sqlite, t),
            "CREATE TABLE t (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \"v\" TEXT)");
}

}  // namespace
}  // namespace quorsql::engines
