// MariaDB: table, trigger, routine, view and sequence scripts on the real
// server, and a round trip into an empty database through the stock client.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "dump_text/rows.hpp"
#include "scripting/objects_ddl.hpp"
#include "scripting/script_runner.hpp"
#include "scripting/sql_export.hpp"
#include "scripting/table_ddl.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::scripting {
namespace {

using test::MysqlScratch;
using Strings = std::vector<std::string>;

// Statements run in order and need a single session, since the SET lines act on the CREATE
// statements after them. Both sequences come first because a column default of child calls
// nextval(seq_ord). NO_BACKSLASH_ESCAPES must be on for trg_bi: there the literal 'x\' ends at its
// second quote, while in the default mode the backslash would escape that quote. v_a reads v_b, so
// creation order is the reverse of name order. The inserts run last, with the triggers in place,
// so the child row given a = -5 is stored with a = 0.
const Strings kFixture = {
    // Without a cache the saved position is the exact next value.
    "CREATE SEQUENCE seq_ord START WITH 100 INCREMENT BY 5 NOCACHE",
    "CREATE SEQUENCE `se``q` START WITH -1 INCREMENT BY -1 MINVALUE -100 MAXVALUE -1 NOCACHE",
    "CREATE TABLE parent (id INT AUTO_INCREMENT PRIMARY KEY, code VARCHAR(10) NOT NULL UNIQUE, "
    "kind ENUM('a','b''q') DEFAULT 'a' COMMENT 'the ''kind''', total DECIMAL(10,2) CHECK (total "
    ">= 0), twice DECIMAL(12,2) AS (total * 2) VIRTUAL, plus_one DECIMAL(12,2) AS (total + 1) "
    "PERSISTENT) COMMENT='parents'",
    "CREATE TABLE child (a INT NOT NULL, b INT NOT NULL, parent_id INT, parent_code VARCHAR(10), "
    "ord INT DEFAULT nextval(seq_ord), PRIMARY KEY (b, a), CONSTRAINT fk1 FOREIGN KEY (parent_id) "
    "REFERENCES parent (id) ON DELETE CASCADE ON UPDATE SET NULL, CONSTRAINT fk2 FOREIGN KEY "
    "(parent_code) REFERENCES parent (code) ON DELETE RESTRICT ON UPDATE NO ACTION, KEY idx_ord "
    "(ord))",
    "CREATE TABLE `odd``name` (`x``y` TEXT, v BLOB)",
    "SET SESSION sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES'",
    "CREATE TRIGGER trg_bi BEFORE INSERT ON child FOR EACH ROW BEGIN IF NEW.a < 0 THEN SET NEW.a "
    "= 0; END IF; SET NEW.parent_code = CASE WHEN NEW.parent_code = 'x\\' THEN NULL ELSE "
    "NEW.parent_code END; END",
    "SET SESSION sql_mode = DEFAULT",
    "CREATE TRIGGER trg_ai AFTER INSERT ON child FOR EACH ROW SET @n = 1",
    "CREATE FUNCTION f_add(x INT) RETURNS INT DETERMINISTIC BEGIN DECLARE y INT; SET y = x + 1; "
    "RETURN CASE WHEN y > 0 THEN y ELSE 0 END; END",
    "CREATE PROCEDURE p_list() BEGIN SELECT * FROM parent; SELECT f_add(1); END",
    "CREATE VIEW v_b AS SELECT id, code FROM parent",
    "CREATE VIEW v_a AS SELECT id FROM v_b",
    // Objects keep the character set and collation they were created under.
    "SET NAMES latin1",
    "SET collation_connection = latin1_german1_ci",
    "CREATE FUNCTION f_latin(x VARCHAR(10)) RETURNS VARCHAR(20) DETERMINISTIC RETURN CONCAT(x, "
    "'!')",
    "CREATE TRIGGER trg_latin BEFORE UPDATE ON child FOR EACH ROW SET NEW.parent_code = "
    "CONCAT(NEW.parent_code, '')",
    "CREATE VIEW v_latin AS SELECT 'x' AS c",
    "SET NAMES utf8mb4",
    "INSERT INTO parent (code, kind, total) VALUES ('p1', 'b''q', 1.5), ('x\\\\', 'a', NULL)",
    "INSERT INTO child (a, b, parent_id, parent_code) VALUES (1, 2, 1, 'p1'), (-5, 3, 2, NULL)",
    "INSERT INTO `odd``name` VALUES ('a\\nb''c', X'00FF10')",
    "SELECT nextval(`se``q`)",
};
// Raw names without quoting; the backtick in the last one must be doubled wherever it enters SQL,
// giving `odd``name`.
const Strings kTables = {"parent", "child", "odd`name"};

// Flattens each row to one string with a bar after every cell, so the cells 1 and 2 become "1|2|"
// and whole rows compare as plain text.
std::vector<std::string> rows_text(MysqlScratch& db, const std::string& database,
                                   const std::string& sql) {
  Strings out;
  for (const auto& r : dump_text::mysql_query_rows(db.profile(), database, sql, {})) {
    std::string line;
    for (const auto& c : r) line += c + "|";
    out.push_back(line);
  }
  return out;
}

TEST(MariadbTableScript, DefinitionTriggersAndColumnLists) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  for (const auto& s : kFixture) db.sql(s);
  const TableDdl child = table_ddl(db.profile(), db.name(), "child");
  // The sequence is named without its database, so the definition can run in a database of another
  // name.
  EXPECT_NE(child.create_sql.find("DEFAULT nextval(`seq_ord`)"), std::string::npos)
      << child.create_sql;
  // The sequence its default calls comes first, so the script runs alone.
  const std::string prefix =
      "DROP TABLE IF EXISTS `child`;\n\nCREATE SEQUENCE IF NOT EXISTS `seq_ord` ";
  EXPECT_EQ(child.drop_create_sql.substr(0, prefix.size()), prefix);
  // The drop and create text must end with create_sql unchanged; anything extra, such as the
  // sequence, stands before it.
  EXPECT_EQ(child.drop_create_sql.substr(child.drop_create_sql.size() - child.create_sql.size()),
            child.create_sql);
  {
    MysqlScratch empty;
    // Only the referenced table is made by hand, with the keys that fk1 and fk2 need, and seq_ord
    // is left out so that the script has to create it. This parent stays empty although the child
    // rows refer to ids 1 and 2, so the script must also get past the foreign key checks.
    empty.sql("CREATE TABLE parent (id INT PRIMARY KEY, code VARCHAR(10) UNIQUE)");
    testenv::TempDir dir;
    const auto& s = testenv::mysql_server();
    const auto run = testing::run_command(
        "MYSQL_PWD=" + testing::shell_quote(s.password) + " mariadb --protocol=TCP -h " + s.host +
        " -P " + std::to_string(s.port) + " -u " + testing::shell_quote(s.user) + " " +
        testing::shell_quote(empty.name()) + " < " +
        testing::shell_quote(testing::write_temp(
            dir / "child.sql", build_tables_script(db.profile(), db.name(), {"child"}, "", true))));
    // The client stops at the first failing statement and exits with a nonzero status, so 0 means
    // the whole script was accepted.
    EXPECT_EQ(run.status, 0) << run.output;
  }
  // Key columns follow the order in the key, (b, a), while insert_columns below follows the order
  // in the table.
  EXPECT_EQ(child.pk_columns, (Strings{"b", "a"}));
  EXPECT_EQ(child.insert_columns, (Strings{"a", "b", "parent_id", "parent_code", "ord"}));
  // Empty although child has two foreign keys: the server's CREATE TABLE text already holds them
  // inline.
  EXPECT_EQ(child.foreign_keys_sql, "");
  // ACTION_TIMING sorts as text: AFTER before BEFORE.
  const size_t ai = child.triggers_sql.find("DROP TRIGGER IF EXISTS `trg_ai`;\n");
  const size_t bi = child.triggers_sql.find("DROP TRIGGER IF EXISTS `trg_bi`;\n");
  ASSERT_NE(ai, std::string::npos);
  ASSERT_NE(bi, std::string::npos);
  EXPECT_LT(ai, bi);
  // The trigger is created under the mode it was defined in, and the delimiter changes because its
  // body contains semicolons.
  EXPECT_NE(child.triggers_sql.find("SET SESSION sql_mode = "
                                    "'ANSI_QUOTES,NO_BACKSLASH_ESCAPES';\nDELIMITER ;;\nCREATE "),
            std::string::npos);
  // The session's own mode comes back after the body, so that later statements aren't parsed under
  // the trigger's mode.
  EXPECT_NE(child.triggers_sql.find("END;;\nDELIMITER ;\nSET SESSION sql_mode = @quor_sql_mode;\n"),
            std::string::npos);

