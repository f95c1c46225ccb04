/*
 * Checks the listing of stored routines and of trigger names on MySQL, PostgreSQL and SQLite. The
 * server tests create objects in a scratch database and also in a second database or schema, whose
 * objects must not appear. Expected lists are written in the order the reader must return, except
 * for MySQL triggers, which are sorted first.
 */
#include "catalog/routines.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Routines = std::vector<FunctionInfo>;
using Names = std::vector<std::string>;

TEST(MysqlRoutines, FunctionsBeforeProceduresOfThisDatabaseOnly) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  MysqlScratch other;
  // Creation order and plain name order both differ from the expected result: a_proc is made first
  // and sorts first by name, yet must come after both functions.
  db.sql("CREATE PROCEDURE a_proc() SELECT 1");
  db.sql("CREATE FUNCTION z_fn() RETURNS INT DETERMINISTIC RETURN 1");
  db.sql("CREATE FUNCTION b_fn() RETURNS INT DETERMINISTIC RETURN 2");
  other.sql("CREATE FUNCTION elsewhere() RETURNS INT DETERMINISTIC RETURN 3");
  EXPECT_EQ(list_functions(db.profile(), db.name()),
            (Routines{{"b_fn", "FUNCTION"}, {"z_fn", "FUNCTION"}, {"a_proc", "PROCEDURE"}}));
}

// The database name is a bound value: quotes and backslashes in it reach
// the catalog as they stand.
TEST(MysqlRoutines, DatabaseNameWithQuoteAndBackslash) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  // The literal adds one quote and one backslash to the name. Between backticks both are ordinary
  // characters, so the statements below need no further escaping.
  const std::string odd = db.name() + "_q'b\\";
  db.sql("CREATE DATABASE `" + odd + "`");
  db.sql("CREATE FUNCTION `" + odd + "`.f() RETURNS INT DETERMINISTIC RETURN 1");
  Connection conn = db.profile();
  conn.database = odd;
  const auto got = list_functions(conn, odd);
  // The pool opened for the odd database is closed before that database is dropped.
  connections::close_pools(conn, odd);
  db.sql("DROP DATABASE `" + odd + "`");
  EXPECT_EQ(got, (Routines{{"f", "FUNCTION"}}));
}

TEST(MysqlTriggerNames, NamesOfTheDatabase) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE t (id INT)");
  db.sql("CREATE TRIGGER `tr 1` BEFORE INSERT ON t FOR EACH ROW SET NEW.id = NEW.id");
  db.sql("CREATE TRIGGER tr2 AFTER DELETE ON t FOR EACH ROW SET @x = 1");
  MysqlScratch other;
  other.sql("CREATE TABLE o (id INT)");
  other.sql("CREATE TRIGGER elsewhere BEFORE INSERT ON o FOR EACH ROW SET @x = 1");
  // A pooled session that the user's own USE moved elsewhere.
  {
    // The lease ends with the block, so the pool can hand the same session, now standing in the
    // other database, to list_triggers. The answer must therefore follow the name passed in and
    // not the session's current database.
    auto lease = connections::get_mysql_pool(db.profile(), db.name())->acquire();
    lease->execute("USE `" + other.name() + "`");
  }
  auto got = list_triggers(db.profile(), db.name());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Names{"tr 1", "tr2"}));

  // A database without triggers gives an empty list, not an error.
  MysqlScratch empty;
  EXPECT_TRUE(list_triggers(empty.profile(), empty.name()).empty());
}

TEST(PgRoutines, CurrentSchemaFunctionsAndProcedures) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE FUNCTION f_two() RETURNS int LANGUAGE sql AS 'SELECT 2'");
  db.sql("CREATE FUNCTION f_one() RETURNS int LANGUAGE sql AS 'SELECT 1'");
  db.sql("CREATE PROCEDURE p_one() LANGUAGE sql AS 'SELECT 1'");
  // An aggregate has no routine_type; it is answered as a function, last.
  db.sql("CREATE AGGREGATE a_sum(int) (SFUNC = int4pl, STYPE = int)");
  db.sql("CREATE SCHEMA other");
  // This function lies outside the current schema and must not be listed.
  db.sql("CREATE FUNCTION other.hidden() RETURNS int LANGUAGE sql AS 'SELECT 3'");
  EXPECT_EQ(list_functions(db.profile(), db.name()), (Routines{{"f_one", "FUNCTION"},
                                                               {"f_two", "FUNCTION"},
                                                               {"p_one", "PROCEDURE"},
                                                               {"a_sum", "FUNCTION"}}));
}

TEST(PgTriggerNames, OneNamePerEventOfTheCurrentSchema) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE t (id int)");
  db.sql("CREATE SCHEMA other");
  db.sql("CREATE TABLE other.t (id int)");
  db.sql("CREATE FUNCTION trg() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NEW; END'");
  // PostgreSQL's information schema has one trigger row per event, so INSERT OR UPDATE makes
  // b_both appear twice in the expected names.
  db.sql("CREATE TRIGGER b_both BEFORE INSERT OR UPDATE ON t FOR EACH ROW EXECUTE FUNCTION trg()");
  db.sql("CREATE TRIGGER a_del AFTER DELETE ON t FOR EACH ROW EXECUTE FUNCTION trg()");
  // The trigger sits on a table of the same name in another schema, so filtering by table name
  // alone would let it through.
  db.sql("CREATE TRIGGER z_other BEFORE INSERT ON other.t FOR EACH ROW EXECUTE FUNCTION trg()");
  EXPECT_EQ(list_triggers(db.profile(), db.name()), (Names{"a_del", "b_both", "b_both"}));
}

TEST(SqliteRoutines, NoRoutinesAndTriggersByName) {
  Connection missing;
  missing.db_type = DbType::sqlite;
  // The folder does not exist, so any attempt to open the file fails. Listing functions must still
  // answer with an empty list, while listing triggers has to read the file and throws.
  missing.host = "/no/such/folder/none.db";
  EXPECT_TRUE(list_functions(missing, "main").empty());
  EXPECT_THROW(list_triggers(missing, "main"), Error);

  SqliteScratch db;
  db.sql("CREATE TABLE t (x)");
  EXPECT_TRUE(list_triggers(db.profile(), "main").empty());
  db.sql(
      "CREATE TRIGGER \"z\"\"q\" AFTER INSERT ON t BEGIN SELECT 1; END;"
      "CREATE TRIGGER a BEFORE DELETE ON t BEGIN SELECT 1; END;");
  // The doubled quote in the SQL stands for one, and the name is returned unquoted as z"q. The
  // database argument has no effect on the result.
  EXPECT_EQ(list_triggers(db.profile(), "ignored"), (Names{"a", "z\"q"}));
}

}  // namespace
}  // namespace quorsql::catalog
