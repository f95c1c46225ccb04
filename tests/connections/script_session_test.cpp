// What a script's statements do to their session, as the tunnel's script
// run reads them: where its own transactions begin and end (a request may
// end only where none is open), and which variables and settings are read
// back and carried into later requests as literals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connections/mysql/script_session.hpp"
#include "core/error.hpp"

namespace quorsql::connections {
namespace {

// One script fed statement by statement to a fresh tracker. The marks in `open` pair up with the
// statements, so both must have the same length: "oo--" belongs to four statements, of which the
// third ended the transaction.
struct Case {
  const char* what;
  std::vector<const char*> statements;
  // After each statement: 'o' a transaction is open, '-' none.
  const char* open;
  // The autocommit state after the last statement. It is separate from `open`: with autocommit
  // off, no transaction is open until a statement starts one.
  bool autocommit_off;
};

// The rows cover both ways a transaction starts: an explicit START TRANSACTION or BEGIN, and any
// ordinary statement while autocommit is off. With autocommit off, the marks run "-o-o--": the SET
// opens nothing, INSERT 1 opens, COMMIT closes, INSERT 2 opens again, and switching autocommit on
// commits, so INSERT 3 leaves nothing open.
TEST(ScriptTransaction, OpensAndClosesAsTheServerDoes) {
  const std::vector<Case> cases = {
      {"plain statements", {"INSERT INTO t VALUES (1)", "SELECT 1"}, "--", false},
      {"START TRANSACTION ... COMMIT",
       {"START TRANSACTION", "INSERT INTO t VALUES (1)", "COMMIT", "INSERT INTO t VALUES (2)"},
       "oo--",
       false},
      {"BEGIN, BEGIN WORK, ROLLBACK and its savepoint form",
       {"begin;", "INSERT 1", "ROLLBACK TO SAVEPOINT a", "rollback", "BEGIN WORK", "commit work"},
       "ooo-o-",
       false},
      {"a compound statement is no transaction",
       {"BEGIN NOT ATOMIC SELECT 1; END", "START TRANSACTION READ ONLY", "COMMIT AND CHAIN",
        "COMMIT AND NO CHAIN"},
       "-oo-",
       false},
      {"DDL commits, a temporary table does not",
       {"START TRANSACTION", "CREATE TEMPORARY TABLE x (a INT)", "DROP TEMPORARY TABLE x",
        "CREATE TABLE y (a INT)", "INSERT 1"},
       "ooo--",
       false},
      {"autocommit off until COMMIT, and on again",
       {"SET autocommit=0", "INSERT 1", "COMMIT", "INSERT 2", "SET @@session.autocommit = ON",
        "INSERT 3"},
       "-o-o--",
       false},
      {"autocommit off in an executable comment and a list",
       {"/*!40101 SET @a = 'x, autocommit=1', AUTOCOMMIT = 0 */;", "INSERT 1",
        "LOCK TABLES t WRITE"},
       "-o-",
       true},
      {"autocommit on while it is on commits nothing",
       {"START TRANSACTION", "INSERT 1", "SET autocommit = 1", "INSERT 2", "COMMIT"},
       "oooo-",
       false},
      {"autocommit from off to on commits a START TRANSACTION too",
       {"SET autocommit = 0", "START TRANSACTION", "INSERT 1", "SET autocommit = 1", "INSERT 2"},
       "-oo--",
       false},
      {"a quoted autocommit is no setting", {"SET @a = 'autocommit=0'", "INSERT 1"}, "--", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tracker for each row, since open state and autocommit carry over from one statement to
    // the next.
    ScriptTransaction t;
    std::string got;
    for (const char* s : c.statements) {
      t.feed(s);
      // The state is sampled after every statement and compared as one string, so a failure shows
      // at which statement the tracker went astray.
      got += t.open() ? 'o' : '-';
    }
    EXPECT_EQ(got, c.open);
    EXPECT_EQ(t.autocommit_off(), c.autocommit_off);
  }
  // A rollback reported from outside, not read from a statement, closes the transaction but keeps
  // autocommit off: the session's setting outlives the transaction, and the next ordinary
  // statement would open another.
  ScriptTransaction undone;
  undone.feed("SET autocommit = 0");
  undone.feed("INSERT 1");
  undone.rolled_back();
  EXPECT_FALSE(undone.open());
  EXPECT_TRUE(undone.autocommit_off());
}

// Each row reads one statement on its own, with no session state behind it. Names come out in
// lower case, without quotes and with doubled quotes undone: @`Odd ``name` is listed as "odd
// `name". Text inside string literals names nothing, and neither does the host part of 'u'@'h'.
TEST(SessionChange, WhatAStatementMayChangeOfItsSession) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* statement;
    // The user variables the statement mentions, even if it only reads them, and the session
    // settings it changes. Global settings are left out, as they do not belong to the session;
    // autocommit is not listed here either.
    Names user_variables, settings;
    // Whether values must be fetched from the server after the statement. It does not follow from
    // the lists: INSERT with @pid names a variable but changes none, while CALL p() names nothing
    // and may still change variables known from earlier statements.
    bool read_back;
    // The USE statement without its leading comment; null where the row expects none.
    const char* use = nullptr;
    // Settings handed back to the server's own value. For the timestamp that is DEFAULT or a zero
    // such as 0.0, while 0.5 is a real value and stays a setting to carry.
    Names released = {};
  };
  // SET NAMES is one statement but moves three settings, listed in this order.
  const Names names = {"character_set_client", "character_set_results", "collation_connection"};
  const std::vector<Case> cases = {
      // A dump's first statement carries its header, and the client's
      // sandbox line, which no server runs.
      {"/*M!999999\\- enable the sandbox mode */ \n-- MariaDB dump 10.19\n--\n-- Host: x\n"
       "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */",
       {"old_character_set_client"},
       {},
       true},
      {"/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */",
       {"old_unique_checks"},
       {"unique_checks"},
       true},
      {"/*M!100616 SET NOTE_VERBOSITY=@OLD_NOTE_VERBOSITY */",
       {"old_note_verbosity"},
       {"note_verbosity"},
       true},
      {"/*!40101 SET NAMES utf8mb4 */", {}, names, true},
      {"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED",
       {},
       {"tx_isolation", "tx_read_only"},
       true},
      {"SET GLOBAL max_connections = 10, sql_mode = ''", {}, {}, false},
      {"SET @@GLOBAL.x = 1, @@session.sql_mode = 'ANSI'", {}, {"sql_mode"}, true},
      {"SET autocommit = 0, TIMESTAMP = 5, insert_id = 3", {}, {"timestamp", "insert_id"}, true},
      // A binary log's clock and connection id; the clock given back.
      {"SET TIMESTAMP=1700000000/*!*/", {}, {"timestamp"}, true},
      {"SET timestamp = DEFAULT, @@session.pseudo_thread_id=5",
       {},
       {"pseudo_thread_id"},
       true,
       nullptr,
       {"timestamp"}},
      {"SET @@timestamp = 0.0 /*!*/", {}, {}, false, nullptr, {"timestamp"}},
      {"SET timestamp = 0.5", {}, {"timestamp"}, true},
      {"SET rand_seed1 = 1, identity = 5", {}, {}, false},
      // Read at the end of each request instead, as every insert sets it.
      {"SET LAST_INSERT_ID=777/*!*/", {}, {}, false},
      {"SET STATEMENT max_statement_time = 1 FOR SELECT @a", {"a"}, {}, false},
      {"SET @pid = LAST_INSERT_ID()", {"pid"}, {}, true},
      {"SET @`Odd ``name` := 1, @'q' = 2", {"odd `name", "q"}, {}, true},
      // Reading a variable changes nothing; INSERT INTO is no SELECT INTO.
      {"INSERT INTO t VALUES (@pid, '@not', `@nor`)", {"pid"}, {}, false},
      {"SELECT 1, 2 INTO @a, @B", {"a", "b"}, {}, true},
      {"UPDATE t SET n = (@n := @n + 1)", {"n"}, {}, true},
      {"CREATE DEFINER=`root`@`localhost` VIEW v AS SELECT 'u'@'h', x@y", {}, {}, false},
      {"SELECT @@session.sql_mode, @@x", {}, {}, false},
      {"CALL p()", {}, {}, true},
      {"-- where\nUSE `db`", {}, {}, false, "USE `db`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const SessionChange got = session_change(c.statement);
    // These are vectors, so the order counts as well: names are expected as the statement gives
    // them, timestamp before insert_id in the row that sets both.
    EXPECT_EQ(got.user_variables, c.user_variables);
    EXPECT_EQ(got.settings, c.settings);
    EXPECT_EQ(got.read_back, c.read_back);
    // An absent USE and an empty one compare equal here, so rows without a USE can leave the field
    // null.
    EXPECT_EQ(got.use.value_or(""), c.use ? c.use : "");
    EXPECT_EQ(got.released, c.released);
  }
}

TEST(SessionChange, WhatAStatementDoesWithLastInsertIdAndTheSeeds) {
  struct Case {
    const char* statement;
    // Four independent facts. `reads` means the statement uses the session's present value, so
    // that value must be in place before it runs; `sets` is an explicit SET; `may_change` also
    // covers inserts and calls that could produce a new value; `seeds` marks a SET of the random
    // seeds.
    bool reads, sets, may_change, seeds;
  };
  // LAST_INSERT_ID(id + 1) with an argument stores a value and reads none, so it counts as a
  // change only. A column or a user variable of the same name is neither, and @@identity is a
  // second name for the same setting.
  const std::vector<Case> cases = {
      {"INSERT INTO c VALUES (LAST_INSERT_ID(), 'LAST_INSERT_ID()')", true, false, true, false},
      {"/*!40000 REPLACE INTO t (a) VALUES (1) */", false, false, true, false},
      {"SELECT last_insert_id( ) + 1", true, false, false, false},
      {"SELECT @@identity FROM t", true, false, false, false},
      {"SELECT t.last_insert_id, @last_insert_id, last_insert_id FROM t", false, false, false,
       false},
      {"UPDATE t SET id = LAST_INSERT_ID(id + 1)", false, false, true, false},
      {"SET LAST_INSERT_ID = 5", false, true, true, false},
      {"SET @@session.identity = 5, @x = @@SESSION.last_insert_id", true, true, true, false},
      {"SET @@RAND_SEED1=765431/*!*/, @@RAND_SEED2=1000", false, false, false, true},
      {"SET @rand_seed1 = 1", false, false, false, false},
      {"CREATE TABLE t2 (id INT AUTO_INCREMENT PRIMARY KEY) SELECT n FROM t", false, false, true,
       false},
      {"DELETE FROM t WHERE id = 1", false, false, false, false},
      {"CALL p()", false, false, true, false},
      {"-- a comment with LAST_INSERT_ID()\nSELECT 1", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const SessionChange got = session_change(c.statement);
    EXPECT_EQ(got.reads_last_insert_id, c.reads);
    EXPECT_EQ(got.sets_last_insert_id, c.sets);
    EXPECT_EQ(got.may_change_last_insert_id, c.may_change);
    EXPECT_EQ(got.seeds_random, c.seeds);
    // The separate question about the seeds must agree with the full reading of the statement, on
    // every row.
    EXPECT_EQ(seeds_next_statement(c.statement), c.seeds);
  }
}

// Follows the id through known and lost. The flag passed along with a cell says whether a SET in
// the request gave the value, which matters only for a 0 read back after the id was lost.
TEST(ScriptSessionState, LastInsertIdIsKnownOnlyFromWhatTheServerSaid) {
  ScriptSessionState state;
  EXPECT_TRUE(state.last_insert_id_known());
  EXPECT_NE(state.last_insert_id_read_sql().find("HEX(@@SESSION.last_insert_id)"),
            std::string::npos)
      << state.last_insert_id_read_sql();
  // A fresh session reads 0 already: nothing to set.
  state.take_last_insert_id("X0", false);
  EXPECT_TRUE(state.statements().empty());
  state.take_last_insert_id("X41", false);
  EXPECT_EQ(state.statements(), std::vector<std::string>{"SET SESSION last_insert_id = 41"});
  // Once lost, the old 41 must not be sent again: a stale id would look right to the script and be
  // wrong.
  state.lose_last_insert_id();
  EXPECT_FALSE(state.last_insert_id_known());
  EXPECT_TRUE(state.statements().empty());
  // Not known, the request began at a fresh session's 0: a 0 read back is
  // that 0 unless a SET gave it; any other value a statement of it set.
  state.take_last_insert_id("X0", false);
  EXPECT_FALSE(state.last_insert_id_known());
  state.take_last_insert_id("X0", true);
  EXPECT_TRUE(state.last_insert_id_known());
  state.lose_last_insert_id();
  // The largest unsigned 64-bit value, 2^64 - 1, must pass through digit by digit; a signed
  // integer or a double on the way would alter it.
  state.take_last_insert_id("X18446744073709551615", false);
  EXPECT_EQ(state.statements(),
            std::vector<std::string>{"SET SESSION last_insert_id = 18446744073709551615"});
  // The id must be a plain integer cell. NULL, a double, a string and a number with text after it
  // are refused, because the cell's text goes into a SET statement.
  for (const engines::TextCell& bad :
       std::vector<engines::TextCell>{std::nullopt, "D1.5", "Sbinary binary 31", "X1; DROP"})
    EXPECT_THROW(state.take_last_insert_id(bad, false), Error) << bad.value_or("NULL");
}

// The database a session is in, as the script moves it: a USE, and a
// DROP of the database it is in, which leaves it in none until the next
// USE; a DROP of another database, or one that only names it, does not.
TEST(ScriptSessionState, FollowsTheDatabaseTheScriptDrops) {
  struct Case {
    const char* name;
    std::vector<const char*> statements;
    bool no_database;
    // What a later request must send first. The database given at construction does not appear,
    // only one the script chose by USE; a drop of the current database clears that too.
    std::vector<std::string> carried;
  };
  const std::vector<Case> cases = {
      {"its own, by a bare name", {"DROP DATABASE shop"}, true, {}},
      {"its own, quoted, if it exists", {"drop schema if exists `shop`;"}, true, {}},
      {"one it went to", {"USE `o``dd`", "DROP DATABASE `o``dd`"}, true, {}},
      {"another one", {"DROP DATABASE other"}, false, {}},
      {"another one after a USE", {"USE a", "DROP DATABASE shop"}, false, {"USE a"}},
      {"a name in another case", {"DROP DATABASE Shop"}, false, {}},
      {"only named in a comment", {"/* DROP DATABASE shop */ SELECT 1"}, false, {}},
      {"then a USE", {"DROP DATABASE shop", "USE b"}, false, {"USE b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session starts in shop. Names are compared with their case, so dropping Shop leaves it
    // where it is.
    ScriptSessionState state("shop");
    for (const char* statement : c.statements) state.note(session_change(statement));
    EXPECT_EQ(state.no_database(), c.no_database);
    EXPECT_EQ(state.statements(), c.carried);
  }
}

TEST(ScriptSessionState, CarriesValuesAsLiterals) {
  ScriptSessionState state;
  // With no variable or setting noted there is nothing to ask the server, and the query is empty.
  EXPECT_EQ(state.read_back_sql(), "");
  state.note(session_change("USE a"));
  // One variable for each kind of literal: integer, decimal, double, text, binary and NULL. Each
  // must come back with its own type, as 1.5 and 1e0 differ to the server.
  state.note(session_change("SET @i = 1, @d = 1.5, @f = 1e0, @s = 'x', @b = _binary 'y', @n = 1"));
  state.note(session_change("SET NAMES latin1, sql_mode = 'ANSI'"));
  // The second USE replaces the first; only the last database is carried.
  state.note(session_change("USE b"));
  const std::string sql = state.read_back_sql();
  EXPECT_TRUE(sql.starts_with("SELECT CASE WHEN @`i` IS NULL THEN NULL")) << sql;
  EXPECT_NE(sql.find("COERCIBILITY(@@SESSION.collation_connection)"), std::string::npos) << sql;
  // Nothing is set before its value was read back.
  EXPECT_EQ(state.statements(), std::vector<std::string>{"USE b"});
  // One cell for each noted name, in the order noted: six variables, then client set, result set,
  // collation and sql_mode. The leading letter gives the form: X is copied as an exact number, D
  // gets "e0" so it stays a double, and S holds character set, collation and the bytes in hex,
  // where 78 is the "x" set above. NULL has no letter, and empty text has nothing after its last
  // space.
  state.take({"X-18446744073709551615", "X1.50", "D0.30000000000000004", "Sutf8mb4 utf8mb4_bin 78",
              "Sbinary binary 00FF", std::nullopt, "Slatin1 latin1_swedish_ci 6C6174696E31",
              std::nullopt, "Slatin1 latin1_swedish_ci 6C6174696E31",
              "Sutf8mb3 utf8mb3_general_ci "});
  // The collation after the character sets, as setting a set resets it.
  const std::vector<std::string> want = {
      "USE b",
      "SET @`i` = -18446744073709551615",
      "SET @`d` = 1.50",
      "SET @`f` = 0.30000000000000004e0",
      "SET @`s` = _utf8mb4 X'78' COLLATE utf8mb4_bin",
      "SET @`b` = _binary X'00FF'",
      "SET @`n` = NULL",
      "SET SESSION character_set_client = _latin1 X'6C6174696E31' COLLATE latin1_swedish_ci",
      "SET SESSION character_set_results = NULL",
      "SET SESSION sql_mode = _utf8mb3 '' COLLATE utf8mb3_general_ci",
      "SET SESSION collation_connection = _latin1 X'6C6174696E31' COLLATE latin1_swedish_ci",
  };
  EXPECT_EQ(state.statements(), want);
  // Only the forms the read-back gives ever reach SQL.
  for (const engines::TextCell& bad :
       std::vector<engines::TextCell>{"X1; DROP TABLE t", "Sutf8 x' y 00", "S", "D1 OR 1", "?1"}) {
    // A fresh state for each cell, so one refusal cannot hide or cause the next.
    ScriptSessionState one;
    one.note(session_change("SET @v = 1"));
    EXPECT_THROW(one.take({bad}), Error) << *bad;
  }
  // The clock holds until it is given back; insert_id until it is used.
  ScriptSessionState replay;
  EXPECT_FALSE(replay.insert_id_pending());
  replay.note(session_change("SET TIMESTAMP=1700000000, INSERT_ID=7"));
  EXPECT_TRUE(replay.insert_id_pending());
  // The timestamp comes back as a double and so is sent with "e0"; insert_id is an exact integer.
  replay.take({"D1700000000", "X7"});
  EXPECT_EQ(replay.statements(), (std::vector<std::string>{"SET SESSION timestamp = 1700000000e0",
                                                           "SET SESSION insert_id = 7"}));
  // Reading the value back does not use it up. It stays pending, and is sent again, until the
  // server reports it gone.
  EXPECT_TRUE(replay.insert_id_pending());
  // A 0 read back means an insert took the value, so 7 is dropped from what is sent. Sending it
  // again would give a later insert the same id.
  replay.take_settings({"insert_id"}, {"X0"});
  EXPECT_FALSE(replay.insert_id_pending());
  EXPECT_EQ(replay.statements(), std::vector<std::string>{"SET SESSION timestamp = 1700000000e0"});
  // Noted again by the statement that set it, it stays used up.
  replay.note(session_change("SET INSERT_ID=7"));
  EXPECT_FALSE(replay.insert_id_pending());
  // The later read of single settings is as strict as the full one: the cell must have a known
  // form, and there must be one cell for each name.
  EXPECT_THROW(replay.take_settings({"insert_id"}, {"X1; DROP TABLE t"}), Error);
  EXPECT_THROW(replay.take_settings({"insert_id", "timestamp"}, {"X1"}), Error);
  // Giving the clock back removes it from both the query and the statements, so later requests run
  // on the server's own time.
  replay.note(session_change("SET timestamp = DEFAULT"));
  EXPECT_EQ(replay.read_back_sql().find("timestamp"), std::string::npos);
  EXPECT_TRUE(replay.statements().empty());
  // Two variables but one cell: values are matched by position, so a short row is refused as a
  // whole.
  ScriptSessionState short_row;
  short_row.note(session_change("SET @a = 1, @b = 2"));
  EXPECT_THROW(short_row.take({"X1"}), Error);
}

}  // namespace
}  // namespace quorsql::connections