  const TableDdl parent = table_ddl(db.profile(), db.name(), "parent");
  // The generated columns twice and plus_one are left out, since the server computes them and
  // refuses explicit values.
  EXPECT_EQ(parent.insert_columns, (Strings{"id", "code", "kind", "total"}));
  EXPECT_TRUE(parent.triggers_sql.empty());
  const TableDdl odd = table_ddl(db.profile(), db.name(), "odd`name");
  EXPECT_EQ(odd.drop_create_sql.substr(0, 33), "DROP TABLE IF EXISTS `odd``name`;");
  EXPECT_TRUE(odd.pk_columns.empty());

  try {
    // 1146 is the server's error for a table that doesn't exist; it has to reach the caller as an
    // Error instead of an empty definition.
    table_ddl(db.profile(), db.name(), "missing");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.text()).find("1146"), std::string::npos) << e.text();
  }
}

TEST(MariadbObjectScript, RoutinesUnderTheirModeThenViewsInOrder) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  // Checked before the fixture loads: a database without objects gives an empty string, without
  // even the heading comment.
  EXPECT_EQ(dump_objects_ddl(db.profile(), db.name()), "");
  EXPECT_EQ(mariadb_sequences_sql(db.profile(), db.name(), true), "");
  for (const auto& s : kFixture) db.sql(s);
  const std::string o = dump_objects_ddl(db.profile(), db.name());
  // rfind with position 0 matches only at the very start, so this is a prefix test.
  ASSERT_EQ(o.rfind("-- Routines and views\nDROP FUNCTION IF EXISTS `f_add`;\n", 0), 0u) << o;
  EXPECT_LT(o.find("DROP PROCEDURE IF EXISTS `p_list`;"), o.find("DROP VIEW IF EXISTS `v_b`;"));
  // v_a selects from v_b, so v_b must come first; sorting by name would put them the wrong way
  // round.
  EXPECT_LT(o.find("DROP VIEW IF EXISTS `v_b`;"), o.find("DROP VIEW IF EXISTS `v_a`;"));
  // Triggers belong to the table scripts; repeating them here would create them twice in a
  // combined dump.
  EXPECT_EQ(o.find("TRIGGER"), std::string::npos);
  const std::string latin = "SET NAMES latin1;\nSET collation_connection = latin1_german1_ci;\n";
  const size_t f_latin = o.find(
      "DROP FUNCTION IF EXISTS `f_latin`;\n"
      "SET @quor_cs_client = @@character_set_client, ");
  ASSERT_NE(f_latin, std::string::npos) << o;
  // The latin1 settings must end exactly where the sql_mode step begins, with nothing between
  // them.
  EXPECT_EQ(o.find(latin, f_latin), o.find("SET @quor_sql_mode", f_latin) - latin.size()) << o;
  EXPECT_NE(o.find("DROP VIEW IF EXISTS `v_latin`;\nSET @quor_cs_client = "), std::string::npos);
  // For a view the CREATE follows the character set lines directly, with no sql_mode step.
  EXPECT_NE(o.find(latin + "CREATE ALGORITHM"), std::string::npos) << o;
  // Only the start of the collation name is matched, because the fixture never picks a utf8mb4
  // collation itself.
  EXPECT_NE(o.find("SET NAMES utf8mb4;\nSET collation_connection = utf8mb4_"), std::string::npos);
  const std::string trg = table_ddl(db.profile(), db.name(), "child").triggers_sql;
  EXPECT_NE(trg.find("DROP TRIGGER IF EXISTS `trg_latin`;\nSET @quor_cs_client = "
                     "@@character_set_client, @quor_cs_results = @@character_set_results, "
                     "@quor_col_connection = @@collation_connection;\n" +
                     latin + "SET @quor_sql_mode"),
            std::string::npos)
      << trg;
  // All three saved variables are restored, because SET NAMES changes the client, results and
  // connection settings together.
  EXPECT_NE(trg.find("SET character_set_client = @quor_cs_client, character_set_results = "
                     "@quor_cs_results, collation_connection = @quor_col_connection;\n"),
            std::string::npos);

  const std::string seq = mariadb_sequences_sql(db.profile(), db.name(), true);
  EXPECT_EQ(
      seq.rfind("-- Sequences\nDROP SEQUENCE IF EXISTS `se``q`;\nCREATE SEQUENCE `se``q` ", 0), 0u)
      << seq;
  // SETVAL with 0 as its last argument marks the value as not yet used, so the next nextval
  // returns that very value. The fixture took -1 from this sequence, which leaves -2; the two
  // child rows took 100 and 105 from seq_ord, which leaves 110.
  EXPECT_NE(seq.find("DO SETVAL(`se``q`, -2, 0);\n"), std::string::npos);
  EXPECT_NE(seq.find("DO SETVAL(`seq_ord`, 110, 0);\n\n"), std::string::npos) << seq;
  // With false the definitions come without the saved positions.
  EXPECT_EQ(mariadb_sequences_sql(db.profile(), db.name(), false).find("SETVAL"),
            std::string::npos);
}

