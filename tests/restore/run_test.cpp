// The restore on the real servers: dumps of the peer tools and of our own
// dump restore with equal checksums; failures, transactions, DROPs and
// cancels behave as the user asked.
#include "restore/run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "backup/database_dump.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "engines/tds_fixture.hpp"
#include "restore_support.hpp"
#include "scripting/script_runner.hpp"
#include "support/build_paths.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::restore {
namespace {

using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Strings = std::vector<std::string>;
using fixtures::Events;
using fixtures::mysql_value;
using fixtures::pg_value;
using fixtures::request;
using ::testing::HasSubstr;
using ::testing::Optional;

using Stmt = records::RestoreStatementResult;

// The mariadb client's command line for the test server, ahead of its
// own arguments.
std::string mariadb_client(const char* program) {
  const auto& s = testenv::mysql_server();
  return "MYSQL_PWD=" + shell_quote(s.password) + " " + program + " --protocol=TCP -h " + s.host +
         " -P " + std::to_string(s.port) + " -u " + shell_quote(s.user) + " ";
}

// The same for the PostgreSQL clients.
std::string pg_client(const char* program) {
  const auto& s = testenv::postgres_server();
  return "PGPASSWORD=" + shell_quote(s.password) + " " + program + " -h " + s.host + " -p " +
         std::to_string(s.port) + " -U " + shell_quote(s.user) + " ";
}

// A database whose rows and routines a naive splitter would break.
const Strings kMysqlFill = {
    "CREATE TABLE t (id INT PRIMARY KEY, s TEXT, b VARBINARY(20), d DECIMAL(20,6))",
    "INSERT INTO t VALUES (1, 'semi; colon', X'00FF27', 1.5), (2, 'back\\\\slash \\' quote', "
    "NULL, NULL), (3, 'CREATE TABLE users (a int); -- x', '', -2), (4, 'utf8mb3 ignored "
    "\xE2\x82\xAC', 'a;b', 0)",
    "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.s = CASE WHEN NEW.s = ';' "
    "THEN 'semi' ELSE NEW.s END; END",
    "CREATE FUNCTION f(x INT) RETURNS INT DETERMINISTIC BEGIN RETURN CASE WHEN x > 0 THEN x ELSE "
    "0 END; END",
    "CREATE VIEW v AS SELECT id, s FROM t"};
const char* const kMysqlFingerprint =
    "SELECT CONCAT((SELECT COUNT(*) FROM t), ':', (SELECT MD5(GROUP_CONCAT(id, HEX(s), "
    "IFNULL(HEX(b),'n'), IFNULL(d,'n') ORDER BY id)) FROM t), ':', f(5), ':', (SELECT "
    "COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()), ':', "
    "(SELECT COUNT(*) FROM v))";

void fill_mysql(MysqlScratch& db) {
  for (const std::string& statement : kMysqlFill) db.sql(statement);
}

// A scratch database of one engine, as the tables over the engines use it.
class Target {
 public:
  virtual ~Target() = default;
  virtual RestoreRequest request() const = 0;
  virtual void sql(const std::string& statement) = 0;
  // One value read back; NULL as "NULL".
  virtual std::string value(const std::string& query) const = 0;
  // Our own dump of the database, with its rows, into `path`.
  virtual void dump(const std::string& path) const = 0;
  // The command line of the engine's stock client that dumps it to its output.
  virtual std::string peer_dump() const = 0;
};

// The stock client's command that dumps the database to its output.
std::string stock_dump(const MysqlScratch& db) {
  return mariadb_client("mariadb-dump") + "--hex-blob --routines --triggers " +
         shell_quote(db.name());
}
std::string stock_dump(const PgScratch& db) {
  return pg_client("pg_dump") + "--no-owner " + shell_quote(db.name());
}

// A database on one of the test servers, its values read by `read`.
template <typename Scratch, std::string (*read)(const Scratch&, const std::string&)>
class ServerTarget final : public Target {
 public:
  RestoreRequest request() const override { return fixtures::request(db_.profile(), db_.name()); }
  void sql(const std::string& statement) override { db_.sql(statement); }
  std::string value(const std::string& query) const override { return read(db_, query); }
  void dump(const std::string& path) const override {
    backup::write_database_dump(db_.profile(), db_.name(), path, true);
  }
  std::string peer_dump() const override { return stock_dump(db_); }

 private:
  Scratch db_;
};

// An SQLite file holds one database: the name a request gives is not read.
class SqliteTarget final : public Target {
 public:
  RestoreRequest request() const override { return fixtures::request(db_.profile(), "main"); }
  void sql(const std::string& statement) override { db_.sql(statement); }
  std::string value(const std::string& query) const override {
    return engines::sqlite::Database::open(db_.profile().host)->query_value(query).value_or("NULL");
  }
  void dump(const std::string& path) const override {
    backup::write_database_dump(db_.profile(), "", path, true);
  }
  std::string peer_dump() const override {
    return "sqlite3 " + shell_quote(db_.profile().host) + " .dump";
  }

 private:
  SqliteScratch db_;
};

struct Engine {
  void (*require)();  // skips, or fails under CI, without the engine's server
  std::unique_ptr<Target> (*make)();
};
template <typename T>
std::unique_ptr<Target> make() {
  return std::make_unique<T>();
}
constexpr Engine kMariadb{[] { QUORSQL_REQUIRE_SERVER(mysql); },
                          make<ServerTarget<MysqlScratch, mysql_value>>};
constexpr Engine kPostgres{[] { QUORSQL_REQUIRE_SERVER(postgres); },
                           make<ServerTarget<PgScratch, pg_value>>};
constexpr Engine kSqlite{[] {}, make<SqliteTarget>};

// A query and the value it reads afterwards.
struct Check {
  std::string query, want;
};
void expect_stored(const Target& db, const std::vector<Check>& checks) {
  for (const Check& c : checks) EXPECT_EQ(db.value(c.query), c.want) << c.query;
}

// Each row of a table over the engines has its name and its engine.
template <typename Row>
class EngineTable : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { this->GetParam().engine.require(); }
  std::unique_ptr<Target> target() const { return this->GetParam().engine.make(); }
};
template <typename Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}
template <typename Row>
requires std::same_as<decltype(Row::engine), Engine>
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// How a row asks for its run; unless it says, the request leaves each
// choice to its default.
enum How : unsigned {
  going_on = 1,         // on after a failure
  one_transaction = 2,  // the whole run in one
  own_statements = 4,   // each statement on its own, never one transaction
  from_file = 8,        // the script as a file, else as the request's text
};

// A request for `db` to run `script` as `how` says; a file goes in `dir`.
RestoreRequest asked(const Target& db, unsigned how, const std::string& script,
                     const testenv::TempDir& dir) {
  RestoreRequest r = db.request();
  r.continue_on_error = how & going_on;
  if (how & (one_transaction | own_statements)) r.autocommit = bool(how & one_transaction);
  if (!(how & from_file)) {
    r.sql = script;
    return r;
  }
  r.file_path = (dir / "script.sql").string();
  std::ofstream(*r.file_path, std::ios::binary) << script;
  return r;
}

// The first statements of `total`, each reported done, once and in order.
void expect_done(const std::vector<Stmt>& seen, std::uint64_t total) {
  for (std::size_t i = 0; i < seen.size(); ++i)
    ASSERT_EQ(seen[i], (Stmt{i, total, true, seen[i].stmt, std::nullopt})) << seen[i].stmt;
}

struct RoundTripRow {
  const char* name;
  Engine engine;
  Strings fill;             // statements that fill the source
  std::string fingerprint;  // a query whose value stands for what the database holds
};
const RoundTripRow kRoundTrips[] = {
    {"mariadb", kMariadb, kMysqlFill, kMysqlFingerprint},
    {"postgres",
     kPostgres,
     {"CREATE TABLE t (id int PRIMARY KEY, s text, b bytea)",
      "INSERT INTO t VALUES (1, 'C:\\', '\\x00ff'), (2, 'a;b''c $$ x', NULL), (3, "
      "E'tab\\there\\nline', ''), (4, NULL, '\\x5c')",
      "CREATE FUNCTION f(x int) RETURNS int LANGUAGE plpgsql AS $body$ BEGIN RETURN CASE WHEN x > "
      "0 THEN x ELSE 0 END; END; $body$"},
     "SELECT count(*) || ':' || md5(string_agg(id || coalesce(s, 'n') || coalesce(encode(b, "
     "'hex'), 'n'), ',' ORDER BY id)) || ':' || f(5) FROM t"},
    {"sqlite",
     kSqlite,
     {"CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT, b BLOB)",
      "INSERT INTO t VALUES (1, 'C:\\', x'00ff'), (2, 'a;b''c', NULL), (3, 'line' || "
      "char(13,10) || 'two', x'')",
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET s = s || ';' WHERE id = NEW.id; "
      "END"},
     "SELECT (SELECT group_concat(id || '|' || quote(s) || '|' || quote(b), ',') FROM t) || '#' "
     "|| (SELECT count(*) FROM sqlite_master WHERE type = 'trigger')"},
};

