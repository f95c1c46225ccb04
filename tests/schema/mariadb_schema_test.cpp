// Schema commands on the real MariaDB server, each checked against
// information_schema afterwards: hostile names beside the decoys a naive
// quoting would reach, partial failures, and column changes that keep
// what the caller did not mention.
#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/quote.hpp"
#include "helpers.hpp"
#include "schema/columns.hpp"
#include "schema/copies.hpp"
#include "schema/creates.hpp"
#include "schema/definitions.hpp"
#include "schema/drops.hpp"
#include "schema/renames.hpp"
#include "schema/sessions.hpp"
#include "support/mariadb_versioned_fixture.hpp"

namespace quorsql::schema {
namespace {

using test::MysqlScratch;
using namespace testing;

// These tests run the schema functions against scratch databases and judge them by what the
// server's catalog and rows say afterwards. The parameterized suite repeats its cases over the
// pool and over the HTTP tunnel, while setup and read-back stay on the pool, so a fault in the
// tunnel cannot hide itself. The plain tests cover column changes, copies, creation and keys.
// Names with backticks are passed raw to the functions and quoted only in the SQL written here.
Strings sorted(Strings s) {
  std::sort(s.begin(), s.end());
  return s;
}

// Turns a failure into its message so that tests can compare the text. A call that unexpectedly
// succeeds gives "(no error)", which then fails the comparison and shows up in its output.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Each hostile name with the name that removing its quote character, or a
// LIKE pattern, would reach instead.
const std::vector<std::pair<std::string, std::string>> kHostile = {
    {"a`b", "ab"}, {"q\"t", "qt"}, {"l\nb", "lb"}, {"p%_", "pxy"}, {"s]x", "sx"}};

// The commands on the pool, or through the HTTP tunnel; the server's own
// catalog is read back on the pool either way.
class MariadbRoads : public ::testing::TestWithParam<bool> {
 protected:
  // The pool's server is needed in both cases, because even the tunnel's results are set up and
  // read back over the pool.
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    if (GetParam()) QUORSQL_REQUIRE_SERVER(tunnel);
  }
  // Picks the road for the command under test: true is the tunnel, false the pool.
  records::Connection road(const MysqlScratch& db) const {
    return GetParam() ? db.tunnel_profile() : db.profile();
  }
};

TEST_P(MariadbRoads, HostileNamesReachOnlyTheirOwnTables) {
  MysqlScratch db;
  const auto c = road(db);
  Strings all;
  for (const auto& [name, decoy] : kHostile) {
    for (const std::string& t : {name, decoy}) {
      // Each table also has a pair of columns, c`1 and c1, so a column name that lost its backtick
      // would hit the wrong one.
      db.sql("CREATE TABLE " + mysql_name("", t) + " (id INT PRIMARY KEY, `c``1` INT, c1 INT)");
      all.push_back(t);
    }
    // Only the hostile table gets rows. A copy that took the decoy's data would be empty, not two
    // rows long.
    db.sql("INSERT INTO " + mysql_name("", name) + " VALUES (1, 1, 1), (2, 2, 2)");
  }
  // Alter, copy and rename the hostile tables; the decoys stay as they were.
  for (const auto& [name, decoy] : kHostile) {
    // Renames c`1 to c`2, makes it a NOT NULL BIGINT with default 7 and a comment, and moves it
    // first; the catalog then reads "c`2|bigint(20)|NO|7|note" ahead of id.
    modify_column(c, db.name(), name, {"c`1", "c`2", "BIGINT", false, "7", false, "note", "FIRST"});
    add_column(c, db.name(), name, "n`ew", "INT", true, std::nullopt, false, std::nullopt,
               std::nullopt);
    drop_column(c, db.name(), name, "c1");
    // The index uses the column's new name, so it has to come after the rename.
    create_index(c, db.name(), name, "i`x", {"c`2"}, true, std::nullopt);
    // The answer is the name chosen for the copy; _copy1 is free here. Renaming it next puts a
    // backtick into the target name as well.
    EXPECT_EQ(duplicate_table(c, db.name(), name), name + "_copy1");
    rename_table(c, db.name(), name + "_copy1", name + "`2");
  }
  for (const auto& [name, decoy] : kHostile) {
    // MariaDB reports the default of a nullable column without one as the text NULL, but a real
    // NULL for a NOT NULL column; hence "NULL" for n`ew and nothing for id.
    EXPECT_EQ(my(db,
                 "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COLUMN_COMMENT "
                 "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? "
                 "ORDER BY ORDINAL_POSITION",
                 {db.name(), name}),
              (Strings{"c`2|bigint(20)|NO|7|note", "id|int(11)|NO||", "n`ew|int(11)|YES|NULL|"}))
        << name;
    // The decoy still has its three columns in their first order, so no change reached it.
    EXPECT_EQ(my(db,
                 "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND "
                 "TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
                 {db.name(), decoy}),
              (Strings{"id", "c`1", "c1"}))
        << decoy;
    EXPECT_EQ(my(db,
                 "SELECT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? "
                 "AND TABLE_NAME = ? AND INDEX_NAME <> 'PRIMARY'",
                 {db.name(), name}),
              Strings{"i`x"});
    // The copy was renamed with its two rows, so source, copy and rename all met the right table.
    EXPECT_EQ(my(db, "SELECT COUNT(*) FROM " + mysql_name(db.name(), name + "`2")), Strings{"2"});
    drop_index(c, db.name(), name, "i`x");
  }
  // Drop the hostile tables and their copies: exactly the decoys remain.
  Strings doomed, decoys;
  for (const auto& [name, decoy] : kHostile) {
    doomed.push_back(name);
    doomed.push_back(name + "`2");
    decoys.push_back(decoy);
  }
  // The answer is the number of tables dropped: five hostile names and their five copies, so 10.
  EXPECT_EQ(drop_tables(c, db.name(), doomed), doomed.size());
  // Both sides are sorted here because the server orders names by its collation and not by bytes.
  EXPECT_EQ(sorted(my_tables(db)), sorted(decoys));
  EXPECT_EQ(my(db,
               "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND "
               "INDEX_NAME = 'i`x'",
               {db.name()}),
            Strings{"0"});
}

TEST_P(MariadbRoads, DropTablesReportsEachFailure) {
  MysqlScratch db;
  db.sql("CREATE TABLE parent (id INT PRIMARY KEY)");
  db.sql("CREATE TABLE child (p INT, FOREIGN KEY (p) REFERENCES parent (id))");
  db.sql("CREATE TABLE last (id INT)");
  // MariaDB allows 64 characters in a table name, so 70 fail whatever tables exist.
  const std::string too_long(70, 'x');
  const std::string err = error_of([&] {
    // The parent is dropped while child still refers to it, which needs the foreign key checks
    // off. The bad name stands in the middle to show that the drops go on to last after a failure.
    drop_tables(road(db), db.name(), {"parent", too_long, "last"});
  });
  // Searching from position 0 backwards matches only at the start, so the message must begin with
  // the count and the first failed name.
  EXPECT_EQ(err.rfind("2 of 3 tables dropped; these could not be dropped:\n" + too_long + ": ", 0),
            0u)
      << err;
  EXPECT_NE(err.find("Incorrect table name"), std::string::npos) << err;
  EXPECT_EQ(my_tables(db), Strings{"child"});
}

TEST_P(MariadbRoads, DropTablesOnAJobsSessionKeepsItsChecksOffForTheDropsAlone) {
  MysqlScratch db;
  db.sql("CREATE TABLE parent (id INT PRIMARY KEY)");
  db.sql("CREATE TABLE child (p INT, FOREIGN KEY (p) REFERENCES parent (id))");
  const auto s = connections::Session::open(road(db), db.name());
  // This form runs on a session that the caller keeps, so the switched-off checks would leak into
  // the caller's later statements if they were not restored.
  EXPECT_EQ(drop_tables(*s, db.name(), {"parent"}), 1u);
  EXPECT_EQ(my_tables(db), Strings{"child"});
  // The job's next statement sees the checks as they were.
  EXPECT_EQ(catalog::text_at(s->rows("SELECT @@SESSION.foreign_key_checks").rows.at(0), 0), "1");
}

TEST_P(MariadbRoads, DefinitionsAndDropsOfObjects) {
  MysqlScratch db;
  const auto c = road(db);
  db.sql("CREATE SEQUENCE `se``q` START WITH 3");
  db.sql("CREATE TABLE t (id INT)");
  db.sql("CREATE TRIGGER `tr``g` BEFORE INSERT ON t FOR EACH ROW SET NEW.id = NEW.id + 1");
  db.sql("CREATE FUNCTION `f``n`() RETURNS INT RETURN 1");
  db.sql("CREATE VIEW `v``w` AS SELECT id FROM t");
  // The server writes its options in lower case, so "start with 3" differs from the statement that
  // made the sequence.
  EXPECT_EQ(get_sequence_ddl(c, db.name(), "se`q").rfind("CREATE SEQUENCE `se``q` start with 3", 0),
            0u);
  EXPECT_NE(get_trigger_ddl(c, db.name(), "tr`g").find("SET NEW.id = NEW.id + 1"),
            std::string::npos);
  EXPECT_NE(get_function_ddl(c, db.name(), "f`n", "FUNCTION").find("RETURN 1"), std::string::npos);
  // The definition read over the road under test must be the same text as the one read over the
  // pool.
  EXPECT_EQ(get_table_ddl(c, db.name(), "t"), get_table_ddl(db.profile(), db.name(), "t"));
  EXPECT_EQ(duplicate_view(c, db.name(), "v`w"), "v`w_copy1");
  EXPECT_NE(get_view_ddl(c, db.name(), "v`w_copy1").find("VIEW `v``w_copy1` AS"),
            std::string::npos);
  // The copied view selects from t and not from the first view, so it outlives this drop.
  drop_view(c, db.name(), "v`w");
  drop_trigger(c, db.name(), "tr`g");
  drop_sequence(c, db.name(), "se`q");
  // MariaDB lists sequences among the tables, so this also shows that se`q is gone.
  EXPECT_EQ(my_tables(db), (Strings{"t", "v`w_copy1"}));
  // Dropping the same sequence again is an error that names it, not a silent success.
  EXPECT_NE(error_of([&] { drop_sequence(c, db.name(), "se`q"); }).find("se`q"), std::string::npos);
}

// Runs every case of the suite twice and ends the test names in pool or tunnel, so a failure tells
// its road.
INSTANTIATE_TEST_SUITE_P(Roads, MariadbRoads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tunnel" : "pool"; });

TEST(MariadbSchema, DropTablesReportsEachFailureAndGivesTheConnectionBackWithChecksOn) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE parent (id INT PRIMARY KEY)");
  db.sql("CREATE TABLE child (p INT, FOREIGN KEY (p) REFERENCES parent (id))");
  db.sql("CREATE TABLE last (id INT)");
  const std::string too_long(70, 'x');
  const std::string err = error_of([&] {
    // Two bad names, one of them last, show that the failures are gathered: parent and last go,
    // giving "2 of 4".
    drop_tables(db.profile(), db.name(), {"parent", too_long, "last", too_long + "y"});
  });
  EXPECT_EQ(err.rfind("2 of 4 tables dropped; these could not be dropped:\n" + too_long + ": ", 0),
            0u)
      << err;
  // The second failure starts a line of its own in the message.
  EXPECT_NE(err.find("\n" + too_long + "y: "), std::string::npos) << err;
  // The referenced parent went, since the checks were off for the drops.
  EXPECT_EQ(my_tables(db), Strings{"child"});
  // The connection that ran the drops went back with its checks on.
  auto pool = connections::get_mysql_pool(db.profile(), db.name());
  auto lease = pool->acquire();
  // The variable belongs to the session. A pooled connection returned with 0 would let later users
  // break foreign keys unnoticed.
  EXPECT_EQ(lease->query_value("SELECT @@SESSION.foreign_key_checks"), "1");
  // An empty list is no error and counts zero.
  EXPECT_EQ(drop_tables(db.profile(), db.name(), {}), 0u);
}

TEST(MariadbSchema, ColumnChangeKeepsCollationOnUpdateAndCommentButTakesTheTypeAsGiven) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql(
      "CREATE TABLE t (id INT PRIMARY KEY, u INT UNSIGNED NOT NULL, s VARCHAR(10) CHARACTER SET "
      "latin1 COLLATE latin1_german1_ci COMMENT 'it''s \\\\ here', ts TIMESTAMP NULL DEFAULT NULL "
      "ON UPDATE CURRENT_TIMESTAMP, g INT AS (id * 2) VIRTUAL, n INT UNSIGNED, z INT(5) UNSIGNED "
      "ZEROFILL)");
  // 4000000000 is above the signed INT limit of 2147483647, so it also shows that the change of u
  // to bigint keeps large values.
  db.sql("INSERT INTO t (id, u, s) VALUES (1, 4000000000, 'x')");
  const auto& c = db.profile();
  // The empty optionals stand for what the caller did not mention. Only the type and NOT NULL are
  // given for u.
  modify_column(
      c, db.name(), "t",
      {"u", "u", "bigint unsigned", false, std::nullopt, false, std::nullopt, std::nullopt});
  // A type text without UNSIGNED (or ZEROFILL) makes the column signed.
  modify_column(c, db.name(), "t",
                {"n", "n", "int", true, std::nullopt, false, std::nullopt, std::nullopt});
  modify_column(c, db.name(), "t",
                {"z", "z", "int(5)", true, std::nullopt, false, std::nullopt, std::nullopt});
  // Negative values fit only if n and z really became signed.
  db.sql("INSERT INTO t (id, u, n, z) VALUES (2, 1, -5, -7)");
  // Renames s and moves it behind id. The type names no character set, so the column's latin1
  // collation has to be carried over, and its comment, with a quote and a backslash, has to be
  // quoted again without change.
  modify_column(c, db.name(), "t",
                {"s", "s2", "varchar(20)", true, std::nullopt, false, std::nullopt, "id"});
  // The ON UPDATE clause is not mentioned either; a plain MODIFY without it would drop it.
  modify_column(c, db.name(), "t",
                {"ts", "ts", "timestamp", true, std::nullopt, false, std::nullopt, std::nullopt});
  // The expression of g must be repeated in the statement, or the column would become an ordinary
  // one. Here the comment is given, so "twice" is set.
  modify_column(c, db.name(), "t",
                {"g", "g", "int", true, std::nullopt, false, "twice", std::nullopt});
  EXPECT_EQ(my(db,
               "SELECT COLUMN_NAME, COLUMN_TYPE, COALESCE(COLLATION_NAME, ''), EXTRA, "
               "COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND "
               "TABLE_NAME = 't' ORDER BY ORDINAL_POSITION",
               {db.name()}),
            (Strings{"id|int(11)|||", "s2|varchar(20)|latin1_german1_ci||it's \\ here",
                     "u|bigint(20) unsigned|||", "ts|timestamp||on update current_timestamp()|",
                     "g|int(11)||VIRTUAL GENERATED|twice", "n|int(11)|||", "z|int(5)|||"}));
  // For id 1, g is 1 * 2 = 2 and the unset n and z read as empty; for id 2, g is 4. The 7 is not
  // padded to five digits, so ZEROFILL is gone too.
  EXPECT_EQ(my(db, "SELECT u, g, n, z FROM " + mysql_name(db.name(), "t") + " ORDER BY id"),
            (Strings{"4000000000|2||", "1|4|-5|-7"}));
}