// Every script read through the HTTP tunnel is the text read from the pool.
TEST(MariadbTunnelRoad, SameTextAsThePool) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  for (const auto& s : kFixture) db.sql(s);
  // Both profiles point at the same scratch database, so any difference in the texts comes from
  // the road they were read by.
  const records::Connection pool = db.profile();
  const records::Connection tunnel = db.tunnel_profile();
  for (const std::string& t : kTables) {
    SCOPED_TRACE(t);
    const TableDdl a = table_ddl(pool, db.name(), t);
    const TableDdl b = table_ddl(tunnel, db.name(), t);
    EXPECT_EQ(b.create_sql, a.create_sql);
    EXPECT_EQ(b.drop_create_sql, a.drop_create_sql);
    EXPECT_EQ(b.triggers_sql, a.triggers_sql);
    EXPECT_EQ(b.foreign_keys_sql, a.foreign_keys_sql);
    EXPECT_EQ(b.pk_columns, a.pk_columns);
    EXPECT_EQ(b.insert_columns, a.insert_columns);
  }
  EXPECT_EQ(build_tables_script(tunnel, db.name(), kTables, "-- t\n", false),
            build_tables_script(pool, db.name(), kTables, "-- t\n", false));
  const std::string objects = dump_objects_ddl(pool, db.name());
  // Keeps the comparison below from passing on two empty strings.
  EXPECT_NE(objects, "");
  EXPECT_EQ(dump_objects_ddl(tunnel, db.name()), objects);
  EXPECT_EQ(mariadb_sequences_sql(tunnel, db.name(), true),
            mariadb_sequences_sql(pool, db.name(), true));
  // Rows of a table without a key come in one page, in the same order,
  // after the comment that no snapshot spans the tunnel's pages.
  std::string keyless = build_tables_script(pool, db.name(), {"odd`name"}, "", true);
  const size_t rows_at = keyless.find("INSERT INTO");
  ASSERT_NE(rows_at, std::string::npos);
  // The expected text is the pool's script with the comment put just before the first INSERT; all
  // else must match to the byte.
  keyless.insert(rows_at, dump_text::mysql_pages_by_place_comment("odd`name"));
  EXPECT_EQ(build_tables_script(tunnel, db.name(), {"odd`name"}, "", true), keyless);
  try {
    table_ddl(tunnel, db.name(), "missing");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Here the message is checked for the table name, not for the error number that the pool test
    // looks for.
    EXPECT_NE(std::string(e.text()).find("missing"), std::string::npos) << e.text();
  }
}