// The stock client's dump and our own restore with equal fingerprints, every
// statement reported done; the stock SQLite dump's own BEGIN TRANSACTION
// and COMMIT run as statements.
class RestoreRoundTrip : public EngineTable<RoundTripRow> {};
TEST_P(RestoreRoundTrip, PeerAndOwnDumps) {
  const auto src = target();
  for (const std::string& statement : GetParam().fill) src->sql(statement);
  const std::string want = src->value(GetParam().fingerprint);
  ASSERT_NE(want, "NULL");
  testenv::TempDir dir;
  const std::string peer = (dir / "peer.sql").string(), ours = (dir / "ours.sql").string();
  const auto dumped = run_command(src->peer_dump() + " > " + shell_quote(peer));
  ASSERT_EQ(dumped.status, 0) << dumped.output;
  src->dump(ours);
  for (const std::string& file : {peer, ours}) {
    SCOPED_TRACE(file);
    const auto dst = target();
    Events events;
    auto r = dst->request();
    r.file_path = file;
    const RestoreResult res = run_restore(r);
    EXPECT_GT(res.total, 0u);
    EXPECT_EQ(res.success, res.total);
    const std::vector<Stmt> seen = events.parsed();
    EXPECT_EQ(seen.size(), res.total);
    expect_done(seen, res.total);
    EXPECT_EQ(dst->value(GetParam().fingerprint), want);
  }
}
INSTANTIATE_TEST_SUITE_P(Engines, RestoreRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         row_name<RoundTripRow>);

// Runs one after another on one database.
struct OneTransactionStep {
  unsigned how;
  std::string sql;
  std::optional<std::uint64_t> success;  // none: the run fails
  Check stored;
};
struct OneTransactionRow {
  const char* name;
  Engine engine;
  Strings setup;
  std::vector<OneTransactionStep> steps;
};
const std::string kMysqlTx =
    "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO nope VALUES (3)";
const std::string kPgTx =
    "CREATE TABLE t (x int); INSERT INTO t VALUES (1); INSERT INTO nope VALUES (2); INSERT INTO t "
    "VALUES (3)";
const std::string kSqliteTx =
    "CREATE TABLE t (a INTEGER);\nINSERT INTO t VALUES (1);\nINSERT INTO nope VALUES (2);\n";
const char* const kPgXs = "SELECT string_agg(x::text, ',' ORDER BY x) FROM t";
const char* const kSqliteHasT = "SELECT count(*) FROM sqlite_master WHERE name = 't'";
const OneTransactionRow kOneTransactions[] = {
    {"mariadb",
     kMariadb,
     {"CREATE TABLE t (x INT) ENGINE=InnoDB"},
     {{one_transaction, kMysqlTx, std::nullopt, {"SELECT COUNT(*) FROM t", "0"}},
      {one_transaction | going_on, kMysqlTx, 2, {"SELECT COUNT(*) FROM t", "2"}}}},
    // The DDL too; a script with transactions of its own is refused before
    // anything runs.
    {"postgres",
     kPostgres,
     {},
     {{one_transaction,
       kPgTx,
       std::nullopt,
       {"SELECT count(*) FROM pg_tables WHERE tablename = 't'", "0"}},
      {one_transaction | going_on, kPgTx, 3, {kPgXs, "1,3"}},
      {one_transaction | going_on,
       "BEGIN; INSERT INTO t VALUES (4); COMMIT",
       std::nullopt,
       {"SELECT count(*) FROM t", "2"}}}},
    // One transaction unless asked otherwise.
    {"sqlite",
     kSqlite,
     {},
     {{0, kSqliteTx, std::nullopt, {kSqliteHasT, "0"}},
      {one_transaction, kSqliteTx, std::nullopt, {kSqliteHasT, "0"}},
      {own_statements, kSqliteTx, std::nullopt, {kSqliteHasT, "1"}}}},
};

// A failure that stops a run in one transaction leaves the database as it
// was; going on keeps what succeeded.
class RestoreOneTransaction : public EngineTable<OneTransactionRow> {};
TEST_P(RestoreOneTransaction, RollsBackOnFailure) {
  const auto db = target();
  for (const std::string& statement : GetParam().setup) db->sql(statement);
  testenv::TempDir dir;
  for (const OneTransactionStep& step : GetParam().steps) {
    SCOPED_TRACE(step.sql);
    const RestoreRequest r = asked(*db, step.how, step.sql, dir);
    if (step.success) {
      EXPECT_EQ(run_restore(r).success, *step.success);
    } else {
      EXPECT_THROW(run_restore(r), Error);
    }
    expect_stored(*db, {step.stored});
  }
}
INSTANTIATE_TEST_SUITE_P(Engines, RestoreOneTransaction, ::testing::ValuesIn(kOneTransactions),
                         row_name<OneTransactionRow>);

// Runs `r` and cancels it once more than `after` statements were reported
// (on a loaded machine opening the session alone can take longer than a
// fixed delay); the run must end "cancelled". Answers how long it took to
// stop after the cancel.
std::chrono::steady_clock::duration run_cancelled(const RestoreRequest& r, Events& events,
                                                  std::size_t after) {
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (events.take().size() <= after && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancelled_at = std::chrono::steady_clock::now();
    cancel_restore_database();
  });
  try {
    run_restore(r);
    ADD_FAILURE() << "not cancelled";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), "cancelled");
  }
  const auto stopped = std::chrono::steady_clock::now();
  canceller.join();
  return stopped - cancelled_at;
}