TEST(MariadbSchema, CopiesLeaveGeneratedColumnsToTheServer) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  // An expression default is a stored value: the copy keeps the row's own,
  // not the time of the copy.
  db.sql(
      "CREATE TABLE g (a INT, b INT AS (a * 2) VIRTUAL, c INT INVISIBLE DEFAULT 5, d DATETIME "
      "DEFAULT (NOW() - INTERVAL 1 DAY))");
  // The values differ from the defaults on purpose: c is 9 and 8 instead of 5, and d is an old
  // date and a NULL. c is also INVISIBLE, so a copy by SELECT * would miss it.
  db.sql("INSERT INTO g (a, c, d) VALUES (1, 9, '2001-02-03 04:05:06'), (2, 8, NULL)");
  // Takes the first copy name, so the duplicate has to move on to g_copy2.
  db.sql("CREATE TABLE g_copy1 (x INT)");
  EXPECT_EQ(duplicate_table(db.profile(), db.name(), "g"), "g_copy2");
  // The server computed b anew from a, as 2 and 4, while c and d came from the source rows.
  EXPECT_EQ(my(db, "SELECT a, b, c, d FROM g_copy2 ORDER BY a"),
            (Strings{"1|2|9|2001-02-03 04:05:06", "2|4|8|"}));
  // A copy into a table that exists fails at CREATE and copies nothing.
  EXPECT_NE(error_of([&] {
              copy_table(db.profile(), db.name(), "g", db.name(), "g_copy1");
            }).find("1050"),
            std::string::npos);
  // The source has two rows, so a count of zero shows that the failed CREATE stopped the copy
  // before its INSERT.
  EXPECT_EQ(my(db, "SELECT COUNT(*) FROM g_copy1"), Strings{"0"});
}

