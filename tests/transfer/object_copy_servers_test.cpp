// The view and routine copy on the real servers: views in dependency order
// whatever order they are chosen in, DEFINER and database qualifiers moved
// to the destination, routines with compound bodies, PostgreSQL routines of
// the current schema only, a failing view that stops the run (or not), and
// the trigger function that a copied PostgreSQL trigger needs.
#include <gtest/gtest.h>

#include "catalog/sources.hpp"
#include "support/scratch_db.hpp"
#include "transfer/object_copy.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using V = std::vector<std::string>;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

using testing::Events;

// Folds each report into one string, its name plus " !" when it carries an error, so a single
// comparison checks which objects were reported, in what order and which failed. A failed view b
// becomes "b !".
V keys(const std::vector<TransferTableReport>& reports) {
  V out;
  for (const auto& r : reports) out.push_back(r.table + (r.error ? " !" : ""));
  return out;
}

// Cells come back as optional strings, so numbers are compared as text: a count of one is "1".
Rows my_rows(const MysqlScratch& db, const std::string& sql) {
  return catalog::mysql_rows(db.profile(), db.name(), sql).rows;
}
Rows pg_rows(const PgScratch& db, const std::string& sql) {
  return catalog::pg_rows(db.profile(), db.name(), sql).rows;
}

// Without an argument a run stops at its first failure. Passing true makes it go on and report
// every object.
ObjectCopyOptions options(bool go_on = false) {
  ObjectCopyOptions o;
  o.drop_if_exists = true;
  o.continue_on_error = go_on;
  return o;
}

TEST(ViewsAndRoutinesServers, MariadbViewsInDependencyOrderAndRoutines) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  MysqlScratch dst;
  // The call under test takes only views and routines, so the table they read has to exist on both
  // sides beforehand.
  for (auto* db : {&src, &dst}) db->sql("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  src.sql("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  // One row here against two in the source: a count through the copied view tells which database
  // it really reads.
  dst.sql("INSERT INTO t VALUES (7, 'x;y')");
  src.sql("CREATE VIEW `base v` AS SELECT id, v FROM `" + src.name() + "`.t WHERE id > 0");
  src.sql("CREATE VIEW `top``v` AS SELECT COUNT(*) AS n FROM `base v`");
  // Semicolons stand in the name, in a string literal and between the statements of the body, so
  // splitting the text at ";" anywhere would break the statement.
  src.sql(
      "CREATE PROCEDURE `p;1`(IN x INT) BEGIN\n"
      "  INSERT INTO t VALUES (x, CASE WHEN x > 0 THEN 'pos;' ELSE 'neg' END);\nEND");
  src.sql("CREATE FUNCTION f1(x INT) RETURNS INT DETERMINISTIC RETURN x * 2");

  Events ev;
  // The dependent view is chosen first; it still comes after its base.
  const auto out = copy_views_and_routines(
      ev.sink(), src.profile(), src.name(), {"top`v", "base v"},
      {{"p;1", "PROCEDURE"}, {"f1", "FUNCTION"}}, dst.profile(), dst.name(), options());
  // Views are reported before routines, and a routine's entry adds its kind in lower case.
  EXPECT_EQ(keys(out), (V{"base v", "top`v", "p;1 (procedure)", "f1 (function)"}));
  // The streamed text is evaluated only when the check fails, so reading the error there never
  // touches an empty optional.
  for (const auto& r : out) EXPECT_FALSE(r.error) << r.table << ": " << *r.error;
  EXPECT_EQ(ev.codes("base v"),
            (V{"schema/fetchingViewDdl", "schema/creatingView", "done/viewCreated"}));
  EXPECT_EQ(ev.codes("p;1 (procedure)"),
            (V{"schema/fetchingRoutineDdl", "schema/creatingRoutine", "done/routineCreated"}));
  // The qualifier points at the destination's database, and the view reads its rows.
  EXPECT_EQ(my_rows(dst, "SELECT n FROM `top``v`"), (Rows{{"1"}}));  // dst's own row
  // The second column of SHOW CREATE VIEW holds the definition, hence index 1.
  const auto created = my_rows(dst, "SHOW CREATE VIEW `base v`");
  EXPECT_EQ(created[0][1]->find(src.name()), std::string::npos) << *created[0][1];
  // 3 is above 0, so the CASE stores 'pos;' with its semicolon intact, and the copied function
  // turns 21 into 42.
  dst.sql("CALL `p;1`(3)");
  EXPECT_EQ(my_rows(dst, "SELECT v, f1(21) FROM t WHERE id = 3"), (Rows{{"pos;", "42"}}));
}

