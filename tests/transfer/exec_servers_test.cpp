// The executor of destination statements on the real servers: MySQL-family
// text cut into statements by the script splitter (never inside a literal
// or a compound body), over a pool and over the HTTP tunnel; the other
// engines receive the text whole.
#include <gtest/gtest.h>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "support/scratch_db.hpp"
#include "support/tunnel_profile.hpp"
#include "transfer/exec_sql.hpp"

namespace quorsql::transfer {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using V = std::vector<std::string>;

// Sends text through transfer_exec_sql and then reads the tables back over a separate catalog
// query, so the checks rest on what the server stored. For the MySQL family mysql_column returns
// the first column of each row as text; the PostgreSQL and SQLite case reads its rows directly.
// Failures are expected as Error, and statements that ran before the failing one keep their
// effect. The last test needs no server: it calls mysql_destination_statements and compares the
// pieces.
V mysql_column(const MysqlScratch& db, const std::string& sql) {
  V out;
  for (const auto& r : catalog::mysql_rows(db.profile(), db.name(), sql).rows)
    out.push_back(catalog::text_at(r, 0));
  return out;
}

TEST(TransferExecSql, MysqlStatementsRunInOrderAndStopAtTheFirstFailure) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  // The literals hold a semicolon followed by a line feed, an escaped backslash and a doubled
  // quote, so a cut at each line ending in ";" would break them. The lone ";" at the end is a
  // blank statement and must be skipped.
  transfer_exec_sql(db.profile(), db.name(),
                    "CREATE TABLE a (x TEXT);\nCREATE TABLE b (x INT);\n"
                    "INSERT INTO a VALUES ('one;\ntwo'), ('back\\\\slash'';\n');\n  ;\n");
  EXPECT_EQ(mysql_column(db, "SELECT x FROM a ORDER BY x"), (V{"back\\slash';\n", "one;\ntwo"}));
  // A trigger body with ";" and line feeds inside stays one statement.
  transfer_exec_sql(
      db.profile(), db.name(),
      "CREATE TRIGGER `t;g` BEFORE INSERT ON b FOR EACH ROW BEGIN\n"
      "  SET NEW.x = NEW.x + 1;\n  SET NEW.x = CASE WHEN NEW.x > 9 THEN 9 ELSE NEW.x END;\n"
      "END;\n");
  transfer_exec_sql(db.profile(), db.name(), "INSERT INTO b VALUES (1); INSERT INTO b VALUES (20)");
  // The trigger adds 1 and caps at 9: 1 becomes 2, and 20 becomes 21 and then 9. Both inserts
  // stood on one line, so the cut does not depend on line feeds.
  EXPECT_EQ(mysql_column(db, "SELECT x FROM b ORDER BY x"), (V{"2", "9"}));

  try {
    transfer_exec_sql(
        db.profile(), db.name(),
        "INSERT INTO b VALUES (3);\nINSERT INTO nowhere VALUES (1);\nINSERT INTO b VALUES (4);\n");
    ADD_FAILURE() << "a failing statement was reported as success";
  } catch (const Error& e) {
    // 1146 is the server's own code for a table that does not exist; it has to survive into the
    // message.
    EXPECT_NE(std::string(e.what()).find("1146"), std::string::npos) << e.what();
  }
  // The 3 was stored as 4 by the trigger and stays, as nothing is rolled back. The insert of 4
  // would have given 5, and its absence shows that the run stopped at the failure.
  EXPECT_EQ(mysql_column(db, "SELECT x FROM b ORDER BY x"), (V{"2", "4", "9"}));
  // Blank text runs nothing and succeeds.
  EXPECT_NO_THROW(transfer_exec_sql(db.profile(), db.name(), " ;\n ; "));
}