// A table and then `n` statements, each of one row of it.
std::string numbered_inserts(int n) {
  std::string script = "CREATE TABLE t (id int PRIMARY KEY);\n";
  for (int i = 1; i <= n; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  return script;
}

struct CancelRow {
  const char* name;
  Engine engine;
  std::string (*script)();
  std::uint64_t statements;  // in the script
  unsigned how;
  std::size_t after;  // cancelled once more statements than this were reported
  // A count of what the script stored: its first statement creates the table.
  std::optional<std::string> stored;
};
const CancelRow kCancels[] = {
    {"mariadb", kMariadb,
     [] {
       std::string script;
       for (int i = 0; i < 400; ++i) script += "SELECT SLEEP(0.02);\n";
       return script;
     },
     400, 0, 5, std::nullopt},
    {"postgres", kPostgres, [] { return numbered_inserts(200000); }, 200001, 0, 2000,
     "SELECT count(*) FROM t"},
    {"sqlite", kSqlite, [] { return numbered_inserts(200000); }, 200001, from_file | own_statements,
     300, "SELECT count(*) FROM t"},
};

// A cancel stops a long run soon, well before its end; every statement
// that ran, and only those, was reported done.
class RestoreCancel : public EngineTable<CancelRow> {};
TEST_P(RestoreCancel, StopsSoonReportingWhatRan) {
  const CancelRow& row = GetParam();
  const auto db = target();
  testenv::TempDir dir;
  const RestoreRequest r = asked(*db, row.how, row.script(), dir);
  cancel_restore_database();  // a cancel before the run starts does not stop it
  Events events;
  EXPECT_LT(run_cancelled(r, events, row.after), std::chrono::seconds(2));
  const std::vector<Stmt> seen = events.parsed();
  ASSERT_GT(seen.size(), row.after);
  ASSERT_LT(seen.size(), row.statements);
  expect_done(seen, row.statements);
  if (row.stored) {
    EXPECT_EQ(db->value(*row.stored), std::to_string(seen.size() - 1));
  }
}
INSTANTIATE_TEST_SUITE_P(Engines, RestoreCancel, ::testing::ValuesIn(kCancels),
                         row_name<CancelRow>);

// A statement of a script and, where it fails, its error: the whole text,
// or how it starts where that ends in "...".
struct Want {
  std::string stmt;
  std::optional<std::string> error;
};
bool says(const std::string& got, std::string_view want) {
  return want.ends_with("...") ? got.starts_with(want.substr(0, want.size() - 3)) : got == want;
}
// The statements as "a; b", or each on a line of its own ending in ";".
std::string joined(const std::vector<Want>& stmts, bool one_line) {
  std::string text;
  for (const Want& w : stmts)
    text += (one_line && !text.empty() ? "; " : "") + w.stmt + (one_line ? "" : ";\n");
  return text;
}

const std::string kDbError = "error returned from database: ";

// Ids 20 and 45 come twice (the second fails on the key), and a second
// CREATE of the table fails among the rows.
std::vector<Want> pg_many_failures() {
  std::vector<Want> stmts{{"CREATE TABLE t (id int PRIMARY KEY, v text)", {}}};
  for (int id = 1; id <= 60; ++id) {
    stmts.push_back({fmt::format("INSERT INTO t VALUES ({}, 'row {}')", id, id), {}});
    if (id == 20 || id == 45)
      stmts.push_back({fmt::format("INSERT INTO t VALUES ({}, 'again')", id),
                       fmt::format("{}duplicate key value violates unique constraint \"t_pkey\"\n"
                                   "DETAIL: Key (id)=({}) already exists.",
                                   kDbError, id)});
    if (id == 30)
      stmts.push_back({"CREATE TABLE t (id int)", kDbError + "relation \"t\" already exists"});
  }
  return stmts;
}
const std::vector<Want> kPgMany = pg_many_failures();

std::string ids_upto(int last) {
  std::string out;
  for (int id = 1; id <= last; ++id) out += (id > 1 ? "," : "") + std::to_string(id);
  return out;
}

constexpr int kSqliteRows = 6000;

// Many statements, read from the file ahead of the one that runs, cut to
// 300 characters in their events when they succeed.
std::vector<Want> sqlite_many() {
  std::vector<Want> stmts{{"CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT)", {}}};
  for (int i = 1; i < kSqliteRows; ++i) {
    if (i == 3001)
      stmts.push_back({"INSERT INTO nope VALUES (1)", kDbError + "(code: 1) no such table: nope"});
    stmts.push_back(
        {fmt::format("INSERT INTO t VALUES ({}, '{};')", i, std::string(i % 500, 'n')), {}});
  }
  return stmts;
}
const std::vector<Want> kSqliteMany = sqlite_many();

std::string sqlite_notes() {
  std::uint64_t sum = 0;
  for (int i = 1; i < kSqliteRows; ++i) sum += i % 500 + 1;
  return std::to_string(kSqliteRows - 1) + ":" + std::to_string(sum);
}

const std::string kMysqlNope = kDbError + "1146 (42S02): Table '...";
const char* const kMysqlA = "SELECT GROUP_CONCAT(x ORDER BY x) FROM a";
const char* const kPgIds = "SELECT string_agg(id::text, ',' ORDER BY id) FROM t";
const Check kPgNoT{"SELECT CASE WHEN to_regclass('t') IS NULL THEN 'none' END", "NULL"};
const Check kPgNoAgain{"SELECT string_agg(DISTINCT v, '') FROM t WHERE v = 'again'", "NULL"};
const std::string kPgLost = kDbError + "terminating connection due to administrator command";
// A limit that a statement of no work stays far under on any load, and that
// a 30-second sleep is far over.
constexpr std::chrono::milliseconds kThreeSeconds{3000}, kASecond{1000};

struct FailureRow {
  const char* name;
  Engine engine;
  Strings setup;
  std::vector<Want> stmts;
  bool one_line;
  unsigned how;
  // The run's error, "" for its first failure's; its events end there.
  std::optional<std::string> ends;
  std::vector<Check> stored;
  std::chrono::milliseconds limit = kStatementTimeLimit;  // for each statement
};
// clang-format off
const FailureRow kFailures[] = {
    {"mariadb_going_on", kMariadb, {},
     {{"CREATE TABLE a (x INT)", {}}, {"INSERT INTO nope VALUES (1)", kMysqlNope},
      {"INSERT INTO a VALUES (1)", {}}},
     false, going_on, std::nullopt, {{kMysqlA, "1"}}},
    {"mariadb_stopping", kMariadb, {"CREATE TABLE a (x INT)", "INSERT INTO a VALUES (1)"},
     {{"INSERT INTO a VALUES (2)", {}}, {"INSERT INTO nope VALUES (1)", kMysqlNope},
      {"INSERT INTO a VALUES (3)", {}}},
     true, 0, "", {{kMysqlA, "1,2"}}},
    // A statement over the time limit is stopped, and the ones around it
    // run; each has its own time, so many that take a while each, together
    // longer than the limit, all run.
    {"mariadb_over_the_time_limit", kMariadb, {},
     {{"SELECT 1", {}},
      {"SELECT SLEEP(30)", "Timeout (>3 s) na naredbi #2:\nSELECT SLEEP(30)..."},
      {"SELECT 3", {}}},
     true, going_on, std::nullopt, {}, kThreeSeconds},
    {"mariadb_each_statement_its_own_time", kMariadb, {},
     std::vector<Want>(15, {"SELECT SLEEP(0.1)", {}}), false, 0, std::nullopt, {}, kASecond},
    // The table is made beforehand: DDL under load is no statement of no work.
    {"postgres_row_change_over_the_time_limit", kPostgres, {"CREATE TABLE t (x int)"},
     {{"INSERT INTO t VALUES (1)", {}},
      {"INSERT INTO t SELECT 2 FROM pg_sleep(30)",
       "Timeout (>3 s) na naredbi #2:\nINSERT INTO t SELECT 2 FROM pg_sleep(30)..."},
      {"INSERT INTO t VALUES (3)", {}}},
     true, going_on, std::nullopt, {{kPgXs, "1,3"}}, kThreeSeconds},
    {"postgres_each_statement_its_own_time", kPostgres, {"CREATE TABLE t (x int)"},
     std::vector<Want>(15, {"INSERT INTO t SELECT 10 FROM pg_sleep(0.1)", {}}), false, 0,
     std::nullopt, {{"SELECT count(*) FROM t WHERE x = 10", "15"}}, kASecond},
    // Each one answers for itself whether it ran, under going on and under
    // stopping, with and without the one transaction.
    {"postgres_going_on", kPostgres, {}, kPgMany, false, going_on | own_statements, std::nullopt,
     {kPgNoT, {kPgIds, ids_upto(60)}, kPgNoAgain}},
    {"postgres_stopping", kPostgres, {}, kPgMany, false, own_statements, "",
     {kPgNoT, {kPgIds, ids_upto(20)}}},
    {"postgres_going_on_in_one_transaction", kPostgres, {}, kPgMany, false,
     going_on | one_transaction, std::nullopt, {kPgNoT, {kPgIds, ids_upto(60)}, kPgNoAgain}},
    {"postgres_stopping_in_one_transaction", kPostgres, {}, kPgMany, false, one_transaction, "",
     {{kPgNoT.query, "none"}}},
    // A session that ended ends the run, going on or not, with what stays
    // and what was not run: nothing runs without the connection.
    {"postgres_session_lost", kPostgres, {},
     {{"CREATE TABLE t (x int)", {}}, {"INSERT INTO t VALUES (1)", {}},
      {"INSERT INTO t SELECT 2 FROM (SELECT pg_terminate_backend(pg_backend_pid())) k", kPgLost},
      {"INSERT INTO t VALUES (3)", {}}, {"INSERT INTO t VALUES (4)", {}}},
     true, going_on,
     "The connection to the server was lost at statement 3 of 5 (" + kPgLost +
         "). Before it, 2 statements ran and stay; whether statement 3 took effect cannot be "
         "known; 2 statements after it were not run.",
     {{kPgXs, "1"}}},
    // In a transaction the script opened itself the server refuses the rest
    // of it, and its COMMIT keeps nothing.
    {"postgres_scripts_own_transaction", kPostgres, {},
     {{"CREATE TABLE t (x int PRIMARY KEY)", {}}, {"BEGIN", {}}, {"INSERT INTO t VALUES (1)", {}},
      {"INSERT INTO t VALUES (1)", kDbError + "duplicate key value violates unique constraint "
                                              "\"t_pkey\"\nDETAIL: Key (x)=(1) already exists."},
      {"INSERT INTO t VALUES (2)", kDbError + "current transaction is aborted, commands ignored "
                                              "until end of transaction block"},
      {"COMMIT", {}}, {"INSERT INTO t VALUES (3)", {}}},
     true, going_on, std::nullopt, {{kPgXs, "3"}}},
    // Going on keeps the rest; stopping keeps nothing of the one transaction.
    {"sqlite_going_on", kSqlite, {}, kSqliteMany, false, from_file | going_on, std::nullopt,
     {{"SELECT count(*) || ':' || sum(length(note)) FROM t", sqlite_notes()}}},
    {"sqlite_stopping", kSqlite, {}, kSqliteMany, false, from_file, "", {{kSqliteHasT, "0"}}},
};
// clang-format on

// Failures among statements: each is reported once, in order and in its
// place, with what it ran and its error, and what is stored is what was
// reported. None of these runs waits long: a statement over its time
// limit is stopped.
class RestoreFailures : public EngineTable<FailureRow> {};
TEST_P(RestoreFailures, EachStatementAnswersForItself) {
  const FailureRow& row = GetParam();
  const auto db = target();
  for (const std::string& statement : row.setup) db->sql(statement);
  testenv::TempDir dir;
  const RestoreRequest r = asked(*db, row.how, joined(row.stmts, row.one_line), dir);
  const auto start = std::chrono::steady_clock::now();
  Events events;
  std::optional<RestoreResult> res;
  std::optional<std::string> thrown;
  try {
    res = run_restore(r, row.limit);
  } catch (const Error& e) {
    thrown = std::string(e.text());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const std::vector<Stmt> seen = events.parsed();
  std::size_t reported = row.stmts.size();
  if (row.ends) {
    reported = 0;
    while (!row.stmts[reported++].error) {
    }
    ASSERT_TRUE(thrown) << "the run went on";
    EXPECT_TRUE(says(*thrown, row.ends->empty() ? *row.stmts[reported - 1].error : *row.ends))
        << *thrown;
  } else {
    ASSERT_FALSE(thrown) << *thrown;
    EXPECT_EQ(res->total, row.stmts.size());
  }
  ASSERT_EQ(seen.size(), reported);
  std::uint64_t ok = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    const Want& want = row.stmts[i];
    EXPECT_EQ(std::tie(seen[i].index, seen[i].total, seen[i].ok),
              std::make_tuple(i, row.stmts.size(), !want.error));
    EXPECT_EQ(seen[i].stmt, want.error ? want.stmt : want.stmt.substr(0, 300));
    if (want.error) {
      const std::string error = seen[i].error.value_or("(none)");
      EXPECT_TRUE(says(error, *want.error)) << error;
    } else {
      EXPECT_EQ(seen[i].error, std::nullopt);
    }
    ok += !want.error;
  }
  if (res) {
    EXPECT_EQ(res->success, ok);
  }
  expect_stored(*db, row.stored);
}
INSTANTIATE_TEST_SUITE_P(Engines, RestoreFailures, ::testing::ValuesIn(kFailures),
                         row_name<FailureRow>);

TEST(RestoreMysql, DropIfExistsNamesTheCreatedTable) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE `a``b` (x INT)");
  db.sql("INSERT INTO `a``b` VALUES (7), (8)");
  db.sql("CREATE TABLE ab (x INT)");
  db.sql("INSERT INTO ab VALUES (9)");
  Events events;
  auto r = request(db.profile(), db.name());
  r.drop_if_exists = true;
  r.sql =
      "CREATE TABLE `a``b` (x INT); INSERT INTO `a``b` VALUES (5); INSERT INTO ab VALUES ('CREATE "
      "TABLE ab (y int)')";
  EXPECT_THROW(run_restore(r), Error);  // the last value is no number: the row of ab stays alone
  const std::vector<Stmt> seen = events.parsed();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (Stmt{0, 4, true, "DROP TABLE IF EXISTS `a``b`", std::nullopt}));
  EXPECT_EQ(mysql_value(db, "SELECT GROUP_CONCAT(x) FROM `a``b`"), "5");
  EXPECT_EQ(mysql_value(db, "SELECT COUNT(*) FROM ab"), "1");
}