// Sequences, tables with their rows, objects: run into an empty database
// with the stock client, every definition reads back the same. The script
// is read from the pool, or through the HTTP tunnel.
class MariadbRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(MariadbRoundTrip, ShowCreateTextsAndRowsComeBackEqual) {
  QUORSQL_REQUIRE_SERVER(mysql);
  // The pool run doesn't need the tunnel server, so only the tunnel run asks for it.
  if (GetParam()) QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  for (const auto& s : kFixture) src.sql(s);
  const records::Connection from = GetParam() ? src.tunnel_profile() : src.profile();
  // Sequences go in the leading text because the default in child needs seq_ord, and routines and
  // views follow the tables that they read.
  const std::string script =
      build_tables_script(from, src.name(), kTables,
                          "-- test\n" + mariadb_sequences_sql(from, src.name(), true), true) +
      dump_objects_ddl(from, src.name());

  MysqlScratch dst;
  testenv::TempDir dir;
  const auto& s = testenv::mysql_server();
  const auto run = testing::run_command(
      "MYSQL_PWD=" + testing::shell_quote(s.password) + " mariadb --protocol=TCP -h " + s.host +
      " -P " + std::to_string(s.port) + " -u " + testing::shell_quote(s.user) + " " +
      testing::shell_quote(dst.name()) + " < " +
      testing::shell_quote(testing::write_temp(dir / "dump.sql", script)));
  // Fatal, because comparing snapshots of a half-loaded database would only add noise.
  ASSERT_EQ(run.status, 0) << run.output << "\n" << script;

