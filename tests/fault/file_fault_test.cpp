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
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "backup/database_dump.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "export/table_exports.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_files.hpp"
#include "fault/fault_servers.hpp"
#include "grid/grid_ops.hpp"
#include "import/xlsx_reader.hpp"
#include "restore/run.hpp"
#include "support/testenv.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRows = 50000;

// Sessions of the server in a lock wait or a sleep, other than the asker.
std::string waiting_sql(const FaultDb& db) {
  return db.pg() ? "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND "
                   "(wait_event_type = 'Lock' OR wait_event = 'PgSleep')"
                 // A statement of the run's, in this database, at work for a
                 // second or more: the lock or the sleep holds it.
                 : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                   "AND ID <> CONNECTION_ID() AND COMMAND IN ('Query', 'Execute') AND TIME >= 1";
}

void fill(FaultDb& db, const std::string& table) {
  if (db.pg())
    db.admin_sql("CREATE TABLE " + table +
                 " AS SELECT g AS id, 'row ' || g AS v FROM "
                 "generate_series(1, " +
                 std::to_string(kRows) + ") g");
  else
    db.admin_sql("CREATE TABLE " + table +
                 " ENGINE=InnoDB AS SELECT seq AS id, CONCAT('row ', "
                 "seq) AS v FROM seq_1_to_" +
                 std::to_string(kRows));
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

// What a write's act and checks work on.
struct FileRun {
  FaultDb& db;
  const records::Connection& profile;
  fs::path target;
  // The row changes sent together had no answer.
  bool unanswered;
  const StatementOutcomes& outcomes;
};

// One write the server goes away under, half way: what it sets up, what it
// does, and what the table and the file hold after the cut and after the
// next, whole run.
struct Write {
  const char* name;
  const char* file;  // the user's file, in a folder of the case's own
  // Sets up what the write waits at, before the lock is taken.
  std::function<void(FaultDb&)> prepare;
  // The statements of the admin's session that holds the write up; none:
  // what `prepare` set up holds it.
  std::function<std::vector<std::string>(const FaultDb&)> lock;
  // The act: "done" when all of it was done, else what it did.
  std::function<std::string(FileRun&)> run;
  // What the answer and the database say after the cut, and what is put
  // right before the next run.
  std::function<void(FileRun&, const std::string& answer)> after_cut;
  // What the next, whole run left.
  std::function<void(FileRun&)> whole;
};

// A view whose rows stop coming half way, for half a minute.
void slow_view(FaultDb& db) {
  db.admin_sql(db.pg() ? "CREATE VIEW slow AS SELECT id, v, CASE WHEN id = 25001 THEN "
                         "pg_sleep(30)::text END AS w FROM a_rows"
                       : "CREATE VIEW slow AS SELECT id, v, IF(id = 25001, SLEEP(30), 0) AS w "
                         "FROM a_rows");
}

std::vector<std::string> table_lock(const FaultDb& db) {
  return db.pg() ? std::vector<std::string>{"BEGIN", "LOCK TABLE b_rows IN ACCESS EXCLUSIVE MODE"}
                 : std::vector<std::string>{"LOCK TABLES b_rows WRITE"};
}

std::vector<std::string> row_lock(const FaultDb& db) {
  return {db.pg() ? "BEGIN" : "START TRANSACTION", "SELECT * FROM b_rows WHERE id = 7 FOR UPDATE"};
}

std::string dump(FileRun& f) {
  backup::write_database_dump(f.profile, f.db.name(), f.target.string(), true);
  return "done";
}

std::function<std::string(FileRun&)> export_as(std::string format) {
  return [format](FileRun& f) {
    exports::export_table(f.profile, f.db.name(), "slow", format, f.target);
    return std::string("done");
  };
}

std::string save_row(FileRun& f) {
  grid::save_row(f.profile, f.db.name(), "b_rows", {"id", "v"}, {"7", "saved"}, {"id"}, {"7"},
                 false);
  return "done";
}

// A script whose second statement waits for the locked row; the row
// changes go to the server together where they can.
void script_table(FaultDb& db) { db.admin_sql("CREATE TABLE r (id INTEGER PRIMARY KEY)"); }

std::function<std::string(FileRun&)> restore_script(bool one_transaction, bool going_on) {
  return [=](FileRun& f) {
    restore::RestoreRequest r;
    r.conn = f.profile;
    r.database = f.db.name();
    r.sql =
        "INSERT INTO r VALUES (1);\nUPDATE b_rows SET v = 'saved' WHERE id = 7;\nINSERT INTO r "
        "VALUES (2);\nCREATE TABLE r2 (id INTEGER);\n";
    r.autocommit = one_transaction;  // set: one transaction for the whole run
    r.continue_on_error = going_on;
    const records::RestoreResult got = restore::run_restore(r);
    return got.success == got.total
               ? "done"
               : "restored " + std::to_string(got.success) + " of " + std::to_string(got.total);
  };
}

const std::string kLostAt = "The connection to the server was lost at statement 2 of 4 (";

// Nothing after the lost statement ran; the script's rows go before the
// next run.
void nothing_after(FileRun& f) {
  const std::string r2 = f.db.pg() ? "SELECT count(*) FROM pg_tables WHERE tablename = 'r2'"
                                   : "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                     "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'r2'";
  EXPECT_EQ(f.db.number(r2), 0u) << "a statement after the lost one ran";
  f.db.admin_sql("DELETE FROM r");
}

// Without a transaction the first statement stays, and the statements'
// outcomes and the answer say so, going on after failures or not.
void first_statement_stays(FileRun& f, const std::string& answer) {
  const bool none = f.unanswered;
  EXPECT_EQ(f.db.number("SELECT COUNT(*) FROM r"), 1u) << answer;
  EXPECT_EQ(f.outcomes.done(), 1u) << answer;
  EXPECT_EQ(f.outcomes.failed(), none ? 2u : 1u) << answer;
  EXPECT_TRUE(answer.starts_with(kLostAt)) << answer;
  EXPECT_TRUE(answer.ends_with(
      none ? "). Before it, 1 statement ran and stays; whether statements 2 to 3 took "
             "effect cannot be known (they were sent together and had no answer); 1 "
             "statement after them was not run."
           : "). Before it, 1 statement ran and stays; whether statement 2 took effect "
             "cannot be known; 2 statements after it were not run."))
      << answer;
  nothing_after(f);
}

void rolled_back(FileRun& f, const std::string& answer) {
  EXPECT_EQ(f.db.number("SELECT COUNT(*) FROM r"), 0u) << answer;
  EXPECT_TRUE(answer.starts_with(kLostAt)) << answer;
  EXPECT_TRUE(answer.ends_with(
      f.unanswered ? "). The run was one transaction, which the server rolled back with the "
                     "connection, with statements 2 to 3, which were sent together; 1 statement "
                     "after them was not run."
                   : "). The run was one transaction, which the server rolled back with the "
                     "connection; 2 statements after it were not run."))
      << answer;
  nothing_after(f);
}

// The rows stopped half way; the view answers at once next time.
void nothing_written(FileRun& f, const std::string& answer) {
  EXPECT_TRUE(answer.starts_with(
      "The connection to the server was lost while the rows were read (error returned from "
      "database: "))
      << answer;
  EXPECT_TRUE(answer.ends_with("); nothing was written to the file.")) << answer;
  f.db.admin_sql(f.db.pg() ? "CREATE OR REPLACE VIEW slow AS SELECT id, v, NULL::text AS w FROM "
                             "a_rows"
                           : "CREATE OR REPLACE VIEW slow AS SELECT id, v, 0 AS w FROM a_rows");
}

// Both tables whole: the program's own restore reads every row back.
void dump_whole(FileRun& f) {
  FaultDb back(f.db.pg() ? DbType::postgres : DbType::mariadb);
  restore::RestoreRequest rr;
  rr.conn = back.profile();
  rr.database = back.name();
  rr.file_path = f.target.string();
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
}

void csv_whole(FileRun& f) {
  const std::string csv = core::read_file(f.target);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kRows + 1);
}

