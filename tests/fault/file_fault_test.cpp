// Writes to the user's files and rows whose server is killed, shut down or
// restarted half way: a dump waiting for a table another session holds
// locked, a CSV or XLSX export whose rows stop coming half way, a row save
// waiting for a row lock, a restore waiting at a locked row. The answer is
// an error that says what became of the work, the user's file keeps what it
// held (no partial file beside it), the source is unchanged, and the next
// run on the same profile writes the whole thing.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "backup/database_dump.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "export/table_exports.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "grid/grid_ops.hpp"
#include "import/xlsx_reader.hpp"
#include "restore/run.hpp"
#include "support/testenv.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRows = 50000;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& f : fs::directory_iterator(dir)) out.push_back(f.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sessions of the server in a lock wait or a sleep, other than the asker.
std::string waiting_sql(const FaultDb& db) {
  return db.pg() ? "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND "
                   "(wait_event_type = 'Lock' OR wait_event = 'PgSleep')"
                 // A statement of the run's, in this database, at work for a
                 // second or more: the lock or the sleep holds it.
                 : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                   "AND ID <> CONNECTION_ID() AND COMMAND IN ('Query', 'Execute') AND TIME >= 1";
}

// One session of the admin's that keeps a lock until it is destroyed or
// its server goes.
class HeldLock {
 public:
  HeldLock(FaultDb& db, const std::vector<std::string>& statements) : pg_(db.pg()) {
    if (pg_) {
      auto o = test::pg_server_options();
      o.database = db.name();
      pg_conn_ = engines::postgres::Connection::connect(o);
      for (const auto& s : statements) pg_conn_->execute(s);
    } else {
      auto o = test::mysql_server_options();
      o.database = db.name();
      my_conn_ = engines::mysql::Connection::connect(o);
      for (const auto& s : statements) my_conn_->execute(s);
    }
  }

 private:
  bool pg_;
  std::unique_ptr<engines::postgres::Connection> pg_conn_;
  std::unique_ptr<engines::mysql::Connection> my_conn_;
};

void fill(FaultDb& db, const std::string& table) {
  if (db.pg())
    db.admin_sql("CREATE TABLE " + table + " AS SELECT g AS id, 'row ' || g AS v FROM "
                 "generate_series(1, " + std::to_string(kRows) + ") g");
  else
    db.admin_sql("CREATE TABLE " + table + " ENGINE=InnoDB AS SELECT seq AS id, CONCAT('row ', "
                 "seq) AS v FROM seq_1_to_" + std::to_string(kRows));
  db.admin_sql("ALTER TABLE " + table + " ADD PRIMARY KEY (id)");
}

// The "restore-stmt-result" events of a restore: statements done and failed.
class StatementOutcomes {
 public:
  StatementOutcomes() {
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      if (name != "restore-stmt-result") return;
      const bool ok = boost::json::parse(payload).at("ok").as_bool();
      ++(ok ? done_ : failed_);
    });
  }
  ~StatementOutcomes() { core::set_event_sink(nullptr); }
  uint64_t done() const { return done_; }
  uint64_t failed() const { return failed_; }

 private:
  std::atomic<uint64_t> done_{0}, failed_{0};
};

struct FileCase {
  const char* server;  // "mariadb", "postgres", or "tunnel" (MariaDB through the HTTP tunnel)
  // "dump", "csv", "xlsx", "save_row", "restore" (statement by statement, stopping
  // at a failure), "restore_going_on" (going on after failures) or
  // "restore_tx" (in one transaction)
  const char* what;
  const char* how = "kill";  // one of kServerFaults
};

using FileFault = FaultCases<FileCase>;

