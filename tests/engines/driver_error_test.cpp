// The kind, driver code and SQLSTATE that each engine's errors carry, read
// from real server errors; and the driver wrappers that keep every driver
// call inside the engines (COPY, cancel, password hashing, SQLite stops,
// MySQL warnings and multi statements).
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_cancel.hpp"
#include "engines/postgres/pg_copy.hpp"
#include "engines/postgres/pg_stream.hpp"
#include "engines/row_sink.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "engines/sqlite/sqlite_interrupt.hpp"
#include "mysql_test_session.hpp"
#include "pg_test_session.hpp"
#include "support/testenv.hpp"
#include "tds_fixture.hpp"

namespace quorsql::engines {
namespace {

// The Error `f` throws; a case that throws nothing fails.
Error thrown_by(const std::function<void()>& f) {
  // Only Error is caught; another exception type passes through to the test framework. The result
  // is returned by value, so it outlives the handler.
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "nothing was thrown";
  // ADD_FAILURE does not end the test, so a general Error goes back and the caller's own checks
  // still run and name the case.
  return Error("nothing was thrown");
}

// Counts rows and drops their cells, for a streamed statement that is expected to fail. The column
// flag turns true at set_columns, even for an empty list.
class NoRows final : public RowSink {
 public:
  void set_columns(std::vector<std::string>, std::vector<std::string>) override { has_ = true; }
  bool has_columns() const override { return has_; }
  void begin_row() override { ++rows_; }
  void cell(std::optional<std::string_view>) override {}
  void end_row() override {}
  uint64_t rows_total() const override { return rows_; }