// A table named like its database: in a body, src.name is that table's
// column, so the copy keeps it and says so, while the trigger's head and
// src.t follow the destination; both work there.
TEST(ViewsAndRoutinesServers, MariadbTableNamedLikeItsDatabase) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src, dst;
  // S is the bare name used as a qualifier, T the same name in backticks, used where the table is
  // meant.
  const std::string S = src.name(), T = "`" + S + "`";
  src.sql("CREATE TABLE t (id INT)");
  src.sql("INSERT INTO t VALUES (1), (2)");
  src.sql("CREATE TABLE " + T + " (name VARCHAR(10), n INT)");
  // The new row's n is the number of rows already in this table with the same name, plus the
  // number of rows in t. S thus stands for a table in one place and for a database in the other.
  src.sql("CREATE TRIGGER " + S + ".tr BEFORE INSERT ON " + S + "." + T +
          " FOR EACH ROW SET NEW.n = (SELECT COUNT(*) FROM " + S + " WHERE " + S +
          ".name = NEW.name) + (SELECT COUNT(*) FROM " + S + ".t)");
  src.sql("CREATE PROCEDURE p() SELECT " + S + ".name, (SELECT COUNT(*) FROM " + S + ".t) FROM " +
          S);
  Events ev;
  // The table named like the database comes second, so its report and the trigger's warning are
  // found at index 1.
  const auto tables = transfer_tables(src.profile(), S, {"t", S}, dst.profile(), dst.name(),
                                      testing::full_copy(100), ev.sink());
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_FALSE(tables[1].error) << *tables[1].error;
  // Trigger and procedure give the same warning text. The trigger's, listed under its table, is
  // preceded by the trigger's name.
  const std::string kept = "The definition was kept as written: " + S + ".name may name the table";
  ASSERT_EQ(tables[1].warnings.size(), 1u);
  EXPECT_NE(tables[1].warnings[0].find("tr: " + kept), std::string::npos) << tables[1].warnings[0];
  const auto routines = copy_views_and_routines(
      ev.sink(), src.profile(), S, {}, {{"p", "PROCEDURE"}}, dst.profile(), dst.name(), options());
  ASSERT_EQ(routines.size(), 1u);
  EXPECT_FALSE(routines[0].error) << *routines[0].error;
  ASSERT_EQ(routines[0].warnings.size(), 1u);
  EXPECT_NE(routines[0].warnings[0].find(kept), std::string::npos) << routines[0].warnings[0];
  // The two copied rows and this one make three in the destination's t, while the source keeps
  // two. If the trigger still counted the source's table, n would be 2.
  dst.sql("INSERT INTO t VALUES (3)");
  dst.sql("INSERT INTO " + T + " (name) VALUES ('a')");
  // No row named 'a' existed before the insert, so n is 0 + 3.
  EXPECT_EQ(my_rows(dst, "SELECT name, n FROM " + T), (Rows{{"a", "3"}}));
  EXPECT_EQ(my_rows(dst, "CALL p()"), (Rows{{"a", "3"}}));
  // The insert fired and landed in the destination only; the source's table is still empty.
  EXPECT_EQ(my_rows(src, "SELECT COUNT(*) FROM " + T), (Rows{{"0"}}));
}