// END FOR ends the loop, not the procedure: with continue-on-error the
// DELETE after it must stay inside the body, under DELIMITER and without.
TEST(RestoreMysql, EndForLeavesTheBodyWhole) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  Events events;
  auto r = request(db.profile(), db.name());
  r.continue_on_error = true;
  r.sql =
      "CREATE TABLE t (a INT);\nINSERT INTO t VALUES (10), (20);\n"
      "DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  FOR i IN 1..2 DO\n    INSERT INTO t VALUES "
      "(i);\n  END FOR;\n  DELETE FROM t WHERE a = 10;\nEND$$\nDELIMITER ;\n"
      "CREATE PROCEDURE q() BEGIN FOR i IN 1..2 DO SELECT i; END FOR; DELETE FROM t WHERE a = 20; "
      "END;\n";
  RestoreResult res = run_restore(r);
  EXPECT_EQ(res.success, 4u);
  EXPECT_EQ(res.total, 4u);
  EXPECT_EQ(events.take().size(), 4u);
  EXPECT_EQ(mysql_value(db, "SELECT GROUP_CONCAT(a ORDER BY a) FROM t"), "10,20");
  EXPECT_EQ(mysql_value(db,
                        "SELECT GROUP_CONCAT(ROUTINE_NAME ORDER BY ROUTINE_NAME) FROM "
                        "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE()"),
            "p,q");
}

// The server stores a routine's text as it was sent: its comments arrive.
TEST(RestoreMysql, RoutineBodiesKeepTheirComments) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  auto r = request(db.profile(), db.name());
  r.sql =
      "DELIMITER ;;\nCREATE PROCEDURE p()\nBEGIN\n  # hash note\n  SELECT 1; -- dash note\nEND "
      ";;\nDELIMITER ;\n"
      "CREATE FUNCTION f() RETURNS INT DETERMINISTIC\nBEGIN\n  -- why two\n  RETURN 2;\nEND;\n";
  RestoreResult res = run_restore(r);
  EXPECT_EQ(res.success, 2u);
  EXPECT_EQ(mysql_value(db,
                        "SELECT ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE "
                        "ROUTINE_SCHEMA = DATABASE() AND ROUTINE_NAME = 'p'"),
            "BEGIN\n  # hash note\n  SELECT 1; -- dash note\nEND");
  EXPECT_EQ(mysql_value(db,
                        "SELECT ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE "
                        "ROUTINE_SCHEMA = DATABASE() AND ROUTINE_NAME = 'f'"),
            "BEGIN\n  -- why two\n  RETURN 2;\nEND");
  EXPECT_EQ(mysql_value(db, "SELECT f()"), "2");
}

// A script's || is OR and its routines keep the server's mode, as under
// the stock client; its TIMESTAMPs are read in the server's time zone.
TEST(RestoreMysql, ScriptRunsUnderTheServersOwnSettings) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  auto r = request(db.profile(), db.name());
  r.sql =
      "CREATE TABLE t (a VARCHAR(10), m VARCHAR(300), z VARCHAR(60));\n"
      "INSERT INTO t VALUES (1 || 0, @@SESSION.sql_mode, @@SESSION.time_zone);\n"
      "CREATE FUNCTION f() RETURNS INT DETERMINISTIC RETURN 1 || 0;\n";
  RestoreResult res = run_restore(r);
  EXPECT_EQ(res.success, 3u);
  EXPECT_EQ(mysql_value(db,
                        "SELECT CONCAT_WS('|', a, m = @@GLOBAL.sql_mode, z = "
                        "@@GLOBAL.time_zone) FROM t"),
            "1|1|1");
  EXPECT_EQ(mysql_value(db,
                        "SELECT CONCAT_WS('|', f(), SQL_MODE = @@GLOBAL.sql_mode) FROM "
                        "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE()"),
            "1|1");
}

TEST(RestoreMysql, NothingToRestoreIsRefused) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  for (const std::optional<std::string>& sql :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto r = request(db.profile(), db.name());
    r.sql = sql;
    try {
      run_restore(r);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), "Nothing to restore: choose an SQL file or enter SQL text.");
    }
  }
}

// A statement the server finished is a success even when its time ran out
// as it finished: with a limit this short many stops come too late, and
// every row in the table must belong to a statement reported as done.
TEST(RestoreMysql, FinishedStatementIsNeverATimeout) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE t (a INT) ENGINE=InnoDB");
  auto r = request(db.profile(), db.name());
  constexpr int kRows = 150;
  std::string script;
  for (int i = 0; i < kRows; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  r.sql = script;
  r.continue_on_error = true;
  Events events;
  RestoreResult res = run_restore(r, std::chrono::milliseconds(1));
  const std::vector<Stmt> seen = events.parsed();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRows));
  std::string reported_ok;
  for (int i = 0; i < kRows; ++i)
    if (seen[i].ok) reported_ok += (reported_ok.empty() ? "" : ",") + std::to_string(i);
  EXPECT_EQ(mysql_value(db, "SELECT IFNULL(GROUP_CONCAT(a ORDER BY a), '') FROM t"), reported_ok);
  EXPECT_EQ(std::to_string(res.success), mysql_value(db, "SELECT COUNT(*) FROM t"));
}

TEST(RestoreMysql, UnreadableFileFailsBeforeConnecting) {
  testenv::TempDir dir;
  const std::string path = (dir.path() / "bad.sql").string();
  scripting::testing::write_temp(path, "\x1F\x8B damaged gzip data");
  records::Connection nowhere;
  nowhere.db_type = records::DbType::mariadb;
  nowhere.host = "127.0.0.1";
  nowhere.port = 1;  // nothing listens: a connect would fail differently
  auto r = request(nowhere, "x");
  r.file_path = path;
  try {
    run_restore(r);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(
        std::string(e.text()).starts_with("Cannot read the SQL file: the gzip data is damaged ("))
        << e.text();
  }
}