// Every row, read back with the import's own workbook reader.
void xlsx_whole(FileRun& f) {
  const std::string book = core::read_file(f.target);
  const auto sheets = import::xlsx_sheet_names(book);
  ASSERT_EQ(sheets.size(), 1u);
  const import::XlsxGrid grid = import::xlsx_sheet_grid(book, sheets[0]);
  ASSERT_EQ(grid.size(), static_cast<std::size_t>(kRows) + 1);
  EXPECT_EQ(grid.back().at(1), std::optional<std::string>("row " + std::to_string(kRows)));
}

void row_saved(FileRun& f) {
  EXPECT_EQ(f.db.number("SELECT COUNT(*) FROM b_rows WHERE id = 7 AND v = 'saved'"), 1u);
}

void script_whole(FileRun& f) {
  row_saved(f);
  EXPECT_EQ(f.db.number("SELECT COUNT(*) FROM r"), 2u);
}

const auto kNoPrepare = [](FaultDb&) {};
const auto kNoChecks = [](FileRun&, const std::string&) {};

// clang-format off
const Write kDump{"dump", "shop.sql", kNoPrepare, table_lock, dump, kNoChecks, dump_whole};
const Write kCsv{"csv", "rows.csv", slow_view, {}, export_as("csv"), nothing_written, csv_whole};
const Write kXlsx{"xlsx", "rows.xlsx", slow_view, {}, export_as("xlsx"), nothing_written,
                  xlsx_whole};