 private:
  bool has_ = false;
  uint64_t rows_ = 0;
};

TEST(DriverError, KindCodeAndStateOfRealServerErrors) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  auto my = mysql::Connection::connect(mysql::test_server_options());
  // Temporary tables belong to their session, so the seeded rows vanish with it and parallel runs
  // on one server do not meet.
  my->execute("CREATE TEMPORARY TABLE kinds (id INT PRIMARY KEY)");
  my->execute("INSERT INTO kinds VALUES (1)");
  auto pg = postgres::Connection::connect(postgres::test_server_options());
  pg->execute("CREATE TEMP TABLE kinds (id int PRIMARY KEY)");
  pg->execute("INSERT INTO kinds VALUES (1)");
  // Declared before the database, so it is destroyed after it: the file is closed before its
  // directory goes.
  testenv::TempDir dir;
  auto lite = sqlite::Database::open((dir / "k.db").string(), sqlite::OpenMode::read_write_create);
  lite->execute("CREATE TABLE kinds (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
  lite->execute("INSERT INTO kinds VALUES (1, 'a')");
  // The variable shares its name with the mssql namespace. A name in front of :: is looked up
  // among namespaces and types only, so mssql::mssql_connect below still resolves.
  testing::ScriptedMssql mssql;

  // A field stays 0 or empty where the engine has no such value: PostgreSQL gives a SQLSTATE but
  // no number, SQLite and SQL Server a number but no SQLSTATE. Only the start of the text is
  // compared, since the rest may vary with the server.
  struct Case {
    const char* what;
    std::function<void()> run;
    ErrorKind kind;
    int code;
    const char* sqlstate;
    const char* text_start;
  };
  // The lambdas hold references to the sessions above and run later in the loop, so the sessions
  // must outlive this list. SQLite reports extended codes, with the general constraint code 19 in
  // the low byte: 2067 is 8 * 256 + 19 and 1299 is 5 * 256 + 19.
  const std::vector<Case> cases = {
      {"MySQL syntax error", [&] { my->execute("SELEC 1"); }, ErrorKind::mysql, 1064, "42000",
       "error returned from database: 1064 (42000): You have an error in your SQL syntax"},
      {"MySQL unknown table, prepared",
       [&] { my->execute_params("SELECT * FROM no_such_table WHERE id = ?", {"1"}); },
       ErrorKind::mysql, 1146, "42S02", "error returned from database: 1146 (42S02): "},
      {"MySQL duplicate key", [&] { my->execute("INSERT INTO kinds VALUES (1)"); },
       ErrorKind::mysql, 1062, "23000", "error returned from database: 1062 (23000): Duplicate"},
      {"MySQL refused login",
       [&] {
         // Only the password changes, so the refusal comes from the login and not from a wrong
         // host or port.
         auto o = mysql::test_server_options();
         o.password = "not the password";
         mysql::Connection::connect(o);
       },
       ErrorKind::mysql, 1045, "28000",
       "error returned from database: 1045 (28000): Access denied"},
      {"PostgreSQL undefined table", [&] { pg->execute("SELECT * FROM no_such_table"); },
       ErrorKind::postgres, 0, "42P01",
       "error returned from database: relation \"no_such_table\" does not exist"},
      {"PostgreSQL unique violation, bound",
       [&] { pg->execute_params("INSERT INTO kinds VALUES ($1)", {"1"}); }, ErrorKind::postgres, 0,
       "23505", "error returned from database: duplicate key value violates unique constraint"},
      {"PostgreSQL syntax error, streamed",
       [&] {
         NoRows sink;
         postgres::stream_pg_rows(*pg, "SELEC 1", sink);
       },
       ErrorKind::postgres, 0, "42601", "error returned from database: syntax error at or near"},
      {"SQLite unique constraint", [&] { lite->execute("INSERT INTO kinds VALUES (2, 'a')"); },
       ErrorKind::sqlite, 2067, "",
       "error returned from database: (code: 2067) UNIQUE constraint failed: kinds.name"},
      {"SQLite NOT NULL, stepped",
       [&] {
         // Preparing succeeds, because the NULL is known only once it is bound; the error comes
         // from step. Id 3 is unused, so the primary key cannot fail first.
         auto st = lite->prepare("INSERT INTO kinds VALUES (3, ?)");
         st.bind_null(1);
         st.step();
       },
       ErrorKind::sqlite, 1299, "", "error returned from database: (code: 1299) NOT NULL"},
      {"SQLite syntax error, prepared", [&] { lite->prepare("SELEC 1"); }, ErrorKind::sqlite, 1, "",
       "error returned from database: (code: 1) near \"SELEC\": syntax error"},
      {"SQL Server refused login", [&] { mssql::mssql_connect(mssql.profile("wrong"), ""); },
       ErrorKind::mssql, 18456, "", "MSSQL login: Login failed for user 'sa'. (error 18456)"},
  };
  for (const auto& c : cases) {
    const Error e = thrown_by(c.run);
    EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.text();
    EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.text();
    EXPECT_EQ(e.sqlstate(), c.sqlstate) << c.what << ": " << e.text();
    EXPECT_TRUE(std::string_view(e.text()).starts_with(c.text_start)) << c.what << ": " << e.text();
  }
  // A failed statement leaves every session usable.
  EXPECT_EQ(my->query_value("SELECT COUNT(*) FROM kinds"), "1");
  // Each table still holds just its seeded row, so the failed inserts also left nothing behind.
  EXPECT_EQ(pg->query_value("SELECT count(*) FROM kinds"), "1");
  EXPECT_EQ(lite->query_value("SELECT count(*) FROM kinds"), "1");
}

TEST(DriverError, PlainTextErrorsStayGeneral) {
  const Error e("Tunnel URL is empty");
  EXPECT_EQ(e.kind(), ErrorKind::general);
  EXPECT_EQ(e.code(), 0);
  EXPECT_EQ(e.sqlstate(), "");
  // The kind matches here and the number does not (1227 against 1295), so the helper must compare
  // both.
  EXPECT_FALSE(is_mysql_error(Error(ErrorKind::mysql, "x", 1227, "42000"), 1295));
  EXPECT_TRUE(is_postgres_state(Error(ErrorKind::postgres, "x", 0, "55006"), "55006"));
  // The same SQLSTATE from another engine is not a PostgreSQL error.
  EXPECT_FALSE(is_postgres_state(Error(ErrorKind::mysql, "x", 1, "55006"), "55006"));
}

TEST(PgCopy, PiecesLoadAndTheServersErrorIsThrown) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto pg = postgres::Connection::connect(postgres::test_server_options());
  pg->execute("CREATE TEMP TABLE c (a int, b text)");
  // Pieces need not end on a line; escapes and NULL in COPY's text form.
  const std::vector<std::string_view> pieces = {"1\tx\n2\t", "y\\tz\n3\t\\N\n"};
  // The first piece ends in the middle of row 2. The backslashes are doubled in the C++ text, so
  // COPY itself receives backslash-t and backslash-N and turns them into a tab and a NULL. The
  // query needs coalesce, as joining text with NULL gives NULL and string_agg would then skip row
  // 3.
  postgres::copy_from_stdin(*pg, "COPY c (a, b) FROM STDIN", pieces, "not sent");
  EXPECT_EQ(pg->query_value("SELECT string_agg(a || '=' || coalesce(b, 'NULL'), ',' ORDER BY a) "
                            "FROM c"),
            "1=x,2=y\tz,3=NULL");