TEST(ViewsAndRoutinesServers, FailingViewStopsTheRunOrNot) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch src;
  src.sql("CREATE TABLE t (id INT)");
  // This table is never made on the destination, which is what makes view b fail there while a and
  // c can succeed.
  src.sql("CREATE TABLE only_here (id INT)");
  src.sql("CREATE VIEW a AS SELECT id FROM t");
  src.sql("CREATE VIEW b AS SELECT id FROM only_here");
  src.sql("CREATE VIEW c AS SELECT 1 AS one");
  src.sql("CREATE FUNCTION f1() RETURNS INT RETURN 1");
  for (const bool go_on : {false, true}) {
    SCOPED_TRACE(go_on ? "continue" : "stop");
    // A fresh destination for each mode, so the second run cannot find views left by the first.
    PgScratch dst;
    dst.sql("CREATE TABLE t (id int)");
    Events ev;
    const auto out = copy_views_and_routines(ev.sink(), src.profile(), src.name(), {"a", "b", "c"},
                                             {{"f1", "FUNCTION"}, {"nope", "FUNCTION"}},
                                             dst.profile(), dst.name(), options(go_on));
    // When stopping, b is the last report, and c and the routines get none. When going on, c is
    // still created, f1 fails because its MySQL text is not valid PostgreSQL, and nope fails
    // because the source has no such function.
    EXPECT_EQ(keys(out), go_on ? V({"a", "b !", "c", "f1 (function) !", "nope (function) !"})
                               : V({"a", "b !"}));
    // The server's own words reach the report and the event.
    ASSERT_TRUE(out[1].error);
    EXPECT_NE(out[1].error->find("only_here"), std::string::npos) << *out[1].error;
    EXPECT_EQ(ev.codes("b").back(), "error/error");
    // The run ends on a failure in both modes, so its last event must carry a text either way.
    EXPECT_EQ(ev.all.back().message.empty(), false);
    // A view created before the failure stays; nothing is rolled back. It counts 0 because t is
    // empty here.
    EXPECT_EQ(pg_rows(dst, "SELECT count(*) FROM a"), (Rows{{"0"}}));
    if (go_on) {
      // Index 4 exists only when the run goes on, so this check must stay inside the branch.
      EXPECT_NE(out[4].error->find("nope does not exist"), std::string::npos) << *out[4].error;
      EXPECT_EQ(pg_rows(dst, "SELECT one FROM c"), (Rows{{"1"}}));
    }
  }
}

TEST(ViewsAndRoutinesServers, PostgresRoutinesComeFromTheCurrentSchema) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  PgScratch dst;
  src.sql("CREATE SCHEMA other");
  // The same name and argument in another schema, but adding 100: had this one been copied, f(1)
  // would give 101 instead of 2.
  src.sql("CREATE FUNCTION other.f(a int) RETURNS int LANGUAGE sql AS 'SELECT a + 100'");
  src.sql("CREATE FUNCTION public.f(a int) RETURNS int LANGUAGE sql AS 'SELECT a + 1'");
  // A second overload of f. Choosing "f" once brings both, under a single report.
  src.sql("CREATE FUNCTION public.f(a text) RETURNS text LANGUAGE sql AS $$SELECT a || ';'$$");
  src.sql("CREATE PROCEDURE public.p(INOUT n int) LANGUAGE plpgsql AS $$ BEGIN n := n * 3; END $$");
  src.sql("CREATE TABLE t (id int)");
  src.sql("CREATE VIEW \"v\"\"q\" AS SELECT id, f(id) AS g FROM t");
  dst.sql("CREATE TABLE t (id int)");
  dst.sql("INSERT INTO t VALUES (1)");

  Events ev;
  // Functions first, in a call of their own: within one call views are created before routines,
  // and the view below needs f.
  const auto out = copy_views_and_routines(ev.sink(), src.profile(), src.name(), {},
                                           {{"f", "FUNCTION"}, {"p", "PROCEDURE"}}, dst.profile(),
                                           dst.name(), options());
  EXPECT_EQ(keys(out), (V{"f (function)", "p (procedure)"}));
  for (const auto& r : out) EXPECT_FALSE(r.error) << r.table << ": " << *r.error;
  EXPECT_EQ(pg_rows(dst, "SELECT f(1), f('x'::text)"), (Rows{{"2", "x;"}}));
  EXPECT_EQ(pg_rows(dst, "SELECT count(*) FROM pg_namespace WHERE nspname = 'other'"),
            (Rows{{"0"}}));
  // The view that uses the function follows it.
  const auto views = copy_views_and_routines(ev.sink(), src.profile(), src.name(), {"v\"q"}, {},
                                             dst.profile(), dst.name(), options());
  // A fatal check, since the query below needs the view. The row 1 then gives g = f(1) = 2.
  ASSERT_FALSE(views[0].error) << *views[0].error;
  EXPECT_EQ(pg_rows(dst, "SELECT g FROM \"v\"\"q\""), (Rows{{"2"}}));
}