// A copy into another database draws its ids from a sequence of that
// database: the source's is copied there at its position when missing, and
// one already there is used as it stands; the source can go afterwards.
TEST(MariadbSchema, CopyToAnotherDatabaseTakesItsSequenceAlong) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src, dst;
  // NOCACHE keeps the stored position exact: after 100 and 105 the next value is 110. With a
  // cache, the server would have stored a position beyond the whole reserved block.
  src.sql("CREATE SEQUENCE `s``q` START WITH 100 INCREMENT BY 5 NOCACHE");
  src.sql("CREATE SEQUENCE other START WITH 7");
  src.sql("CREATE TABLE t (id INT DEFAULT NEXTVAL(`s``q`), k INT DEFAULT NEXTVAL(other), v INT)");
  src.sql("INSERT INTO t (v) VALUES (1), (2)");
  // The target already has a sequence of this name at 500, and the copy must not reset it to the
  // source's position.
  dst.sql("CREATE SEQUENCE other START WITH 500");
  copy_table(src.profile(), src.name(), "t", dst.name(), "t");
  // If a default in the copied table still pointed at the source database, the next insert would
  // fail.
  src.sql("DROP DATABASE `" + src.name() + "`");
  dst.sql("INSERT INTO t (v) VALUES (3)");
  // The first two rows keep their copied ids. The third draws 110 from the copied s`q and 500 from
  // the target's own sequence.
  EXPECT_EQ(my(dst, "SELECT id, k, v FROM t ORDER BY v"),
            (Strings{"100|7|1", "105|8|2", "110|500|3"}));
}