  // Definitions name their own database in sequence calls.
  auto snapshot = [&](MysqlScratch& db) {
    Strings out;
    // The two scratch databases have different names, so each one's own name is replaced by DB
    // before the definitions are compared.
    auto own = [&](std::string text) {
      for (size_t at; (at = text.find(db.name())) != std::string::npos;)
        text.replace(at, db.name().size(), "DB");
      return text;
    };
    for (const std::string& t : kTables) {
      const std::string q = "`" + core::doubled(t, '`') + "`";
      for (auto& r : rows_text(db, db.name(), "SHOW CREATE TABLE " + q)) out.push_back(own(r));
      // Row data is compared as read, without that replacement.
      for (auto& r : rows_text(db, db.name(), "SELECT * FROM " + q)) out.push_back(r);
    }
    for (const char* obj : {"TRIGGER trg_bi", "TRIGGER trg_ai", "TRIGGER trg_latin",
                            "FUNCTION f_add", "FUNCTION f_latin", "PROCEDURE p_list", "VIEW v_a",
                            "VIEW v_b", "VIEW v_latin", "SEQUENCE seq_ord", "SEQUENCE `se``q`"})
      for (auto& r : rows_text(db, db.name(), std::string("SHOW CREATE ") + obj)) {
        // The creation time of a trigger differs by nature.
        const size_t created = r.find("|20");
        // Only trigger rows are cut, at the first cell starting with 20, the century of the
        // creation time. The mode, body, character set and collations stand before it and are
        // still compared. If nothing matches, substr keeps the whole row.
        out.push_back(std::string(obj).rfind("TRIGGER", 0) == 0 ? r.substr(0, created) : r);
      }
    // This moves both sequences on, so a snapshot changes its database. It shows that the
    // positions came across: 110 and -2 are due on either side, as the dumped rows carry their own
    // ord values and take none from the sequence.
    for (auto& r : rows_text(db, db.name(), "SELECT nextval(seq_ord), nextval(`se``q`)"))
      out.push_back(r);
    return out;
  };
  // Must stay after the script is built: the nextval calls in the snapshot would otherwise shift
  // the positions that the script saves.
  const Strings before = snapshot(src);
  const Strings after = snapshot(dst);
  // Equal sizes are required first, so that indexing after in the loop stays in range.
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
}

// Runs the round trip once for each road; the lambda makes the test names end in pool or tunnel
// instead of a number.
INSTANTIATE_TEST_SUITE_P(Roads, MariadbRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tunnel" : "pool"; });

}  // namespace
}  // namespace quorsql::scripting
