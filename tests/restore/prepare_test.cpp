/*
 * Checks, without a server, how one statement of a script is made ready for a restore. Flags
 * worked out from the database type and the version text steer the normalizer, which rewrites a
 * statement, keeps it or drops it. The prepare step adds to that answer whether a dropped
 * statement must still be reported, and a separate reader takes the created table's name out of a
 * statement so that a matching DROP can be built. The last test holds the short forecast of what
 * is kept against the normalizer itself. The tests share no state and can run in any order.
 */
#include "restore/prepare.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace quorsql::restore {
namespace {

// Old MySQL is a refinement of the MySQL target, not a target of its own, so both flags are set
// together. The fields not set here keep their defaults; the definer rows of the table below
// therefore run with the default of strip_definer_clauses.
StatementPrepFlags mysql(bool old = false) {
  StatementPrepFlags f;
  f.mysql_target = true;
  f.old_mysql_target = old;
  return f;
}
StatementPrepFlags mariadb() {
  StatementPrepFlags f;
  f.mariadb_target = true;
  return f;
}

// Many rewriting rows have a counterpart that looks alike but must come back unchanged, such as an
// option name inside a quoted value. A change to a rule should keep both sides of such a pair.
TEST(NormalizeScriptStatement, CaseTable) {
  struct Case {
    const char* name;
    StatementPrepFlags flags;
    std::string in;
    // No value means the statement is dropped, which is not the same as an empty text. Any other
    // value is compared exactly, blanks included: cutting IF NOT EXISTS out of CREATE INDEX leaves
    // two blanks before the index name, and the row expects both.
    std::optional<std::string> out;
  } cases[] = {
      {"lock dropped", {}, "LOCK TABLES `t` WRITE", std::nullopt},
      {"unlock in lower case dropped", {}, "unlock tables", std::nullopt},
      {"one dash stays", {}, "-", "-"},
      {"definer kept without a MySQL target",
       {},
       "CREATE DEFINER=`root`@`%` VIEW v AS SELECT 1",
       "CREATE DEFINER=`root`@`%` VIEW v AS SELECT 1"},
      {"sequence left out of MySQL", mysql(), "CREATE SEQUENCE s START WITH 1", std::nullopt},
      {"setval left out of MySQL", mysql(), "SELECT SETVAL(`s`, 10, 0)", std::nullopt},
      {"index if not exists", mysql(), "CREATE INDEX IF NOT EXISTS i ON t (a)",
       "CREATE INDEX  i ON t (a)"},
      {"ignored index", mysql(), "CREATE TABLE t (a int, KEY `i` (`a`) IGNORED)",
       "CREATE TABLE t (a int, KEY `i` (`a`))"},
      {"aria options", mysql(),
       "CREATE TABLE t (a int) ENGINE=Aria DEFAULT CHARSET=utf8mb4 PAGE_CHECKSUM=1 TRANSACTIONAL=1",
       "CREATE TABLE t (a int) ENGINE=Aria DEFAULT CHARSET=utf8mb4"},
      {"collation on MySQL 5.7", mysql(true), "CREATE TABLE t (a int) COLLATE=utf8mb4_0900_ai_ci",
       "CREATE TABLE t (a int) COLLATE=utf8mb4_general_ci"},
      {"collation on MySQL 8 stays", mysql(), "CREATE TABLE t (a int) COLLATE=utf8mb4_0900_ai_ci",
       "CREATE TABLE t (a int) COLLATE=utf8mb4_0900_ai_ci"},
      {"utf8mb3 on MariaDB", mariadb(),
       "CREATE TABLE t (a int) DEFAULT CHARSET=utf8mb3 COLLATE=UTF8MB3_BIN",
       "CREATE TABLE t (a int) DEFAULT CHARSET=utf8 COLLATE=utf8_bin"},
      {"encryption on MariaDB", mariadb(), "CREATE TABLE t (a int) ENCRYPTION='N'",
       "CREATE TABLE t (a int)"},
      {"encryption with blanks stays", mariadb(), "CREATE TABLE t (a int) ENCRYPTION = 'N'",
       "CREATE TABLE t (a int) ENCRYPTION = 'N'"},
      {"engine attributes", mariadb(),
       "CREATE TABLE t (a int) ENGINE_ATTRIBUTE='{}' SECONDARY_ENGINE_ATTRIBUTE='x'",
       "CREATE TABLE t (a int)"},
      {"MariaDB keeps the modes it knows", mariadb(),
       "SET sql_mode='NO_AUTO_CREATE_USER,STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO'",
       "SET sql_mode='NO_AUTO_CREATE_USER,STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO'"},
      {"sql_mode words on MySQL", mysql(),
       "/*!40101 SET SQL_MODE='EMPTY_STRING_IS_NULL,TIME_ROUND_FRACTIONAL' */",
       "/*!40101 SET SQL_MODE='' */"},
      {"definer stripped", mysql(),
       "CREATE DEFINER=`root`@`%` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1",
       "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1"},
      {"definer in data stays", mysql(), "INSERT INTO log VALUES ('CREATE DEFINER=x VIEW v')",
       "INSERT INTO log VALUES ('CREATE DEFINER=x VIEW v')"},
      // Row data never changes, whatever words it holds.
      {"data keeps utf8mb3", mariadb(),
       "INSERT INTO t VALUES ('utf8mb3 utf8mb4_0900_ai_ci ENCRYPTION=''N''')",
       "INSERT INTO t VALUES ('utf8mb3 utf8mb4_0900_ai_ci ENCRYPTION=''N''')"},
      {"data keeps ignored", mysql(),
       "INSERT INTO t VALUES ('was ignored', 'PAGE_CHECKSUM=1', \"x IGNORED\")",
       "INSERT INTO t VALUES ('was ignored', 'PAGE_CHECKSUM=1', \"x IGNORED\")"},
      {"names that begin with ignored stay", mysql(),
       "CREATE TABLE t (a int, ignored_count int, KEY ignored_idx (ignored_count) IGNORED)",
       "CREATE TABLE t (a int, ignored_count int, KEY ignored_idx (ignored_count))"},
      {"comment text of a column stays", mysql(),
       "CREATE TABLE t (a int COMMENT 'rows ignored here', KEY k (a) IGNORED)",
       "CREATE TABLE t (a int COMMENT 'rows ignored here', KEY k (a))"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_script_statement(c.in, c.flags), c.out) << c.name;
}

TEST(DetectStatementFlags, VersionTexts) {
  using records::DbType;
  // A version text outweighs the type in the profile: 8.0.36 makes a MariaDB profile a MySQL
  // target, and the next lines show 5.7 counted as old and MARIADB recognised in capitals under a
  // MySQL profile.
  auto f = detect_statement_flags(DbType::mariadb, "8.0.36", true);
  EXPECT_TRUE(f.mysql_target && !f.old_mysql_target && !f.mariadb_target);
  EXPECT_TRUE(detect_statement_flags(DbType::mariadb, "5.7.44-log", true).old_mysql_target);
  EXPECT_TRUE(detect_statement_flags(DbType::mysql, "10.11.6-MARIADB-log", true).mariadb_target);
  // With no version text the profile's type decides.
  EXPECT_TRUE(detect_statement_flags(DbType::mariadb, "", true).mariadb_target);
  // An unknown version is not taken for an old one, and false as the last argument turns the
  // stripping of definers off.
  f = detect_statement_flags(DbType::mysql, "", false);
  EXPECT_TRUE(f.mysql_target && !f.old_mysql_target && !f.strip_definer_clauses);
  f = detect_statement_flags(DbType::postgres, "", true);
  EXPECT_FALSE(f.mysql_target || f.mariadb_target);
  EXPECT_EQ(major_version("+5.7"), 5u);
  // The number is larger than 32 bits can hold; it must give 0, not a wrapped value that could
  // pass for a real version. A minus sign gives 0 too, while a leading plus is accepted.
  EXPECT_EQ(major_version("99999999999.1"), 0u);
  EXPECT_EQ(major_version("-5"), 0u);
}

TEST(CreateTableTarget, NamesAndDrops) {
  using records::DbType;
  constexpr auto kMy = script::ScriptDialect::mysql_family;
  constexpr auto kPg = script::ScriptDialect::postgres;
  EXPECT_EQ(create_table_name("CREATE TABLE IF NOT EXISTS `orders` ("), "orders");
  // The name ends at the parenthesis even with no blank between them.
  EXPECT_EQ(create_table_name("create table t(a int)"), "t");
  EXPECT_EQ(create_table_name("CREATE TABLE"), std::nullopt);
  // Only a statement that itself creates a table has a name to give. The words inside a value or a
  // procedure's body must not count, or the DROP built from them would hit a table the statement
  // never creates.
  EXPECT_EQ(create_table_name("INSERT INTO t VALUES ('CREATE TABLE users (a int)')"), std::nullopt);
  EXPECT_EQ(create_table_name("CREATE PROCEDURE p() BEGIN CREATE TABLE x (a int); END"),
            std::nullopt);
  // TABLE has to match as a whole word, since TABLESPACE begins with the same letters.
  EXPECT_EQ(create_table_name("CREATE TABLESPACE ts ADD DATAFILE 'f'"), std::nullopt);
  EXPECT_EQ(create_table_name("/*!40101 CREATE TABLE `t` (a int) */"), "t");
  // The server goes on with the code right after the version digits.
  EXPECT_EQ(create_table_name("/*!40101CREATE TABLE `t` (a int)*/"), "t");

  // The doubled backtick is read as one, so the stored name is a`b, and the DROP doubles it again.
  // Schema and name are kept apart so that each is quoted on its own.
  auto q = create_table_target("CREATE TABLE `shop`.`a``b` (x int)", kMy);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->schema, "shop");
  EXPECT_EQ(q->name, "a`b");
  EXPECT_EQ(drop_table_statement(DbType::mariadb, *q), "DROP TABLE IF EXISTS `shop`.`a``b`");

  // PostgreSQL folds an unquoted name to lower case, but the DROP quotes its names, and quoted
  // names match by exact case. Orders must therefore be folded to orders while it is read; the
  // quoted name below keeps its capitals.
  auto p = create_table_target("CREATE TABLE public.Orders (id int)", kPg);
  ASSERT_TRUE(p);
  EXPECT_EQ(drop_table_statement(DbType::postgres, *p),
            "DROP TABLE IF EXISTS \"public\".\"orders\"");
  auto quoted = create_table_target("CREATE TABLE \"Mixed\"\"Q\" (id int)", kPg);
  ASSERT_TRUE(quoted);
  EXPECT_EQ(drop_table_statement(DbType::postgres, *quoted), "DROP TABLE IF EXISTS \"Mixed\"\"Q\"");
}

// A statement MySQL has no form of is handed to the run to be reported; a
// client command is not.
TEST(PrepareRunStatement, LeftOutOrSkipped) {
  // The normalizer gives no value for this statement and for LOCK TABLES alike on MySQL; left_out
  // is what tells them apart here. The text stays as written, so the report can show it.
  auto seq = prepare_run_statement({"CREATE SEQUENCE s START WITH 1"}, mysql());
  ASSERT_TRUE(seq);
  EXPECT_TRUE(seq->left_out);
  EXPECT_EQ(seq->text, "CREATE SEQUENCE s START WITH 1");
  // The same statement is an ordinary one on MariaDB, so left_out depends on the target and not on
  // the text alone.
  auto on_mariadb = prepare_run_statement({"CREATE SEQUENCE s START WITH 1"}, mariadb());
  ASSERT_TRUE(on_mariadb);
  EXPECT_FALSE(on_mariadb->left_out);
  EXPECT_FALSE(prepare_run_statement({"LOCK TABLES t WRITE"}, mysql()).has_value());
  auto plain = prepare_run_statement({"SELECT 1"}, mysql());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->left_out);
}