TEST(ViewsAndRoutinesServers, PostgresTriggerBringsItsFunction) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  PgScratch dst;
  src.sql("CREATE TABLE t (id int PRIMARY KEY, v text)");
  src.sql("CREATE TABLE u (id int PRIMARY KEY, v text)");
  // A PostgreSQL trigger only names its function, so the function has to exist on the destination
  // before the trigger can be created.
  src.sql(
      "CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.v := "
      "coalesce(NEW.v, 'none;'); RETURN NEW; END $$");
  src.sql(
      "CREATE FUNCTION other_stamp() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.v := "
      "'u'; RETURN NEW; END $$");
  // Two tables with triggers of the same name on different functions.
  src.sql("CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION stamp()");
  src.sql("CREATE TRIGGER tr BEFORE INSERT ON u FOR EACH ROW EXECUTE FUNCTION other_stamp()");
  records::TransferOptions o;
  o.create_table = true;
  o.drop_if_exists = true;
  o.create_records = true;
  o.include_triggers = true;
  o.batch_size = 100;
  Events ev;
  const auto out = transfer_tables(src.profile(), src.name(), {"t", "u"}, dst.profile(), dst.name(),
                                   o, ev.sink());
  for (const auto& r : out) EXPECT_FALSE(r.error) << r.table << ": " << *r.error;
  // v is left out on purpose, so whatever it holds afterwards was written by the trigger.
  dst.sql("INSERT INTO t (id) VALUES (1)");
  dst.sql("INSERT INTO u (id) VALUES (1)");
  // Each table holds just the row inserted above, so the cross join gives one row. Functions mixed
  // up between the two triggers would show as wrong values here.
  EXPECT_EQ(pg_rows(dst, "SELECT t.v, u.v FROM t, u"), (Rows{{"none;", "u"}}));
}

TEST(ViewsAndRoutinesServers, SqliteViewsAndNoRoutines) {
  QUORSQL_REQUIRE_SERVER(postgres);
  SqliteScratch src;
  src.sql("CREATE TABLE t (id INTEGER PRIMARY KEY); CREATE VIEW \"w v\" AS SELECT id FROM t;");
  PgScratch dst;
  dst.sql("CREATE TABLE t (id int)");
  Events ev;
  // The source is a file, so no database name is given. Going on after errors is needed to get
  // reports for both failing items.
  const auto out =
      copy_views_and_routines(ev.sink(), src.profile(), "", {"w v", "missing"}, {{"r", "FUNCTION"}},
                              dst.profile(), dst.name(), options(true));
  EXPECT_EQ(keys(out), (V{"w v", "missing !", "r (function) !"}));
  EXPECT_EQ(*out[1].error, "Prazan DDL view-a");
  EXPECT_EQ(*out[2].error, "SQLite does not support stored routines.");
  EXPECT_EQ(pg_rows(dst, "SELECT count(*) FROM \"w v\""), (Rows{{"0"}}));
  // Nothing chosen: nothing reported, no event.
  Events none;
  EXPECT_TRUE(copy_views_and_routines(none.sink(), src.profile(), "", {}, {}, dst.profile(),
                                      dst.name(), options())
                  .empty());
  EXPECT_TRUE(none.all.empty());
}

}  // namespace
}  // namespace quorsql::transfer