TEST(RestoreTunnel, DumpRoundTripWithSessionReplay) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src, dst, other;
  fill_mysql(src);
  const std::string want = mysql_value(src, kMysqlFingerprint);
  testenv::TempDir dir;
  const std::string ours = (dir.path() / "ours.sql").string();
  backup::write_database_dump(src.profile(), src.name(), ours, true);
  records::Connection tunnel = testenv::tunnel_profile();
  Events events;
  auto r = request(tunnel, dst.name());
  r.file_path = ours;
  RestoreResult res = run_restore(r);
  EXPECT_EQ(res.success, res.total);
  EXPECT_EQ(events.take().size(), res.total);
  EXPECT_EQ(mysql_value(dst, kMysqlFingerprint), want);

  // A USE and a session variable of the first batch hold in every later one.
  r = request(tunnel, dst.name());
  std::string script =
      "USE `" + other.name() + "`;\nSET @tag = 'x;y';\nCREATE TABLE k (a LONGTEXT);\n";
  // Statements long enough that they need several requests.
  const std::string filler(300 * 1024, 'z');
  for (int i = 0; i < 30; ++i) script += "INSERT INTO k VALUES (CONCAT(@tag, '" + filler + "'));\n";
  r.sql = script;
  res = run_restore(r);
  EXPECT_EQ(res.success, 33u);
  EXPECT_EQ(mysql_value(other, "SELECT COUNT(*) FROM k WHERE a LIKE 'x;yzz%'"), "30");
}

// A stock dump (its header, the client's sandbox line, the settings it
// saves at the start and puts back at the end) restores over the tunnel as
// directly: the same events, the same answer, the same rows.
TEST(RestoreTunnel, StockDumpRestoresAsDirectly) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src, direct, tunneled;
  src.sql("CREATE TABLE big (id INT PRIMARY KEY, s VARCHAR(60), t DATETIME)");
  src.sql(
      "INSERT INTO big SELECT seq, CONCAT('r\xC3\xA9', seq, REPEAT('x', seq % 40)), "
      "'2020-01-01' + INTERVAL seq MINUTE FROM seq_1_to_100000");
  const std::string sum =
      "SELECT CONCAT(COUNT(*), ':', SUM(CRC32(CONCAT_WS('|', id, s, t)))) FROM big";
  testenv::TempDir dir;
  const std::string file = (dir.path() / "stock.sql").string();
  auto dumped = run_command(mariadb_client("mariadb-dump") + shell_quote(src.name()) + " > " +
                            shell_quote(file));
  ASSERT_EQ(dumped.status, 0) << dumped.output;
  {
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    ASSERT_EQ(first, "/*M!999999\\- enable the sandbox mode */ ");
  }
  const auto restore = [&](const records::Connection& conn, const MysqlScratch& into) {
    Events events;
    auto r = request(conn, into.name());
    r.file_path = file;
    const RestoreResult res = run_restore(r);
    return std::make_pair(res, events.parsed());
  };
  const auto [want, want_events] = restore(direct.profile(), direct);
  const auto [got, got_events] = restore(testenv::tunnel_profile(), tunneled);
  EXPECT_EQ(want.success, want.total);
  EXPECT_GT(want.total, 20u);
  EXPECT_EQ(got.success, want.success);
  EXPECT_EQ(got.total, want.total);
  EXPECT_EQ(got_events, want_events);
  EXPECT_EQ(mysql_value(direct, sum), mysql_value(src, sum));
  EXPECT_EQ(mysql_value(tunneled, sum), mysql_value(src, sum));
}

// The published Chinook script, loaded by the mariadb client once for the
// whole program into a database of its own (its own DROP, CREATE and USE
// lines left out), which goes when the program ends.
struct ChinookSource {
  std::string name = test::unique_name("qchinook_");
  std::string failure;  // the client's output when the load failed
  ChinookSource() {
    std::ifstream in(std::string(QUORSQL_CHINOOK_DIR) + "/Chinook_MySql.sql", std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* line :
         {"DROP DATABASE IF EXISTS `Chinook`;", "CREATE DATABASE `Chinook`;", "USE `Chinook`;"}) {
      const std::size_t at = script.find(line);
      if (at == std::string::npos) {
        failure = std::string("no line ") + line;
        return;
      }
      script.erase(at, std::strlen(line));
    }
    const std::string file = (dir.path() / "chinook.sql").string();
    std::ofstream(file, std::ios::binary) << script;
    const auto loaded = run_command(
        mariadb_client("mariadb") + "-e " + shell_quote("CREATE DATABASE `" + name + "`") + " && " +
        mariadb_client("mariadb") + shell_quote(name) + " < " + shell_quote(file));
    if (loaded.status != 0) failure = loaded.output;
  }
  ~ChinookSource() {
    run_command(mariadb_client("mariadb") + "-e " +
                shell_quote("DROP DATABASE IF EXISTS `" + name + "`"));
  }
  testenv::TempDir dir;
};

const ChinookSource& chinook_source() {
  static const ChinookSource source;
  return source;
}

// Per table of the database, by name: its rows and the sum of each row's
// CRC32 over every column's text (NULL marked).
std::string per_table_sums(const MysqlScratch& db) {
  const std::string tables =
      mysql_value(db,
                  "SELECT IFNULL(GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME), '') FROM "
                  "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
  std::string out;
  for (std::size_t from = 0; from < tables.size();) {
    std::size_t comma = tables.find(',', from);
    if (comma == std::string::npos) comma = tables.size();
    const std::string t = tables.substr(from, comma - from);
    from = comma + 1;
    const std::string cells = mysql_value(
        db,
        "SELECT GROUP_CONCAT(CONCAT('IFNULL(`', COLUMN_NAME, '`, ''\\\\N'')') ORDER BY "
        "ORDINAL_POSITION) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
        "TABLE_NAME = '" +
            t + "'");
    out += t + "=" +
           mysql_value(db, "SELECT CONCAT(COUNT(*), ':', IFNULL(SUM(CRC32(CONCAT_WS('|', " + cells +
                               "))), 0)) FROM `" + t + "`") +
           " ";
  }
  return out;
}

// A mariadb-dump of Chinook restores through the tunnel as directly: every
// table with the same rows.
TEST(RestoreTunnel, ChinookDumpRestoresAsDirectly) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  const ChinookSource& source = chinook_source();
  ASSERT_EQ(source.failure, "");
  testenv::TempDir dir;
  const std::string file = (dir.path() / "chinook-dump.sql").string();
  const auto dumped = run_command(mariadb_client("mariadb-dump") + shell_quote(source.name) +
                                  " > " + shell_quote(file));
  ASSERT_EQ(dumped.status, 0) << dumped.output;
  MysqlScratch direct, tunneled;
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    const MysqlScratch& into = tunnel ? tunneled : direct;
    auto r = request(tunnel ? testenv::tunnel_profile() : into.profile(), into.name());
    r.file_path = file;
    Events events;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, res.total);
    EXPECT_GT(res.total, 50u);
  }
  const std::string want = per_table_sums(direct);
  EXPECT_EQ(mysql_value(direct,
                        "SELECT CONCAT(COUNT(*), ':', SUM(TABLE_ROWS IS NOT NULL)) FROM "
                        "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"),
            "11:11");
  EXPECT_NE(want.find("Track=3503:"), std::string::npos) << want;
  EXPECT_NE(want.find("InvoiceLine=2240:"), std::string::npos) << want;
  EXPECT_EQ(per_table_sums(tunneled), want);
}

// A variable set from an expression keeps the value it got, in every later
// request of the run, as on a direct connection.
TEST(RestoreTunnel, VariablesKeepTheirValuesAcrossRequests) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  std::string script =
      "CREATE TABLE parent (id INT AUTO_INCREMENT PRIMARY KEY, n INT);\n"
      "CREATE TABLE child (pid BIGINT, u CHAR(36), f DOUBLE, s TEXT);\n"
      "INSERT INTO parent (n) VALUES (7);\n"
      "SET @pid = LAST_INSERT_ID(), @u = UUID(), @f = RAND();\n";
  for (int i = 0; i < 1200; ++i)
    script += "INSERT INTO child VALUES (@pid, @u, @f, '" + std::string(2000, 'w') + "');\n";
  const std::string kept =
      "SELECT CONCAT(COUNT(*), ':', COUNT(DISTINCT pid, u, f), ':', MIN(pid)) FROM child";
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    MysqlScratch db;
    auto r = request(tunnel ? testenv::tunnel_profile() : db.profile(), db.name());
    r.sql = script;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, 1204u);
    EXPECT_EQ(mysql_value(db, kept), "1200:1:1");
  }
}