// The splitter's kind decides, not the text: a COPY's data keeps its last
// blanks, a \\connect line goes to the run, a DELIMITER line runs nowhere.
TEST(PrepareRunStatement, GoesByTheStatementsKind) {
  using K = script::StatementKind;
  const struct {
    script::Statement in;
    // No value means nothing is handed to the run.
    std::optional<std::string> text;
  } cases[] = {
      {{"COPY t (a) FROM stdin;\n1\tx  \n\t\n", K::copy_from_stdin},
       "COPY t (a) FROM stdin;\n1\tx  \n\t\n"},
      {{"\\c shop", K::psql_connect}, "\\c shop"},
      {{"DELIMITER ;;", K::delimiter}, std::nullopt},
      {{"source a.sql", K::include}, std::nullopt},
      {{"  SELECT 1 \n", K::sql}, "SELECT 1"},
  };
  for (const auto& c : cases) {
    const auto got = prepare_run_statement(c.in, {});
    // Stopping here on a mismatch is what makes the later reads of got and c.text valid: past the
    // continue, both are known to hold a value.
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.in.text;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text);
    EXPECT_EQ(got->kind, c.in.kind) << c.in.text;
    EXPECT_FALSE(got->left_out) << c.in.text;
  }
}

// statement_fate answers for all targets in one call, and this test requires each answer to match
// what the normalizer does with that target's flags. It checks agreement only, so a change made to
// both alike would pass here and has to be caught by the case table.
TEST(StatementFate, AgreesWithNormalize) {
  // Some entries are nothing but a table option, to compare the two on statements where a cut may
  // leave little or no text.
  const char* statements[] = {"LOCK TABLES t WRITE",   "CREATE SEQUENCE s",      "PAGE_CHECKSUM=1",
                              "ENCRYPTION='Y'",        "CREATE TABLE t (a int)", "SELECT 1",
                              "ENGINE_ATTRIBUTE='x' y"};
  for (const char* st : statements) {
    StatementFate f = statement_fate(st, script::ScriptDialect::mysql_family);
    EXPECT_EQ(f.kept_plain, normalize_script_statement(st, {}).has_value()) << st;
    // One kept_mysql field serves both MySQL flag sets, so the old-version flag may change a
    // statement's text, as with the collation, but never whether it is kept.
    EXPECT_EQ(f.kept_mysql, normalize_script_statement(st, mysql()).has_value()) << st;
    EXPECT_EQ(f.kept_mysql, normalize_script_statement(st, mysql(true)).has_value()) << st;
    EXPECT_EQ(f.kept_mariadb, normalize_script_statement(st, mariadb()).has_value()) << st;
  }
}

}  // namespace
}  // namespace quorsql::restore