  // Row 4 is valid and the next line is not an integer. COPY is all or nothing, so row 4 must not
  // stay either, and the count below remains 3.
  const std::string_view bad = "4\tok\nnot a number\tq\n";
  Error e = thrown_by([&] {
    postgres::copy_from_stdin(*pg, "COPY c (a, b) FROM STDIN", {&bad, 1}, "not sent");
  });
  EXPECT_TRUE(is_postgres_state(e, "22P02")) << e.text();
  EXPECT_TRUE(std::string_view(e.text()).starts_with("error returned from database: invalid "))
      << e.text();
  e = thrown_by([&] {
    // Here the statement itself is refused, before a row is looked at, which is a different path
    // from bad data.
    postgres::copy_from_stdin(*pg, "COPY missing_table FROM STDIN", {&bad, 1}, "not sent");
  });
  EXPECT_TRUE(is_postgres_state(e, "42P01")) << e.text();
  // The failed copies loaded nothing and left the session ready.
  EXPECT_EQ(pg->query_value("SELECT count(*) FROM c"), "3");
}

// A COPY held open across calls: what is put arrives only once it ends; one
// left unended or ended with abort keeps none of its rows and leaves the
// session ready.
TEST(PgCopy, HeldOpenCopyArrivesAtItsEndOnly) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto pg = postgres::Connection::connect(postgres::test_server_options());
  pg->execute("CREATE TEMP TABLE c (a int)");
  {
    // Each CopyIn lives in its own block, so its destructor has finished with the session before
    // the next statement uses it.
    postgres::CopyIn copy(*pg, "COPY c FROM STDIN", "not sent");
    EXPECT_TRUE(copy.put("1\n2\n"));
    // Row 3 arrives in two pieces, its digit and then its line end, and still counts as one row in
    // the total that end returns.
    EXPECT_TRUE(copy.put("3"));
    EXPECT_TRUE(copy.put("\n"));
    EXPECT_EQ(copy.end(), 3u);
  }
  {
    // There is no call to end here: leaving the block abandons the copy, and 4 must be absent from
    // the final query.
    postgres::CopyIn copy(*pg, "COPY c FROM STDIN", "not sent");
    EXPECT_TRUE(copy.put("4\n"));
  }
  {
    postgres::CopyIn copy(*pg, "COPY c FROM STDIN", "stopped here");
    EXPECT_TRUE(copy.put("5\n"));
    // Passing true aborts the copy. The server's error then quotes the text given to the
    // constructor, which is how the caller's reason comes back.
    const Error e = thrown_by([&] { copy.end(true); });
    EXPECT_NE(std::string_view(e.text()).find("stopped here"), std::string_view::npos) << e.text();
  }
  EXPECT_EQ(pg->query_value("SELECT string_agg(a::text, ',' ORDER BY a) FROM c"), "1,2,3");
}