// A script that drops the database its session is in goes on without one,
// as the server leaves a session: qualified names still reach their
// tables, an unqualified one fails, and with continue-on-error the run
// goes on past it, alike on both roads (over the tunnel, a later request's
// session opens in no database rather than in the one dropped).
TEST(RestoreTunnel, AScriptThatDropsItsDatabaseGoesOnWithoutOne) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    MysqlScratch db;
    db.sql("CREATE TABLE t (id INT)");
    const std::string gone = db.name() + "_gone";
    std::string script =
        fmt::format("CREATE DATABASE `{0}`;\nUSE `{0}`;\nDROP DATABASE `{0}`;\n", gone);
    // Past one request's statements, so a later one carries the session.
    for (int i = 0; i < 1000; ++i) script += "SELECT 1;\n";
    script += fmt::format("INSERT INTO `{}`.t VALUES (1);\nINSERT INTO t VALUES (2);\n", db.name());
    auto r = request(tunnel ? testenv::tunnel_profile() : db.profile(), db.name());
    r.sql = script;
    r.continue_on_error = true;
    Events events;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.total, 1005u);
    EXPECT_EQ(res.success, 1004u);
    const std::vector<Stmt> seen = events.parsed();
    ASSERT_EQ(seen.size(), 1005u);
    EXPECT_FALSE(seen.back().ok);
    EXPECT_NE(seen.back().error.value_or("").find("1046"), std::string::npos)
        << seen.back().error.value_or("");
    EXPECT_EQ(mysql_value(db, "SELECT GROUP_CONCAT(id) FROM t"), "1");
  }
}

// A replayed binary log pins the clock, the connection id, the next
// AUTO_INCREMENT value and LAST_INSERT_ID() ahead of the statements they
// are for, which may run in a later request; each holds until the script
// gives it back or a statement changes it.
TEST(RestoreTunnel, ReplaySettingsHoldAcrossRequests) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  // A request takes 1000 statements: the insert after SET INSERT_ID opens
  // the second, and the inserts after the clock's release the third.
  std::string script =
      "CREATE TABLE ev (id INT AUTO_INCREMENT PRIMARY KEY, at TIMESTAMP(6) NOT NULL DEFAULT "
      "CURRENT_TIMESTAMP(6), c BIGINT, n DATETIME(6), l BIGINT);\n"
      "SET TIMESTAMP=1700000000.25/*!*/;\n"
      "SET @@session.pseudo_thread_id=4242/*!*/;\n";
  const std::string insert =
      "INSERT INTO ev (c, n, l) VALUES (CONNECTION_ID(), NOW(6), LAST_INSERT_ID());\n";
  for (int i = 4; i < 999; ++i) script += insert;
  script += "SET LAST_INSERT_ID=777/*!*/;\n";
  script += "SET INSERT_ID=5000/*!*/;\n";
  for (int i = 1001; i < 2000; ++i) script += insert;
  script += "SET timestamp = DEFAULT;\n";
  for (int i = 2001; i <= 2010; ++i) script += insert;
  // Per run of ids: how many, their first and last id, the clock they saw
  // (pinned, or the real one) and the connection id.
  const std::string held =
      "SELECT GROUP_CONCAT(g ORDER BY g SEPARATOR ' ') FROM (SELECT CONCAT_WS(':', COUNT(*), "
      "MIN(id), MAX(id), IF(at = FROM_UNIXTIME(1700000000.25) AND n = at, 'pinned', "
      "IF(at > '2024-01-01' AND n > '2024-01-01', 'clock', 'other')), c) AS g FROM ev "
      "GROUP BY id >= 5000, at = FROM_UNIXTIME(1700000000.25), c) AS runs";
  const std::string want =
      "10:5999:6008:clock:4242 995:1:995:pinned:4242 999:5000:5998:pinned:4242";
  // Each insert sees the id of the one before it (the first, 0), but for
  // the first after SET LAST_INSERT_ID.
  const std::string last_ids =
      "SELECT CONCAT(SUM(l = id - 1), ' ', GROUP_CONCAT(IF(l = id - 1, NULL, CONCAT(id, '=', l)) "
      "ORDER BY id)) FROM ev";
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    MysqlScratch db;
    auto r = request(tunnel ? testenv::tunnel_profile() : db.profile(), db.name());
    r.sql = script;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, 2010u);
    EXPECT_EQ(mysql_value(db, held), want);
    EXPECT_EQ(mysql_value(db, last_ids), "2003 5000=777");
  }
}

// LAST_INSERT_ID() that an insert set holds in the next request as on a
// direct connection: the children of a parent, 1,200 of them over two
// requests (1000 statements each), hold its id, and those after a second
// parent's two-row insert hold that one's first id.
TEST(RestoreTunnel, LastInsertIdOfAnInsertHoldsAcrossRequests) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  std::string script =
      "CREATE TABLE parent (id INT AUTO_INCREMENT PRIMARY KEY, n INT) AUTO_INCREMENT=41;\n"
      "CREATE TABLE child (i INT PRIMARY KEY, pid BIGINT);\n"
      "INSERT INTO parent (n) VALUES (1);\n";
  for (int i = 1; i <= 1200; ++i) {
    script += fmt::format("INSERT INTO child VALUES ({}, LAST_INSERT_ID());\n", i);
    if (i == 1100) script += "INSERT INTO parent (n) VALUES (2), (3);\n";
  }
  const std::string held =
      "SELECT CONCAT_WS(':', COUNT(*), SUM(pid = 41 AND i <= 1100), SUM(pid = 42 AND i > 1100)) "
      "FROM child";
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    MysqlScratch db;
    auto r = request(tunnel ? testenv::tunnel_profile() : db.profile(), db.name());
    r.sql = script;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, 1204u);
    EXPECT_EQ(mysql_value(db, held), "1200:1100:100");
  }
}

// A request that stops at a failure never reads LAST_INSERT_ID() back: a
// statement that uses it is refused, never run with a fresh session's 0,
// until a SET gives it or a request reads back a value an insert set.
TEST(RestoreTunnel, LastInsertIdNotReadBackIsNeverUsed) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE parent (id INT AUTO_INCREMENT PRIMARY KEY) AUTO_INCREMENT=41");
  db.sql("CREATE TABLE child (i INT PRIMARY KEY, pid BIGINT)");
  const std::string script =
      "INSERT INTO parent VALUES ();\n"
      "INSERT INTO nope VALUES (1);\n"
      "INSERT INTO child VALUES (1, LAST_INSERT_ID());\n"
      "START TRANSACTION;\nINSERT INTO child VALUES (2, 2);\n"
      "INSERT INTO child VALUES (3, LAST_INSERT_ID());\nCOMMIT;\n"
      "SET LAST_INSERT_ID = 7;\nINSERT INTO child VALUES (4, LAST_INSERT_ID());\n"
      "INSERT INTO nope VALUES (2);\n"
      "INSERT INTO parent VALUES ();\nINSERT INTO child VALUES (5, LAST_INSERT_ID());\n";
  Events events;
  auto r = request(testenv::tunnel_profile(), db.name());
  r.sql = script;
  r.continue_on_error = true;
  const RestoreResult res = run_restore(r);
  EXPECT_EQ(res.total, 12u);
  EXPECT_EQ(res.success, 5u);
  EXPECT_EQ(mysql_value(db, "SELECT GROUP_CONCAT(i, '=', pid ORDER BY i) FROM child"), "4=7,5=42");
  const std::vector<Stmt> seen = events.parsed();
  ASSERT_EQ(seen.size(), 12u);
  for (size_t k : {2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(seen[k].ok);
    EXPECT_THAT(seen[k].error, Optional(HasSubstr("LAST_INSERT_ID(), whose value is not known")));
  }
  EXPECT_THAT(seen[2].error, Optional(HasSubstr("Not run: statement #3 uses LAST_INSERT_ID()")));
  EXPECT_THAT(seen[3].error, Optional(HasSubstr("statement #6 of its transaction")));
}