TEST_P(FileFault, TheServerGoneHalfWayLeavesTheOldFileAndRows) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const FileCase& c = GetParam();
  const std::string road = c.server, what = c.what, how = c.how;
  if (road == "tunnel") {
    QUORSQL_REQUIRE_SERVER(tunnel);
  }
  const std::string server = road == "postgres" ? "postgres" : "mariadb";
  FaultDb db(server == "postgres" ? DbType::postgres : DbType::mariadb);
  records::Connection profile = db.profile();
  if (road == "tunnel") {
    profile = testenv::tunnel_profile();
    profile.id = "fault-file-tunnel-" + db.name();
    profile.database = db.name();
  }
  fill(db, "a_rows");
  fill(db, "b_rows");
  const bool rows_export = what == "csv" || what == "xlsx";
  if (rows_export) {
    db.admin_sql(db.pg() ? "CREATE VIEW slow AS SELECT id, v, CASE WHEN id = 25001 THEN "
                           "pg_sleep(30)::text END AS w FROM a_rows"
                         : "CREATE VIEW slow AS SELECT id, v, IF(id = 25001, SLEEP(30), 0) AS w "
                           "FROM a_rows");
  }
  testenv::TempDir out;
  const fs::path target = out.path() / (what == "dump"   ? "shop.sql"
                                        : what == "xlsx" ? "rows.xlsx"
                                                         : "rows.csv");
  { std::ofstream(target) << "what the user had"; }

  std::unique_ptr<HeldLock> lock;
  if (what == "dump")
    lock = std::make_unique<HeldLock>(
        db, db.pg() ? std::vector<std::string>{"BEGIN",
                                               "LOCK TABLE b_rows IN ACCESS EXCLUSIVE MODE"}
                    : std::vector<std::string>{"LOCK TABLES b_rows WRITE"});
  else if (what == "save_row" || what.starts_with("restore"))
    lock = std::make_unique<HeldLock>(
        db, db.pg() ? std::vector<std::string>{"BEGIN",
                                               "SELECT * FROM b_rows WHERE id = 7 FOR UPDATE"}
                    : std::vector<std::string>{"START TRANSACTION",
                                               "SELECT * FROM b_rows WHERE id = 7 FOR UPDATE"});

  // A script whose second statement waits for the locked row; the row
  // changes go to the server together where they can.
  const std::string script =
      "INSERT INTO r VALUES (1);\nUPDATE b_rows SET v = 'saved' WHERE id = 7;\nINSERT INTO r "
      "VALUES (2);\nCREATE TABLE r2 (id INTEGER);\n";
  if (what.starts_with("restore")) db.admin_sql("CREATE TABLE r (id INTEGER PRIMARY KEY)");
  auto run_once = [&]() -> std::string {
    if (what.starts_with("restore")) {
      restore::RestoreRequest r;
      r.conn = profile;
      r.database = db.name();
      r.sql = script;
      r.autocommit = what == "restore_tx";  // set: one transaction for the whole run
      r.continue_on_error = what == "restore_going_on";
      const records::RestoreResult got = restore::run_restore(r);
      return got.success == got.total ? "done"
                                      : "restored " + std::to_string(got.success) + " of " +
                                            std::to_string(got.total);
    }
    if (what == "dump") {
      backup::write_database_dump(profile, db.name(), target.string(), true);
    } else if (rows_export) {
      exports::export_table(profile, db.name(), "slow", what, target);
    } else {
      grid::save_row(profile, db.name(), "b_rows", {"id", "v"}, {"7", "saved"}, {"id"}, {"7"},
                     false);
    }
    return "done";
  };
  StatementOutcomes outcomes;
  auto run = std::async(std::launch::async, run_once);
  ASSERT_TRUE(db.wait_for(waiting_sql(db), 1)) << "the run never waited half way";
  db.settle();
  ASSERT_TRUE(take_away(server, how));
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the run did not end";
  std::string answer;
  try {
    answer = run.get();
  } catch (const Error& e) {
    answer = e.text();
  }
  lock.reset();
  ASSERT_TRUE(server_fault(server, "start"));

  EXPECT_NE(answer, "done");
  EXPECT_FALSE(answer.empty());
  const std::string lost_at = "The connection to the server was lost at statement 2 of 4 (";
  // PostgreSQL sends the row changes together: killed, the server answers
  // none of them; shut down, it answers the waiting one with why and runs
  // nothing after it.
  const bool unanswered = db.pg() && how == "kill";
  if (what == "restore" || what == "restore_going_on") {
    // Without a transaction the first statement stays, and the statements'
    // outcomes and the answer say so, going on after failures or not.
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM r"), 1u) << answer;
    EXPECT_EQ(outcomes.done(), 1u) << answer;
    EXPECT_EQ(outcomes.failed(), unanswered ? 2u : 1u) << answer;
    EXPECT_TRUE(answer.starts_with(lost_at)) << answer;
    EXPECT_TRUE(answer.ends_with(
        unanswered ? "). Before it, 1 statement ran and stays; whether statements 2 to 3 took "
                     "effect cannot be known (they were sent together and had no answer); 1 "
                     "statement after them was not run."
                   : "). Before it, 1 statement ran and stays; whether statement 2 took effect "
                     "cannot be known; 2 statements after it were not run."))
        << answer;
  } else if (what == "restore_tx") {
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM r"), 0u) << answer;
    EXPECT_TRUE(answer.starts_with(lost_at)) << answer;
    EXPECT_TRUE(answer.ends_with(
        unanswered ? "). The run was one transaction, which the server rolled back with the "
                     "connection, with statements 2 to 3, which were sent together; 1 statement "
                     "after them was not run."
                   : "). The run was one transaction, which the server rolled back with the "
                     "connection; 2 statements after it were not run."))
        << answer;
  }
  if (what.starts_with("restore")) {
    const std::string r2 = db.pg() ? "SELECT count(*) FROM pg_tables WHERE tablename = 'r2'"
                                   : "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                     "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'r2'";
    EXPECT_EQ(db.number(r2), 0u) << "a statement after the lost one ran";
  }
  if (rows_export) {
    EXPECT_TRUE(answer.starts_with(
        "The connection to the server was lost while the rows were read (error returned from "
        "database: "))
        << answer;
    EXPECT_TRUE(answer.ends_with("); nothing was written to the file.")) << answer;
  }
  if (what.starts_with("restore")) db.admin_sql("DELETE FROM r");
  EXPECT_EQ(read_file(target), "what the user had") << answer;
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{target.filename().string()}) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM b_rows WHERE v = 'row 7'"), 1u) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM a_rows"), static_cast<uint64_t>(kRows));
  EXPECT_EQ(db.open_transactions(), 0u);

  // The same profile does the whole job next time.
  if (rows_export) {
    db.admin_sql(db.pg() ? "CREATE OR REPLACE VIEW slow AS SELECT id, v, NULL::text AS w FROM "
                           "a_rows"
                         : "CREATE OR REPLACE VIEW slow AS SELECT id, v, 0 AS w FROM a_rows");
  }
  ASSERT_NO_THROW(run_once());
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{target.filename().string()});
  if (what == "dump") {
    // Both tables whole: the program's own restore reads every row back.
    FaultDb back(db.pg() ? DbType::postgres : DbType::mariadb);
    restore::RestoreRequest rr;
    rr.conn = back.profile();
    rr.database = back.name();
    rr.file_path = target.string();
    const records::RestoreResult got = restore::run_restore(rr);
    EXPECT_EQ(got.success, got.total);
    for (const char* table : {"a_rows", "b_rows"}) {
      EXPECT_EQ(back.number(std::string("SELECT COUNT(*) FROM ") + table),
                static_cast<uint64_t>(kRows))
          << table;
      EXPECT_EQ(back.number(std::string("SELECT COUNT(*) FROM ") + table + " WHERE v = 'row " +
                            std::to_string(kRows) + "'"),
                1u)
          << table;
    }
  } else if (what == "csv") {
    const std::string csv = read_file(target);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kRows + 1);
  } else if (what == "xlsx") {
    // Every row, read back with the import's own workbook reader.
    const std::string book = read_file(target);
    const auto sheets = import::xlsx_sheet_names(book);
    ASSERT_EQ(sheets.size(), 1u);
    const import::XlsxGrid grid = import::xlsx_sheet_grid(book, sheets[0]);
    ASSERT_EQ(grid.size(), static_cast<std::size_t>(kRows) + 1);
    EXPECT_EQ(grid.back().at(1), std::optional<std::string>("row " + std::to_string(kRows)));
  } else {
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM b_rows WHERE id = 7 AND v = 'saved'"), 1u);
    if (what != "save_row") {
      EXPECT_EQ(db.number("SELECT COUNT(*) FROM r"), 2u);
    }
  }
}

std::vector<FileCase> file_cases() {
  const FileCase writes[] = {
      {"mariadb", "dump"},
      {"postgres", "dump"},
      {"mariadb", "csv"},
      {"postgres", "csv"},
      {"mariadb", "xlsx"},
      {"postgres", "xlsx"},
      {"mariadb", "save_row"},
      {"postgres", "save_row"},
      {"mariadb", "restore"},
      {"postgres", "restore"},
      {"mariadb", "restore_tx"},
      {"postgres", "restore_tx"},
      {"postgres", "restore_going_on"},
      {"mariadb", "restore_going_on"},
      {"tunnel", "save_row"},
      {"tunnel", "restore"},
  };
  std::vector<FileCase> out;
  for (const char* how : kServerFaults)
    for (FileCase c : writes) {
      c.how = how;
      out.push_back(c);
    }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Writes, FileFault, ::testing::ValuesIn(file_cases()),
                         [](const auto& info) {
                           return std::string(info.param.server) + "_" + info.param.what + "_" +
                                  info.param.how;
                         });

}  // namespace
}  // namespace quorsql::fault