TEST(PgCancel, FiresFromAnotherThreadAndOnlyStopsTheRunningStatement) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto pg = postgres::Connection::connect(postgres::test_server_options());
  postgres::CancelHandle cancel(*pg);
  // Fired while idle: nothing runs, so nothing is stopped later.
  EXPECT_TRUE(cancel.fire());
  // A cancel request travels apart from the session, so the pause lets it arrive while nothing
  // runs. Without it the request could hit the SELECT below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pg->query_value("SELECT 1"), "1");

  const auto start = std::chrono::steady_clock::now();
  // The delay lets pg_sleep start first; a cancel fired too early would be lost, as shown above,
  // and the sleep would last its full 30 seconds. The lambda refers to the handle, so the thread
  // must end before the handle does.
  std::thread firer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.fire();
  });
  const Error e = thrown_by([&] { pg->execute("SELECT pg_sleep(30)"); });
  // Joined before the checks: destroying a thread that is still joinable ends the whole program.
  firer.join();
  EXPECT_TRUE(is_postgres_state(e, "57014")) << e.text();
  // A bound well below 30 seconds shows that the statement was cut short and did not just finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(pg->query_value("SELECT 2"), "2");
}

TEST(PgPassword, VerifierFollowsTheServersMethodAndLogsIn) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto pg = postgres::Connection::connect(postgres::test_server_options());
  // An ASSERT, because the verifier prefix expected below holds only for this server setting.
  ASSERT_EQ(pg->query_value("SHOW password_encryption"), "scram-sha-256");
  const std::string role = "quorsql_verifier_role";
  // Quote, backslash, space and dollar sign are characters that careless quoting would damage.
  const std::string password = "pa'ss\\word $1";
  const std::string v = pg->encrypt_password(role, password);
  EXPECT_TRUE(v.starts_with("SCRAM-SHA-256$")) << v;
  EXPECT_EQ(v.find(password), std::string::npos);
  pg->execute("DROP ROLE IF EXISTS " + role);
  // PostgreSQL stores a string already in SCRAM form as it is, without hashing it again. That form
  // consists of base64, digits, dollar signs and colons, so it needs no escaping between the
  // quotes.
  pg->execute("CREATE ROLE " + role + " LOGIN PASSWORD '" + v + "'");
  const std::string grant_object = "DATABASE \"" + testenv::postgres_server().database + "\"";
  pg->execute("GRANT CONNECT ON " + grant_object + " TO " + role);
  auto o = postgres::test_server_options();
  o.user = role;
  o.password = password;
  // The outcome is kept in a flag and a failed login is only recorded, so that the clean-up below
  // runs in both cases. Roles outlive the session, unlike temporary tables.
  bool logged_in = false;
  try {
    logged_in = postgres::Connection::connect(o)->query_value("SELECT current_user") == role;
  } catch (const Error& e) {
    ADD_FAILURE() << e.text();
  }
  // The grant must go first: PostgreSQL refuses to drop a role that still holds privileges.
  pg->execute("REVOKE CONNECT ON " + grant_object + " FROM " + role);
  pg->execute("DROP ROLE " + role);
  EXPECT_TRUE(logged_in);
}

// Counts far enough to run for minutes unless it is stopped.
constexpr const char* kLongSqlite =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) "
    "SELECT count(*) FROM n";