// RAND_SEED1/2 hold for the next statement's RAND() only and cannot be
// read back, so they go in one request with it; the clock set ahead of its
// statement is carried. Each placed at a request boundary (1000
// statements) stores what it stores directly.
TEST(RestoreTunnel, SeedsAndClockAtARequestBoundaryHoldForTheirStatement) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  std::string script;
  int statements = 0, filler = 100;
  const auto add = [&](const std::string& statement) {
    script += statement + ";\n";
    ++statements;
  };
  // Fillers up to the one before statement `n`.
  const auto fill_before = [&](int n) {
    while (statements < n - 1) add(fmt::format("INSERT INTO r VALUES ({}, 0, NULL)", ++filler));
  };
  add("CREATE TABLE r (i INT PRIMARY KEY, f DOUBLE, at DATETIME(6))");
  fill_before(1000);
  add("SET TIMESTAMP=1700000000.5/*!*/");
  add("INSERT INTO r VALUES (1, 0, NOW(6))");
  fill_before(2000);
  add("SET @@RAND_SEED1=765431/*!*/, @@RAND_SEED2=1000");
  add("INSERT INTO r VALUES (2, RAND(), NULL)");
  // The request before took the seeded statement's next one along.
  fill_before(3001);
  add("SET @@RAND_SEED1=12, @@RAND_SEED2=34");
  add("SET @@RAND_SEED1=56, @@RAND_SEED2=78");
  add("INSERT INTO r VALUES (3, RAND(), NOW(6))");
  const std::string rows =
      "SELECT GROUP_CONCAT(i, '=', f, '@', IFNULL(at, '-') ORDER BY i) FROM r "
      "WHERE i < 100";
  std::string direct;
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    MysqlScratch db;
    auto r = request(tunnel ? testenv::tunnel_profile() : db.profile(), db.name());
    r.sql = script;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, res.total);
    EXPECT_EQ(res.total, static_cast<uint64_t>(statements));
    const std::string got = mysql_value(db, rows);
    EXPECT_TRUE(got.starts_with("1=0@2023-11-14 22:13:20.500000,2=0.")) << got;
    if (!tunnel)
      direct = got;
    else
      EXPECT_EQ(got, direct);
  }
}

// The endpoint's session ends with every request, and the server rolls
// back what it left uncommitted: a script's own transaction goes whole in
// one request, or its statements are reported as not run; never counted.
TEST(RestoreTunnel, ScriptTransactionsGoWholeOrAreReportedFailed) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE t (id INT PRIMARY KEY, s LONGTEXT)");
  auto inserts = [](int from, int n, size_t width) {
    std::string out;
    for (int i = from; i < from + n; ++i)
      out +=
          "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + std::string(width, 'w') + "');\n";
    return out;
  };
  struct Case {
    const char* what;
    std::string script;
    bool continue_on_error;
    uint64_t success, total;
    const char* rows;  // COUNT, MIN and MAX of t.id afterwards
    bool one_transaction = false;
  };
  const std::vector<Case> cases = {
      // More statements than one request takes (1000).
      {"START TRANSACTION over two requests' worth",
       "START TRANSACTION;\n" + inserts(1, 1500, 1) +
           "COMMIT;\nINSERT INTO t VALUES (9000, 'after');",
       false, 1503, 1503, "1501:1:9000"},
      {"autocommit=0 over two requests' worth",
       "SET autocommit=0;\n" + inserts(1, 1500, 1) + "COMMIT;\n" + inserts(2001, 1500, 1) +
           "COMMIT;\nSET autocommit=1;\nINSERT INTO t VALUES (9000, 'after');",
       false, 3005, 3005, "3001:1:9000"},
      // 9 MB cannot go in one request of a host with post_max_size 8M.
      {"a transaction larger than one request",
       "BEGIN;\n" + inserts(1, 90, 100 * 1024) + "COMMIT;\nINSERT INTO t VALUES (9000, 'after');",
       true, 1, 93, "1:9000:9000"},
      {"a failure inside a transaction",
       "START TRANSACTION;\nINSERT INTO t VALUES (1, 'a');\nINSERT INTO nope VALUES (1);\n"
       "INSERT INTO t VALUES (2, 'b');\nCOMMIT;\nINSERT INTO t VALUES (9000, 'after');",
       true, 1, 6, "1:9000:9000"},
      // The run as one transaction goes in one request too.
      {"one transaction for the run",
       "INSERT INTO t VALUES (1, 'a');\nCOMMIT;\n" + inserts(2, 1500, 1), false, 1502, 1502,
       "1501:1:1501", true},
      {"one transaction for a run larger than one request", inserts(1, 90, 100 * 1024), true, 0, 90,
       "0:-:-", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db.sql("DELETE FROM t");
    Events events;
    auto r = request(testenv::tunnel_profile(), db.name());
    r.sql = c.script;
    r.continue_on_error = c.continue_on_error;
    if (c.one_transaction) r.autocommit = true;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, c.success);
    EXPECT_EQ(res.total, c.total);
    EXPECT_EQ(mysql_value(db,
                          "SELECT CONCAT_WS(':', COUNT(*), IFNULL(MIN(id), '-'), "
                          "IFNULL(MAX(id), '-')) FROM t"),
              c.rows);
    uint64_t ok = 0;
    for (const Stmt& e : events.parsed()) ok += e.ok;
    EXPECT_EQ(ok, c.success);
  }
  // What the failure case said of each statement of its transaction.
  Events events;
  auto r = request(testenv::tunnel_profile(), db.name());
  r.sql = cases[3].script;
  r.continue_on_error = true;
  db.sql("DELETE FROM t");
  run_restore(r);
  const std::vector<Stmt> seen = events.parsed();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_FALSE(seen[1].ok);
  EXPECT_THAT(seen[1].error,
              Optional(HasSubstr("Rolled back: the script's transaction failed before its end")));
  EXPECT_THAT(seen[2].error, Optional(HasSubstr("doesn't exist")));
  EXPECT_THAT(seen[3].error,
              Optional(HasSubstr("Not run: an earlier statement of its transaction failed")));
  EXPECT_TRUE(seen[5].ok);
  // Without continue-on-error a transaction that cannot go whole stops the
  // run before any of it is sent.
  const auto stopped_with = [&](const std::string& script, bool one_transaction) {
    auto stopping = request(testenv::tunnel_profile(), db.name());
    stopping.sql = script;
    if (one_transaction) stopping.autocommit = true;
    db.sql("DELETE FROM t");
    std::string stopped;
    try {
      run_restore(stopping);
    } catch (const Error& e) {
      stopped = e.text();
    }
    EXPECT_EQ(mysql_value(db, "SELECT COUNT(*) FROM t"), "0");
    return stopped;
  };
  EXPECT_EQ(stopped_with(cases[2].script, false),
            "Not run: the script's transaction that starts at statement #1 cannot be sent whole "
            "in one request to the host, and over the HTTP tunnel a transaction goes whole in one "
            "request or not at all.");
  EXPECT_EQ(stopped_with(cases.back().script, true),
            "Not run: the run as one transaction cannot be sent whole in one request to the host, "
            "and over the HTTP tunnel a transaction goes whole in one request or not at all.");
}

// COPY data reaches the server byte for byte: the blanks that end the last
// row, an empty last field, a table without rows, and CRLF line ends.
TEST(RestorePostgres, CopyDataIsSentAsWritten) {
  QUORSQL_REQUIRE_SERVER(postgres);
  const std::string script =
      "CREATE TABLE blanks (id int, s text);\n"
      "COPY public.blanks (id, s) FROM stdin;\n1\tmiddle  \n2\tlast row   \n\\.\n"
      "CREATE TABLE empty_last (id int, s text);\n"
      "COPY public.empty_last (id, s) FROM stdin;\n1\tx\n2\t\n\\.\n"
      "CREATE TABLE none (id int);\n"
      "COPY public.none (id) FROM stdin;\n\\.\n"
      "SELECT 1;\n";
  std::string crlf;
  for (char c : script) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {script, crlf}) {
    SCOPED_TRACE(text == script ? "LF" : "CRLF");
    PgScratch db;
    Events events;
    auto r = request(db.profile(), db.name());
    r.sql = text;
    RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, 7u);
    EXPECT_EQ(res.total, 7u);
    EXPECT_EQ(events.take().size(), 7u);
    EXPECT_EQ(pg_value(db, "SELECT string_agg(id || '[' || s || ']', ',' ORDER BY id) FROM blanks"),
              "1[middle  ],2[last row   ]");
    EXPECT_EQ(
        pg_value(db, "SELECT string_agg(id || '[' || s || ']', ',' ORDER BY id) FROM empty_last"),
        "1[x],2[]");
    EXPECT_EQ(pg_value(db, "SELECT count(*) FROM none"), "0");
  }
}

