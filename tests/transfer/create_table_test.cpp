// CREATE TABLE texts of the copy per destination family.
#include "transfer/create_table.hpp"

#include <gtest/gtest.h>

namespace quorsql::transfer {
namespace {

using records::ColumnInfo;
using records::DbType;

// Compares the CREATE TABLE texts built for MySQL, MariaDB, PostgreSQL, SQLite and SQL Server
// destinations with fixed strings, and checks how column types are adapted between servers of the
// MySQL family. The tests describe source columns through one helper and pass them to
// transfer_create_table_sql with the destination type before the source type. Most expectations
// hold the whole statement, so blanks, line breaks and quoting count as much as the keywords.
// Three flags steer the text: the first puts a DROP in front, the second lets a counter through,
// and the third is set where a DEFAULT is expected.
ColumnInfo col(std::string name, std::string type, bool nullable, bool key = false, bool ai = false,
               std::optional<std::string> def = std::nullopt) {
  ColumnInfo c;
  c.name = std::move(name);
  c.col_type = std::move(type);
  c.nullable = nullable;
  c.primary_key = key;
  c.auto_increment = ai;
  c.default_value = std::move(def);
  return c;
}

// The column set shared by several tests: a counting integer key that is not nullable, and a
// nullable text column without a default. A change here alters the expected text of each test that
// uses it.
const std::vector<ColumnInfo> kIdName = {col("id", "int(11)", false, true, true),
                                         col("name", "varchar(50)", true)};

TEST(TransferCreateTable, MysqlToMysql) {
  // Empty table options fall back to InnoDB and utf8mb4, and no COLLATE is written.
  EXPECT_EQ(transfer_create_table_sql("t", kIdName, DbType::mysql, DbType::mysql,
                                      {false, true, false}, {}),
            "CREATE TABLE `t` (\n"
            "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
            "  `name` varchar(50) NULL,\n"
            "  PRIMARY KEY (`id`)\n"
            ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  // With the second flag off, id loses AUTO_INCREMENT although the column still counts at the
  // source. The given engine, charset and collation now replace the fallbacks.
  EXPECT_EQ(
      transfer_create_table_sql("t", kIdName, DbType::mariadb, DbType::mysql, {false, false, false},
                                {"MyISAM", "latin1", "latin1_swedish_ci"}),
      "CREATE TABLE `t` (\n"
      "  `id` int(11) NOT NULL,\n"
      "  `name` varchar(50) NULL,\n"
      "  PRIMARY KEY (`id`)\n"
      ") ENGINE=MyISAM DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci");
}

TEST(TransferCreateTable, OptionTextsThatAreNoNamesStayOut) {
  // Option texts stand unquoted in the statement, so only plain names may get in. The engine text
  // holds a semicolon and blanks and gives way to InnoDB; the collation text holds a blank and
  // quotes, and its COLLATE part is dropped altogether.
  const std::string sql =
      transfer_create_table_sql("t", kIdName, DbType::mysql, DbType::mysql, {},
                                {"InnoDB; DROP TABLE x", "utf8mb4", "utf8mb4_bin COMMENT 'x'"});
  EXPECT_TRUE(sql.ends_with(") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4")) << sql;
}

TEST(TransferCreateTable, NamesKeepTheirQuoteCharacters) {
  const std::vector<ColumnInfo> cols = {col("a`b", "int", true)};
  // A backquote inside a name is doubled, so x`y becomes `x``y`. The DROP and the CREATE come back
  // as one string, parted by a semicolon and a line break.
  EXPECT_EQ(
      transfer_create_table_sql("x`y", cols, DbType::mysql, DbType::mysql, {true, false, false},
                                {}),
      "DROP TABLE IF EXISTS `x``y`;\nCREATE TABLE `x``y` (\n  `a``b` int NULL\n) ENGINE=InnoDB "
      "DEFAULT CHARSET=utf8mb4");
  // The OBJECT_ID argument is escaped twice: a]b'c first becomes [a]]b'c] as an identifier, then
  // its single quote is doubled because the identifier sits inside an N'...' string. The DROP and
  // CREATE names need the first step only.
  EXPECT_EQ(transfer_create_table_sql("a]b'c", {col("k", "int", false, true)}, DbType::mssql,
                                      DbType::mysql, {true, false, false}, {}),
            "IF OBJECT_ID(N'[a]]b''c]', N'U') IS NOT NULL DROP TABLE [a]]b'c];\n"
            "CREATE TABLE [a]]b'c] (\n  [k] INT NOT NULL,\n  PRIMARY KEY ([k])\n)");
  // PostgreSQL doubles the double quote, and a nullable column gets no NULL word there, unlike on
  // MySQL.
  EXPECT_EQ(transfer_create_table_sql("p\"q", {col("c", "int", true)}, DbType::postgres,
                                      DbType::mysql, {true, false, false}, {}),
            "DROP TABLE IF EXISTS \"p\"\"q\";\nCREATE TABLE \"p\"\"q\" (\n  \"c\" INTEGER\n)");
}

TEST(TransferCreateTable, SqliteKeyInlineOnlyForOneKeyColumn) {
  // A single key column carries PRIMARY KEY on its own line, so no separate key clause follows.
  // SQLite makes a column its rowid only when the type is exactly INTEGER, which is why int(11) is
  // not kept.
  EXPECT_EQ(transfer_create_table_sql("t", kIdName, DbType::sqlite, DbType::mysql, {}, {}),
            "CREATE TABLE \"t\" (\n  \"id\" INTEGER PRIMARY KEY NOT NULL,\n  \"name\" TEXT\n)");
  // SQLite accepts only one inline PRIMARY KEY per table, so two key columns move to a clause at
  // the end, in column order. Neither can be the rowid then, and both get INT4.
  const std::vector<ColumnInfo> two = {col("a", "int", false, true), col("b", "int", false, true)};
  EXPECT_EQ(transfer_create_table_sql("t", two, DbType::sqlite, DbType::mysql, {}, {}),
            "CREATE TABLE \"t\" (\n  \"a\" INT4 NOT NULL,\n  \"b\" INT4 NOT NULL,\n"
            "  PRIMARY KEY (\"a\", \"b\")\n)");
  const std::vector<ColumnInfo> keyless = {col("a", "int", true)};
  // Without a key column the clause must vanish entirely, as an empty PRIMARY KEY () would be a
  // syntax error.
  for (DbType d : {DbType::mysql, DbType::postgres, DbType::sqlite, DbType::mssql})
    EXPECT_EQ(transfer_create_table_sql("t", keyless, d, DbType::mysql, {}, {}).find("PRIMARY KEY"),
              std::string::npos);
}

// Only a key that counts becomes SQLite's rowid (INTEGER PRIMARY KEY, with
// AUTOINCREMENT when another engine's counter is copied); another integer
// key keeps its width out of it, so a copy back finds no counter and the
// same type.
TEST(TransferCreateTable, SqliteRowidOnlyForAKeyThatCounts) {
  struct Case {
    DbType source;
    const char* type;
    bool counts;
    CreateTableFlags flags;
    const char* line;
  };
  // Only the counter flag is on. The rows with {} show the same key when counters are not copied:
  // a counting integer stays INTEGER PRIMARY KEY but has no AUTOINCREMENT.
  const CreateTableFlags counting{false, true, false};
  // Two conditions decide the line. The column must count to become INTEGER at all: a counting
  // smallint does, while one that does not count becomes INT2. AUTOINCREMENT also needs the flag
  // and a source other than SQLite.
  const Case cases[] = {
      {DbType::postgres, "integer", true, counting, "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT"},
      {DbType::postgres, "integer", true, {}, "\"id\" INTEGER PRIMARY KEY NOT NULL"},
      {DbType::postgres, "smallint", true, counting, "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT"},
      {DbType::postgres, "integer", false, counting, "\"id\" INT4 PRIMARY KEY NOT NULL"},
      {DbType::postgres, "smallint", false, {}, "\"id\" INT2 PRIMARY KEY NOT NULL"},
      {DbType::postgres, "bigint", false, {}, "\"id\" INT8 PRIMARY KEY NOT NULL"},
      {DbType::mysql, "bigint(20) unsigned", true, counting,
       "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT"},
      // Between SQLite files the key stays as it was.
      {DbType::sqlite, "INTEGER", true, counting, "\"id\" INTEGER PRIMARY KEY NOT NULL"},
  };
  for (const auto& c : cases) {
    const std::vector<ColumnInfo> columns = {col("id", c.type, false, true, c.counts)};
    const auto sql = transfer_create_table_sql("t", columns, DbType::sqlite, c.source, c.flags, {});
    // Only the key's line is searched for; the failure message prints the type, the counter
    // setting and the full statement, as several rows share a type.
    EXPECT_NE(sql.find(c.line), std::string::npos) << c.type << " " << c.counts << "\n" << sql;
  }
}

TEST(TransferCreateTable, DomainsDefaultsAndAutoIncrement) {
  ColumnInfo zip = col("zip", "text", false);
  // The domain name replaces the type only when both sides are PostgreSQL, quoted like any other
  // identifier. From a MySQL source the same column falls back to TEXT.
  zip.domain = "us\"postal";
  EXPECT_EQ(transfer_create_table_sql("a", {zip}, DbType::postgres, DbType::postgres, {}, {}),
            "CREATE TABLE \"a\" (\n  \"zip\" \"us\"\"postal\" NOT NULL\n)");
  EXPECT_EQ(transfer_create_table_sql("a", {zip}, DbType::postgres, DbType::mysql, {}, {}),
            "CREATE TABLE \"a\" (\n  \"zip\" TEXT NOT NULL\n)");
  // The default text is read by the rules of the source. From MySQL the bare word on is string
  // content and gets quotes; from SQL Server it already counts as an expression and is passed on
  // as it stands.
  const std::vector<ColumnInfo> with_default = {col("s", "varchar(10)", true, false, false, "on")};
  EXPECT_EQ(transfer_create_table_sql("t", with_default, DbType::mysql, DbType::mysql,
                                      {false, true, true}, {}),
            "CREATE TABLE `t` (\n  `s` varchar(10) NULL DEFAULT 'on'\n) ENGINE=InnoDB DEFAULT "
            "CHARSET=utf8mb4");
  EXPECT_EQ(transfer_create_table_sql("t", with_default, DbType::mssql, DbType::mssql,
                                      {false, true, true}, {}),
            "CREATE TABLE [t] (\n  [s] varchar(10) NULL DEFAULT on\n)");
  // PostgreSQL and SQL Server lines never carry an auto-increment attribute.
  for (DbType d : {DbType::postgres, DbType::mssql})
    EXPECT_EQ(transfer_create_table_sql("t", kIdName, d, DbType::mysql, {false, true, false}, {})
                  .find("AUTO"),
              std::string::npos);
}

TEST(AdaptColumnsForTarget, OnlyBetweenMysqlFamilyServers) {
  const std::vector<ColumnInfo> cols = {col("u", "uuid", true), col("j", "json", true)};
  // MySQL has no uuid type, so a MariaDB uuid column becomes CHAR(36), room for the usual text
  // form with its hyphens. The json column needs no change.
  const auto old_mysql =
      adapt_columns_for_target(cols, DbType::mariadb, DbType::mysql, 80000, false);
  EXPECT_EQ(old_mysql[0].col_type, "CHAR(36)");
  EXPECT_EQ(old_mysql[1].col_type, "json");
  // For a PostgreSQL destination the columns must come back equal in every compared field, since
  // this step adapts types within the MySQL family only. The MariaDB destination in the next check
  // can hold uuid itself.
  EXPECT_EQ(adapt_columns_for_target(cols, DbType::mariadb, DbType::postgres, 0, false), cols);
  EXPECT_EQ(adapt_columns_for_target(cols, DbType::mariadb, DbType::mariadb, 101100, true), cols);
}

}  // namespace
}  // namespace quorsql::transfer