TEST(TransferExecSql, MysqlThroughTheHttpTunnel) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  const auto tunnel = testenv::tunnel_profile();
  // Written through the tunnel but read back over the direct profile, so the tunnel has to reach
  // the same server as db.
  transfer_exec_sql(tunnel, db.name(),
                    "CREATE TABLE t (x TEXT);\nINSERT INTO t VALUES ('a;\nb'), ('c');\n");
  EXPECT_EQ(mysql_column(db, "SELECT x FROM t ORDER BY x"), (V{"a;\nb", "c"}));
  try {
    transfer_exec_sql(tunnel, db.name(),
                      "INSERT INTO t VALUES ('d');\nINSERT INTO gone VALUES (1)");
    ADD_FAILURE() << "a failing statement was reported as success";
  } catch (const Error& e) {
    // Looks for the name of the missing table, which the server's message carries through the
    // tunnel.
    EXPECT_NE(std::string(e.what()).find("gone"), std::string::npos) << e.what();
  }
  // Nothing to send: no request at all, so even a dead endpoint succeeds.
  EXPECT_NO_THROW(
      transfer_exec_sql(testenv::tunnel_profile("http://127.0.0.1:1/none.php"), db.name(), " ;\n"));
}

TEST(TransferExecSql, PostgresAndSqliteReceiveTheTextWhole) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  // The dollar-quoted body contains semicolons that must not be cut. SELECT f() inserts one row,
  // so a count of 1 shows that the table, the function and the call ran in that order.
  transfer_exec_sql(
      pg.profile(), pg.name(),
      "CREATE TABLE t (x int);\nCREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $$\n"
      "BEGIN\n  INSERT INTO t VALUES (1);\n  RETURN 1;\nEND $$;\nSELECT f();\n");
  const auto rows = catalog::pg_rows(pg.profile(), pg.name(), "SELECT count(*) FROM t");
  EXPECT_EQ(catalog::text_at(rows.rows.at(0), 0), "1");
  EXPECT_THROW(transfer_exec_sql(pg.profile(), pg.name(), "SELECT nope FROM t"), Error);

  SqliteScratch lite;
  // The trigger raises each row of t by 1 after an insert, so the 1 is stored as 2.
  transfer_exec_sql(
      lite.profile(), "main",
      "CREATE TABLE t (x);\nCREATE TRIGGER g AFTER INSERT ON t BEGIN\n  UPDATE t SET x = "
      "x + 1;\nEND;\nINSERT INTO t VALUES (1);\n");
  EXPECT_THROW(transfer_exec_sql(lite.profile(), "main", "INSERT INTO nowhere VALUES (1)"), Error);
  // The failed call closed its file: the next one writes to it.
  transfer_exec_sql(lite.profile(), "main", "INSERT INTO t VALUES (5)");
  // The insert of 5 fires the trigger again: 2 becomes 3 and 5 becomes 6. The inner ORDER BY puts
  // the values in order before they are joined.
  const auto s = catalog::open_session(lite.profile(), "");
  EXPECT_EQ(catalog::text_at(
                s->rows("SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)").rows.at(0), 0),
            "3,6");
}

}  // namespace
}  // namespace quorsql::transfer

namespace quorsql::transfer {
namespace {

TEST(MysqlDestinationStatements, CutByTheScriptSplitterNotAtEveryLineEnd) {
  // The separator and the line feed after it are not part of a statement, and no empty piece
  // follows the last one.
  EXPECT_EQ(mysql_destination_statements("CREATE TABLE a (x INT);\nCREATE TABLE b (x INT);\n"),
            (V{"CREATE TABLE a (x INT)", "CREATE TABLE b (x INT)"}));
  EXPECT_EQ(mysql_destination_statements("SELECT 1; SELECT 2"), (V{"SELECT 1", "SELECT 2"}));
  // The backslash escapes the quote after c, so the literal is still open at the next ";" and ends
  // only at the quote after the line feed.
  EXPECT_EQ(mysql_destination_statements("INSERT INTO t VALUES ('a;\nb', 'c\\';\n');\n"),
            V{"INSERT INTO t VALUES ('a;\nb', 'c\\';\n')"});
  // The ";" after SET belongs to the body; only the one after END closes the statement, and it is
  // removed.
  EXPECT_EQ(mysql_destination_statements(
                "CREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW BEGIN\n  SET NEW.x = 1;\nEND;\n"),
            V{"CREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW BEGIN\n  SET NEW.x = 1;\nEND"});
  // Blank statements and a trailing comment give an empty list, so there is nothing to send.
  EXPECT_EQ(mysql_destination_statements(" ;\n ; # c\n"), V{});
}

}  // namespace
}  // namespace quorsql::transfer