const Write kSaveRow{"save_row", "rows.csv", kNoPrepare, row_lock, save_row, kNoChecks, row_saved};
// Statement by statement, stopping at a failure.
const Write kRestore{"restore", "rows.csv", script_table, row_lock, restore_script(false, false),
                     first_statement_stays, script_whole};
const Write kRestoreGoingOn{"restore_going_on", "rows.csv", script_table, row_lock,
                            restore_script(false, true), first_statement_stays, script_whole};
const Write kRestoreTx{"restore_tx", "rows.csv", script_table, row_lock,
                       restore_script(true, false), rolled_back, script_whole};
// clang-format on

struct FileCase {
  const Road* road;
  const Write* write;
  const char* how = "kill";  // one of kServerFaults
  // PostgreSQL sends a run's row changes together: killed, the server
  // answers none of them; shut down, it answers the waiting one with why
  // and runs nothing after it.
  bool unanswered = false;
};

using FileFault = FaultCases<FileCase>;

TEST_P(FileFault, TheServerGoneHalfWayLeavesTheOldFileAndRows) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const FileCase& c = GetParam();
  const Write& w = *c.write;
  QUORSQL_REQUIRE_ROAD(*c.road);
  FaultDb db(c.road->engine);
  const records::Connection profile = c.road->profile(db, "fault-file-tunnel-");
  fill(db, "a_rows");
  fill(db, "b_rows");
  w.prepare(db);
  testenv::TempDir out;
  const fs::path target = out.path() / w.file;
  { std::ofstream(target) << "what the user had"; }
  std::optional<AdminSession> lock;
  if (w.lock) {
    lock.emplace(db.session());
    for (const std::string& s : w.lock(db)) lock->execute(s);
  }

  StatementOutcomes outcomes;
  FileRun f{db, profile, target, c.unanswered, outcomes};
  const std::optional<Answer> got = answer_after(
      c.road->server(), c.how, [&] { return w.run(f); },
      [&] {
        if (!db.wait_for(waiting_sql(db), 1)) return "the run never waited half way";
        db.settle();
        return "";
      });
  ASSERT_TRUE(got);
  const std::string& answer = got->text;
  lock.reset();

  EXPECT_NE(answer, "done");
  EXPECT_FALSE(answer.empty());
  w.after_cut(f, answer);
  EXPECT_EQ(core::read_file(target), "what the user had") << answer;
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{target.filename().string()}) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM b_rows WHERE v = 'row 7'"), 1u) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM a_rows"), static_cast<uint64_t>(kRows));
  EXPECT_EQ(db.open_transactions(), 0u);

  // The same profile does the whole job next time.
  ASSERT_NO_THROW(w.run(f));
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{target.filename().string()});
  w.whole(f);
}

std::vector<FileCase> file_cases() {
  const FileCase writes[] = {
      {&kMariadbRoad, &kDump},
      {&kPostgresRoad, &kDump},
      {&kMariadbRoad, &kCsv},
      {&kPostgresRoad, &kCsv},
      {&kMariadbRoad, &kXlsx},
      {&kPostgresRoad, &kXlsx},
      {&kMariadbRoad, &kSaveRow},
      {&kPostgresRoad, &kSaveRow},
      {&kMariadbRoad, &kRestore},
      {&kPostgresRoad, &kRestore},
      {&kMariadbRoad, &kRestoreTx},
      {&kPostgresRoad, &kRestoreTx},
      {&kPostgresRoad, &kRestoreGoingOn},
      {&kMariadbRoad, &kRestoreGoingOn},
      {&kTunnelRoad, &kSaveRow},
      {&kTunnelRoad, &kRestore},
  };
  std::vector<FileCase> out;
  for (const char* how : kServerFaults)
    for (FileCase c : writes) {
      c.how = how;
      c.unanswered = c.road->engine == DbType::postgres && std::string(how) == "kill";
      out.push_back(c);
    }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Writes, FileFault, ::testing::ValuesIn(file_cases()),
                         [](const auto& info) {
                           return std::string(info.param.road->name) + "_" +
                                  info.param.write->name + "_" + info.param.how;
                         });

}  // namespace
}  // namespace quorsql::fault