// A system-versioned table's copy keeps every version with its period,
// whether the table names its period columns or has them hidden.
TEST(MariadbSchema, CopiesKeepSystemVersionedHistory) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src, dst;
  for (const char* statement : test::kMariadbVersionedFixture) src.sql(statement);
  // FOR SYSTEM_TIME ALL returns past versions beside current ones. The period's ends are part of
  // each text, so a copy that restamped its rows would differ; the order by id and end makes the
  // lists comparable.
  const auto versions = [](const MysqlScratch& db, const std::string& t, const char* start,
                           const char* end) {
    return my(db, "SELECT CONCAT(id, ':', x, ':', " + std::string(start) + ", ':', " + end +
                      ") FROM " + t + " FOR SYSTEM_TIME ALL ORDER BY id, " + end);
  };
  // Table h is read through MariaDB's hidden row_start and row_end, while p has named its own
  // columns s and e.
  for (const auto& [t, start, end] :
       {std::tuple{"h", "row_start", "row_end"}, std::tuple{"p", "s", "e"}}) {
    SCOPED_TRACE(t);
    const Strings want = versions(src, t, start, end);
    // Makes sure there is history to lose; two empty lists would also be equal.
    ASSERT_EQ(want.size(), 3u);
    copy_table(src.profile(), src.name(), t, dst.name(), t);
    EXPECT_EQ(versions(dst, t, start, end), want);
    // Duplicating within one database must keep the history just as copying to another one does.
    const std::string copy = duplicate_table(src.profile(), src.name(), t);
    EXPECT_EQ(versions(src, copy, start, end), want);
    // The session that wrote the history gave its setting back.
    EXPECT_EQ(my(src, "SELECT @@session.system_versioning_insert_history"), (Strings{"0"}));
  }
}