TEST(SqliteStop, AStopBeforeTheStatementStillStopsItUntilTheGuardGoes) {
  testenv::TempDir dir;
  auto db = sqlite::Database::open((dir / "s.db").string(), sqlite::OpenMode::read_write_create);
  // A plain interrupt before a statement is forgotten.
  db->interrupt();
  EXPECT_EQ(db->query_value("SELECT 7"), "7");
  {
    sqlite::StopGuard guard(*db);
    EXPECT_EQ(db->query_value("SELECT 8"), "8");
    // stopper() returns a callable and the second pair of parentheses runs it, before any
    // statement. Unlike a plain interrupt, this stop lasts, so the long query that follows fails
    // at once.
    guard.stopper()();
    const auto start = std::chrono::steady_clock::now();
    const Error e = thrown_by([&] { db->query_value(kLongSqlite); });
    EXPECT_EQ(e.kind(), ErrorKind::sqlite);
    EXPECT_EQ(e.code(), SQLITE_INTERRUPT) << e.text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // The guard has left its block and taken the stop with it, so statements run again.
  EXPECT_EQ(db->query_value("SELECT 9"), "9");

  // From another thread, while the statement runs.
  sqlite::StopGuard guard(*db);
  // The callable is moved into the thread's own capture. The guard must still outlive the thread,
  // which the join below ensures.
  std::thread stopper([stop = guard.stopper()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop();
  });
  const Error e = thrown_by([&] { db->query_value(kLongSqlite); });
  stopper.join();
  EXPECT_EQ(e.code(), SQLITE_INTERRUPT) << e.text();
}

TEST(SqliteChanges, TotalChangesTellWhetherATextWrote) {
  testenv::TempDir dir;
  auto db = sqlite::Database::open((dir / "c.db").string(), sqlite::OpenMode::read_write_create);
  db->execute("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)");
  // The total runs over the whole connection, so only a difference tells anything. changes()
  // cannot tell: after the SELECT it still gives the 2 of the earlier INSERT, while the UPDATE of
  // two rows raises the total by 2.
  const int64_t before = db->total_changes();
  db->execute("SELECT * FROM t");
  EXPECT_EQ(db->total_changes(), before);
  EXPECT_EQ(db->changes(), 2);  // still the earlier write's count
  db->execute("UPDATE t SET x = x + 1");
  EXPECT_EQ(db->total_changes(), before + 2);
}

TEST(MysqlSession, WarningCountAndMultiStatementGuard) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto my = mysql::Connection::connect(mysql::test_server_options());
  my->execute("CREATE TEMPORARY TABLE w (id INT PRIMARY KEY, n TINYINT)");
  my->execute("INSERT INTO w VALUES (1, 1)");
  EXPECT_EQ(my->warning_count(), 0u);
  // One duplicate skipped, one value cut to the column's range.
  my->execute("INSERT IGNORE INTO w VALUES (1, 1), (2, 1000)");
  // IGNORE turns both problems into warnings. TINYINT ends at 127, so 1000 is stored as 127.
  EXPECT_EQ(my->warning_count(), 2u);
  // The count belongs to the latest statement, so a harmless one brings it back to 0.
  my->execute("DO 1");
  EXPECT_EQ(my->warning_count(), 0u);

  // Without the guard the server reads the text as one statement, and what follows the semicolon
  // is a syntax error. Neither SET runs.
  const Error refused = thrown_by([&] { my->execute("SET @a = 1; SET @b = 2"); });
  EXPECT_TRUE(is_mysql_error(refused, 1064)) << refused.text();
  {
    mysql::MultiStatementGuard multi(*my);
    my->execute("SET @a = 1; SET @b = 2");
  }
  EXPECT_EQ(my->query_value("SELECT @a + @b"), "3");
  // Off again once the guard is gone.
  const Error again = thrown_by([&] { my->execute("SET @a = 5; SET @b = 6"); });
  EXPECT_TRUE(is_mysql_error(again, 1064)) << again.text();
  // Still 1 + 2 and not 5 + 6, so the refused text did not even run its first statement.
  EXPECT_EQ(my->query_value("SELECT @a + @b"), "3");
}

}  // namespace
}  // namespace quorsql::engines