// A database the test creates through the script, dropped at the end.
struct CreatedPgDatabase {
  records::Connection profile;
  std::string name;
  ~CreatedPgDatabase() {
    connections::close_pools(profile, name);
    engines::postgres::Connection::connect(test::pg_server_options())
        ->execute("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
  }
  std::string value(const std::string& sql) const {
    return connections::get_pg_pool(profile, name)->acquire()->query_value(sql).value_or("NULL");
  }
};

constexpr const char* kChinookRows =
    "SELECT (SELECT count(*) FROM pg_tables WHERE schemaname = 'public') || ':' || ((SELECT "
    "count(*) FROM album) + (SELECT count(*) FROM artist) + (SELECT count(*) FROM customer) + "
    "(SELECT count(*) FROM employee) + (SELECT count(*) FROM genre) + (SELECT count(*) FROM "
    "invoice) + (SELECT count(*) FROM invoice_line) + (SELECT count(*) FROM media_type) + (SELECT "
    "count(*) FROM playlist) + (SELECT count(*) FROM playlist_track) + (SELECT count(*) FROM "
    "track)) || ':' || (SELECT string_agg(name, ',' ORDER BY artist_id) FROM artist WHERE "
    "artist_id IN (1, 20))";

// The published Chinook script creates its database and goes on in it after
// "\c chinook;": the rest lands there, the run's own database stays empty,
// and the \c is an event of its own. A pg_dump of the result then restores
// whole with the dialog's defaults.
TEST(RestorePostgres, ConnectLineMovesTheRestToTheNamedDatabase) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch start, copy;
  CreatedPgDatabase chinook{start.profile(), test::unique_name("qchinook_")};
  std::ifstream in(std::string(QUORSQL_CHINOOK_DIR) + "/Chinook_PostgreSql.sql", std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(script.size(), 500000u);
  for (const char* line :
       {"DROP DATABASE IF EXISTS chinook;", "CREATE DATABASE chinook;", "\\c chinook;"}) {
    std::string changed(line);
    changed.replace(changed.find("chinook"), 7, chinook.name);
    const std::size_t at = script.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    script.replace(at, std::strlen(line), changed);
  }
  Events events;
  auto r = request(start.profile(), start.name());
  r.sql = script;
  RestoreResult res = run_restore(r);
  EXPECT_EQ(res.success, res.total);
  const std::vector<Stmt> seen = events.parsed();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[2], (Stmt{2, res.total, true, "\\c " + chinook.name + ";", std::nullopt}));
  EXPECT_EQ(chinook.value(kChinookRows), "11:15607:AC/DC,Cláudio Zoli");
  EXPECT_EQ(pg_value(start, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");

  testenv::TempDir dir;
  const std::string dumped_file = (dir.path() / "chinook.sql").string();
  auto dumped = run_command(pg_client("pg_dump") + "--no-owner " + shell_quote(chinook.name) +
                            " > " + shell_quote(dumped_file));
  ASSERT_EQ(dumped.status, 0) << dumped.output;
  auto again = request(copy.profile(), copy.name());
  again.file_path = dumped_file;
  res = run_restore(again);
  EXPECT_EQ(res.success, res.total);
  EXPECT_EQ(pg_value(copy, kChinookRows), "11:15607:AC/DC,Cláudio Zoli");
}

TEST(RestorePostgres, ConnectLineItCannotFollowIsRefusedFirst) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  Events events;
  auto r = request(db.profile(), db.name());
  r.sql = "CREATE TABLE early (a int);\n\\connect other bob\nCREATE TABLE late (a int);\n";
  try {
    run_restore(r);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()),
              "Cannot follow the script's line \"\\connect other bob\": a restore switches only "
              "to another database with the profile's own server and user.");
  }
  EXPECT_TRUE(events.take().empty());
  EXPECT_EQ(pg_value(db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
}

// pg_dump's archives are no scripts: refused before anything runs, with
// what they are and what reads them.
TEST(RestorePostgres, DumpArchivesAreRefusedSayingWhatReadsThem) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src, dst;
  src.sql("CREATE TABLE t (a int); INSERT INTO t VALUES (1)");
  testenv::TempDir dir;
  for (const char* format : {"custom", "tar"}) {
    const std::string path = (dir.path() / (std::string("dump.") + format)).string();
    const auto dumped = run_command(pg_client("pg_dump") + "-F" + format[0] + " -f " +
                                    shell_quote(path) + " " + shell_quote(src.name()));
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    Events events;
    auto r = request(dst.profile(), dst.name());
    r.file_path = path;
    try {
      run_restore(r);
      ADD_FAILURE() << format << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()).rfind(std::string("The file is a pg_dump archive (") +
                                                format + " format), not an SQL script: pg_restore",
                                            0),
                0u)
          << e.text();
    }
    EXPECT_TRUE(events.take().empty());
  }
}

// An older dump's CREATE PROCEDURAL LANGUAGE of a language the server has
// is done already: its event says so and the run goes on.
TEST(RestorePostgres, ALanguageThatExistsIsDoneAlready) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  Events events;
  auto r = request(db.profile(), db.name());
  r.sql =
      "--\n-- Name: plpgsql; Type: PROCEDURAL LANGUAGE; Schema: -; Owner: postgres\n--\n\n"
      "CREATE PROCEDURAL LANGUAGE plpgsql;\nCREATE OR REPLACE LANGUAGE \"plpgsql\";\n"
      "CREATE TABLE after_language (a int);\n";
  const RestoreResult res = run_restore(r);
  EXPECT_EQ(res.success, 3u);
  EXPECT_EQ(res.total, 3u);
  const std::vector<Stmt> seen = events.parsed();
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    // Done, with a note where an error would stand.
    EXPECT_TRUE(seen[i].ok);
    EXPECT_EQ(seen[i].error, "The language plpgsql exists already; nothing to do.");
  }
  EXPECT_EQ(pg_value(db, "SELECT count(*) FROM pg_tables WHERE tablename = 'after_language'"), "1");
}

// A large file is counted in parts read at once; where a part would start
// inside a statement (lines in a quoted value that end with ";") it is cut
// again from the part before, so the total is that of one reading.
TEST(RestoreSqlite, LargeFilesCountAsOneReadingDoes) {
  struct Case {
    const char* name;
    std::string head, line_end;
    int rows;
    std::size_t value_bytes;
    std::string value_line;  // a value is made of these
  } cases[] = {
      {"values of lines that end with a semicolon", "", "\n", 70, 1 << 20, "x;\n"},
      {"a byte-order mark and CRLF line ends", "\xEF\xBB\xBF", "\r\n", 70000, 1000, "ab"},
  };
  for (const Case& c : cases) {
    testenv::TempDir dir;
    const std::string path = (dir.path() / "large.sql").string();
    std::uint64_t value_sum = 0;
    {
      std::ofstream out(path, std::ios::binary);
      out << c.head << "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);" << c.line_end;
      std::string value;
      while (value.size() < c.value_bytes) value += c.value_line;
      for (int i = 1; i <= c.rows; ++i) {
        out << "INSERT INTO t VALUES (" << i << ", '" << value << i << "');" << c.line_end;
        value_sum += value.size() + std::to_string(i).size();
      }
    }
    ASSERT_GE(std::filesystem::file_size(path), 64u << 20) << c.name;
    SqliteScratch db;
    auto r = request(db.profile(), "main");
    r.file_path = path;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.total, static_cast<std::uint64_t>(c.rows) + 1) << c.name;
    EXPECT_EQ(res.success, res.total) << c.name;
    auto file = engines::sqlite::Database::open(db.profile().host);
    EXPECT_EQ(file->query_value("SELECT count(*) || ':' || sum(length(v)) FROM t"),
              std::to_string(c.rows) + ":" + std::to_string(value_sum))
        << c.name;
  }
}

TEST(RestoreMssql, GoBatchesAsSentAndCounted) {
  testing::ScriptedMssql sql;
  sql.server.script("CREATE TABLE t (a int)", testing::Tokens().done().bytes);
  sql.server.script(
      "INSERT INTO t VALUES (1)\r\nINSERT INTO t VALUES ('x')",
      testing::Tokens().error(245, "Conversion failed").done(0, false, 0xFD, 2).bytes);
  sql.server.script("SELECT 2", testing::Tokens().done().bytes);
  Events events;
  auto r = request(sql.profile(), "shop");
  r.sql =
      "CREATE TABLE t (a int)\nGO\nINSERT INTO t VALUES (1)\r\nINSERT INTO t VALUES ('x')\r\ngo "
      "2\n\n  \nGO\nSELECT 2\nGO\n\n";
  r.continue_on_error = true;
  cancel_restore_database();
  RestoreResult res = run_restore(r);
  EXPECT_EQ(res.success, 2u);
  EXPECT_EQ(res.total, 3u);
  EXPECT_EQ(sql.texts(),
            (Strings{"CREATE TABLE t (a int)",
                     "INSERT INTO t VALUES (1)\r\nINSERT INTO t VALUES ('x')", "SELECT 2"}));
  // Each batch's outcome is reported as a statement's is, so the failure
  // the run went on after keeps its text.
  const std::vector<Stmt> seen = events.parsed();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Stmt{0, 3, true, "CREATE TABLE t (a int)", std::nullopt}));
  EXPECT_EQ(std::tie(seen[1].index, seen[1].total, seen[1].ok), std::make_tuple(1u, 3u, false));
  EXPECT_THAT(seen[1].error, Optional(HasSubstr("Conversion failed")));
  EXPECT_EQ(seen[2], (Stmt{2, 3, true, "SELECT 2", std::nullopt}));
  r.continue_on_error = false;
  try {
    run_restore(r);
    ADD_FAILURE() << "the failing batch did not stop the run";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.text()).find("Conversion failed"), std::string::npos) << e.text();
  }
}

}  // namespace
}  // namespace quorsql::restore