// The same through the HTTP tunnel, whose requests are sessions of their
// own.
TEST(MariadbSchema, CopiesKeepSystemVersionedHistoryThroughTheTunnel) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src, dst;
  for (const char* statement : test::kMariadbVersionedFixture) src.sql(statement);
  const std::string all =
      "SELECT CONCAT(id, ':', x, ':', row_start, ':', row_end) FROM h FOR "
      "SYSTEM_TIME ALL ORDER BY id, row_end";
  // Copies over the tunnel. A session setting from one request is gone in the next, so what the
  // history needs must travel with the insert that writes it.
  copy_table(src.tunnel_profile(), src.name(), "h", dst.name(), "h");
  EXPECT_EQ(my(dst, all), my(src, all));
  // Equal results would prove nothing if both were empty, so the number of versions is checked
  // too.
  EXPECT_EQ(my(dst, all).size(), 3u);
}

TEST(MariadbSchema, CreatesAndCallerWordsThatCannotChangeTheStatement) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  const auto& c = db.profile();
  // Both columns end in true, the flag for a unique key, but i`d is already the primary key and
  // gets no second key. The default of code is SQL text, with its quotes included.
  const Columns cols = {{"i`d", "INT", false, true, true, std::nullopt, true},
                        {"code", "VARCHAR(5)", true, false, false, std::string("'x'"), true}};
  // The answer is the statement that ran. With no engine or character set given, it falls back to
  // InnoDB and utf8mb4.
  EXPECT_EQ(create_table(c, db.name(), "n`t", cols, std::nullopt, std::nullopt),
            "CREATE TABLE " + mysql_name(db.name(), "n`t") +
                " (`i``d` INT AUTO_INCREMENT NOT NULL, `code` VARCHAR(5) NULL DEFAULT 'x', "
                "PRIMARY KEY (`i``d`), UNIQUE KEY (`code`)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  EXPECT_EQ(my(db,
               "SELECT COLUMN_NAME, COLUMN_KEY, EXTRA FROM information_schema.COLUMNS WHERE "
               "TABLE_SCHEMA = ? AND TABLE_NAME = 'n`t' ORDER BY ORDINAL_POSITION",
               {db.name()}),
            (Strings{"i`d|PRI|auto_increment", "code|UNI|"}));
  // A character set with a statement tacked on stays one unknown word.
  const std::string err = error_of([&] {
    create_table(c, db.name(), "x", cols, std::string("InnoDB; DROP"),
                 std::string("utf8mb4; DROP"));
  });
  // Cleaning removes the semicolon and the space, so "utf8mb4; DROP" becomes the single word
  // utf8mb4DROP, which the server rejects as unknown.
  EXPECT_NE(err.find("'utf8mb4DROP'"), std::string::npos) << err;
  // The character set is left out this time, so that the error comes from the engine's name.
  const std::string engine_err = error_of(
      [&] { create_table(c, db.name(), "x", cols, std::string("InnoDB; DROP"), std::nullopt); });
  EXPECT_NE(engine_err.find("InnoDBDROP"), std::string::npos) << engine_err;
  // A table without columns is refused with an Error.
  EXPECT_THROW(create_table(c, db.name(), "x", {}, std::nullopt, std::nullopt), Error);
  // None of the refused calls above left a table behind.
  EXPECT_EQ(my_tables(db), Strings{"n`t"});

  // Holds both a backtick and a double quote, so the database's name is tested like the tables'
  // names.
  const std::string dbname = db.name() + "`d\"b";
  // The trailing space and the stray quote are cleaned away, and the remaining names are valid, so
  // the database gets utf8mb4_bin.
  create_database(c, dbname, std::string("utf8mb4 "), std::string("utf8mb4_bin'"));
  EXPECT_EQ(my(db,
               "SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE "
               "SCHEMA_NAME = ?",
               {dbname}),
            Strings{"utf8mb4_bin"});
  alter_database_charset(c, dbname, "latin1", "latin1_swedish_ci");
  // Made as utf8mb4 although the database is now latin1, so the conversion has something to
  // change.
  create_table(c, dbname, "t", cols, std::nullopt, std::string("utf8mb4"));
  convert_table_charset(c, dbname, "t", "latin1", "latin1_bin");
  EXPECT_EQ(
      my(db, "SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?",
         {dbname}),
      Strings{"latin1_swedish_ci"});
  // latin1_bin differs from the database's latin1_swedish_ci, so the table got the collation it
  // was given and not the default.
  EXPECT_EQ(my(db, "SELECT TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?",
               {dbname}),
            Strings{"latin1_bin"});
  // Nothing is left of "--" after cleaning, so the call is refused, and the message shows the text
  // as the caller wrote it.
  EXPECT_EQ(error_of([&] { convert_table_charset(c, dbname, "t", "latin1", "--"); }),
            "Invalid character set / collation: '--'");
  // Both names bad: the character set is cleaned first and named.
  EXPECT_EQ(error_of([&] { convert_table_charset(c, dbname, "t", ";;", "--"); }),
            "Invalid character set / collation: ';;'");
  EXPECT_EQ(error_of([&] { alter_database_charset(c, dbname, ";;", "--"); }),
            "Invalid character set / collation: ';;'");
  drop_database(c, dbname);
  EXPECT_EQ(
      my(db, "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {dbname}),
      Strings{"0"});
}

TEST(MariadbSchema, PrimaryKeyReplacedInOneStatement) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE k (a INT NOT NULL, b INT NOT NULL COMMENT 'keep', PRIMARY KEY (a))");
  // MariaDB requires an AUTO_INCREMENT column to be a key, so dropping the old key, adding the new
  // one and changing b belong in one statement. Such a column cannot have a default either, so the
  // given "0" must not reach the statement.
  set_primary_key(db.profile(), db.name(), "k", true, {"b", "a"},
                  {{"b", "INT", false, std::string("0"), true, std::nullopt}});
  // The columns keep their places, and b keeps the comment that the call did not mention.
  EXPECT_EQ(my(db,
               "SELECT COLUMN_NAME, EXTRA, COLUMN_COMMENT FROM information_schema.COLUMNS WHERE "
               "TABLE_SCHEMA = ? AND TABLE_NAME = 'k' ORDER BY ORDINAL_POSITION",
               {db.name()}),
            (Strings{"a||", "b|auto_increment|keep"}));
  // The key's order is the caller's, b before a, and not the table's.
  EXPECT_EQ(my(db,
               "SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE "
               "TABLE_SCHEMA = ? AND TABLE_NAME = 'k' AND CONSTRAINT_NAME = 'PRIMARY' ORDER "
               "BY ORDINAL_POSITION",
               {db.name()}),
            (Strings{"b", "a"}));
}

TEST(MariadbSchema, DefinitionsViewsTriggersSequencesAndRoutines) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  const auto& c = db.profile();
  db.sql("CREATE SEQUENCE `se``q` START WITH 3");
  db.sql("CREATE TABLE t (id INT)");
  db.sql("CREATE TRIGGER `tr``g` BEFORE INSERT ON t FOR EACH ROW SET NEW.id = NEW.id + 1");
  db.sql("CREATE FUNCTION `f``n`() RETURNS INT RETURN 1");
  // MariaDB lets a function and a procedure share a name, so only the kind passed to
  // get_function_ddl tells them apart.
  db.sql("CREATE PROCEDURE `f``n`() SELECT 2");
  db.sql("CREATE VIEW `v``w` AS SELECT id FROM t");
  const std::string seq = get_sequence_ddl(c, db.name(), "se`q");
  EXPECT_EQ(seq.rfind("CREATE SEQUENCE `se``q` start with 3", 0), 0u) << seq;
  // The definition ends with a query for the sequence's current state, its name quoted and without
  // the database.
  const std::string frame =
      ";\n\n-- Current state (next_not_cached_value = next value to be handed out)\nSELECT * FROM "
      "`se``q`;\n";
  // Must hold before the next line: with a shorter text the subtraction would wrap around and
  // substr would throw.
  ASSERT_GE(seq.size(), frame.size()) << seq;
  EXPECT_EQ(seq.substr(seq.size() - frame.size()), frame) << seq;
  // The database's name is left out, so the definition can be run in another database.
  EXPECT_EQ(seq.find(db.name()), std::string::npos) << seq;
  EXPECT_NE(get_trigger_ddl(c, db.name(), "tr`g").find("SET NEW.id = NEW.id + 1"),
            std::string::npos);
  EXPECT_NE(get_function_ddl(c, db.name(), "f`n", "FUNCTION").find("RETURN 1"), std::string::npos);
  EXPECT_NE(get_function_ddl(c, db.name(), "f`n", "PROCEDURE").find("SELECT 2"), std::string::npos);
  // The kind is compared with its case: "procedure" in lower case is not PROCEDURE and gives the
  // function's text.
  EXPECT_NE(get_function_ddl(c, db.name(), "f`n", "procedure").find("RETURN 1"), std::string::npos);
  EXPECT_EQ(get_table_ddl(c, db.name(), "t").rfind("CREATE TABLE `t`", 0), 0u);

  // The first view still exists here, so the copy takes the name with _copy1.
  EXPECT_EQ(duplicate_view(c, db.name(), "v`w"), "v`w_copy1");
  EXPECT_NE(get_view_ddl(c, db.name(), "v`w_copy1").find("VIEW `v``w_copy1` AS"),
            std::string::npos);

  drop_view(c, db.name(), "v`w");
  drop_trigger(c, db.name(), "tr`g");
  drop_sequence(c, db.name(), "se`q");
  EXPECT_EQ(my_tables(db), (Strings{"t", "v`w_copy1"}));
  // Triggers are not in the table list, so their removal needs a count of its own.
  EXPECT_EQ(my(db, "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ?",
               {db.name()}),
            Strings{"0"});
  // No IF EXISTS: a sequence that is gone is the server's error.
  EXPECT_NE(error_of([&] { drop_sequence(c, db.name(), "se`q"); }).find("4091"), std::string::npos);
}

}  // namespace
}  // namespace quorsql::schema
