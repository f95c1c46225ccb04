// The program told to stop while work runs (SIGTERM, as a desktop logging
// out does; SIGHUP, as a terminal closed on it does; SIGQUIT, its quit
// key): the work is stopped as its Stop would stop it, the program exits
// with a status that says work was cut, no partial file stays, and the
// next start tells what each job stored. The real program, as a process
// of its own, on the test servers.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "fault/fault_db.hpp"
#include "fault/program_process.hpp"
#include "fault/window_requests.hpp"
#include "records/options.hpp"
#include "records/scheduled_task.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr int kSentBeforeStop = 15000;

class StopFolder {
 public:
  StopFolder() {
    char tmpl[] = "/tmp/quorsql-stop-signal-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~StopFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (path_ / "data").string()},
            {"HOME", path_.string()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QUORSQL_PORT", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (path_ / "no-bus").string()},
            {"QUORSQL_SHELL", "browser"}};
  }

 private:
  fs::path path_;
};

// What the next start tells its first window.
std::vector<std::string> told_after_stop(const StopFolder& folder) {
  ProgramProcess next(folder.path(), "next", folder.env(), false);
  EXPECT_NE(next.address(), "") << next.errors();
  if (next.address().empty()) return {};
  auto ws = next.window();
  const auto answer = call(*ws, R"({"id":1,"cmd":"take_unheard_outcomes","args":{}})");
  std::vector<std::string> told;
  if (!answer.contains("ok")) {
    ADD_FAILURE() << json::serialize(answer);
    return told;
  }
  for (const auto& t : answer.at("ok").as_array()) told.emplace_back(t.as_string());
  EXPECT_EQ(next.stop(), 0) << next.errors();
  return told;
}

// Files the program left in `dir` whose names show them partial.
std::vector<std::string> partial_files_left(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".part-") != std::string::npos)
      out.push_back(e.path().string());
  return out;
}

constexpr const char* kToldAtNextStart =
    "The program is stopping: what became of this work is told when the program starts again.";

// The signals that stop the program, by name for the cases' names.
struct StopSignal {
  int number;
  const char* name;
};
constexpr StopSignal kTerm{SIGTERM, "SIGTERM"}, kHangUp{SIGHUP, "SIGHUP"},
    kQuit{SIGQUIT, "SIGQUIT"};

void PrintTo(const StopSignal& s, std::ostream* os) { *os << s.name; }

// Stops `program` with `sig` while its window `ws` waits for the answer to
// its request; answers the exit status and that answer, if one came before
// the channel closed.
std::pair<int, std::optional<json::object>> stop_while_answering(ProgramProcess& program,
                                                                 ipc_client::Channel& ws,
                                                                 StopSignal sig = kTerm) {
  std::optional<json::object> answer;
  std::thread reader([&] {
    try {
      for (;;) {
        auto v = json::parse(ws.read()).as_object();
        if (v.contains("id")) {
          answer = std::move(v);
          return;
        }
      }
    } catch (const std::exception&) {
      // The channel closed without an answer.
    }
  });
  const int status = program.stop(sig.number);
  reader.join();
  return {status, std::move(answer)};
}

// Stops `program` as stop_while_answering does, while `holder` lets go of
// the row the work waits on a second after the stop is sent.
std::pair<int, std::optional<json::object>> stop_then_release(
    ProgramProcess& program, ipc_client::Channel& ws, const std::function<void()>& release_row,
    StopSignal sig = kTerm) {
  std::thread release([&] {
    std::this_thread::sleep_for(1s);
    release_row();
  });
  auto stopped = stop_while_answering(program, ws, sig);
  release.join();
  return stopped;
}

// Told once: a window still connected hears only where to find the outcome.
void expect_pointed_to_next_start(const std::optional<json::object>& answer) {
  ASSERT_TRUE(answer) << "the window had no answer before the program ended";
  ASSERT_TRUE(answer->contains("err")) << json::serialize(*answer);
  EXPECT_EQ(answer->at("err").as_string(), kToldAtNextStart);
}

// A number the admin reads, uncommitted rows included.
long long count_with_uncommitted(engines::mysql::Connection& c, const std::string& sql) {
  return std::stoll(c.query_value(sql).value_or("-1"));
}

struct StopEngine {
  const char* name;
  bool undoes;  // the table rolls back: a cut import keeps nothing
  StopSignal sig = kTerm;
};

void PrintTo(const StopEngine& e, std::ostream* os) { *os << e.name << " " << e.sig.name; }

class StopSignalImport : public ::testing::TestWithParam<StopEngine> {};

TEST_P(StopSignalImport, IsStoppedAndTheNextStartTellsWhatWasStored) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  db.sql(fmt::format("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE={}",
                     GetParam().name));
  records::Connection profile = db.profile();
  profile.name = "Shop";
  StopFolder folder;
  auto watcher = engines::mysql::Connection::connect(test::mysql_server_options());
  watcher->execute("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  const std::string count_sql = fmt::format("SELECT COUNT(*) FROM `{}`.t", db.name());
  {
    ProgramProcess program(folder.path(), "first", folder.env(), false);
    ASSERT_NE(program.address(), "") << program.errors();
    auto ws = program.window();
    // A request whose end has not come: the import runs on its first rows.
    ASSERT_TRUE(
        ws->write_part(import_head(profile, 1) + rows_json(1, kSentBeforeStop) + ",", false));
    ASSERT_TRUE(wait_until([&] { return count_with_uncommitted(*watcher, count_sql) > 0; }))
        << "no row arrived; " << program.errors();
    const auto [status, answer] = stop_while_answering(program, *ws, GetParam().sig);
    EXPECT_EQ(status, 1) << "work was cut, yet the status says not; " << program.errors();
    expect_pointed_to_next_start(answer);
  }
  watcher->execute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  const long long stored = count_with_uncommitted(*watcher, count_sql);
  const auto told = told_after_stop(folder);
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  const std::string head = fmt::format(
      "The import into table t of {} (Shop) did not finish: the "
      "program was stopped before the request's rows all arrived",
      db.name());
  if (GetParam().undoes) {
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(told[0], head + " (no row was stored).");
  } else {
    EXPECT_GT(stored, 0);
    EXPECT_EQ(told[0], fmt::format("{} ({} rows before it were written).", head, stored));
  }
  EXPECT_TRUE(partial_files_left(folder.path()).empty());
}

// An import whose first statement waits on a table another session holds
// locked: the stop interrupts that statement instead of waiting it out, on
// a table that undoes it at once; on one that cannot (MyISAM) it may run
// while the program stops, and is ended at the server as the program
// ends, so it writes nothing after the program said what was stored.
class StopSignalImportWaiting : public ::testing::TestWithParam<StopEngine> {};

TEST_P(StopSignalImportWaiting, HasItsStatementStoppedAndTheNextStartTellsIt) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  db.sql(fmt::format("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE={}",
                     GetParam().name));
  records::Connection profile = db.profile();
  profile.name = "Shop";
  auto locker = engines::mysql::Connection::connect(test::mysql_server_options());
  locker->execute(fmt::format("LOCK TABLES `{}`.t WRITE", db.name()));
  auto watcher = engines::mysql::Connection::connect(test::mysql_server_options());
  const std::string waiting = fmt::format(
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '{}' AND INFO LIKE "
      "'INSERT%' AND ID <> CONNECTION_ID()",
      db.name());
  StopFolder folder;
  {
    ProgramProcess program(folder.path(), "first", folder.env(), false);
    ASSERT_NE(program.address(), "") << program.errors();
    auto ws = program.window();
    ASSERT_TRUE(
        ws->write_part(import_head(profile, 1) + rows_json(1, kSentBeforeStop) + ",", false));
    ASSERT_TRUE(wait_until([&] { return watcher->query_value(waiting).value_or("0") != "0"; }))
        << "the import never waited on the lock; " << program.errors();
    const auto [status, answer] = stop_while_answering(program, *ws);
    EXPECT_EQ(status, 1) << program.errors();
    if (GetParam().undoes) expect_pointed_to_next_start(answer);
    // Stopped at the server, not waited for: nothing of it runs there now.
    EXPECT_EQ(watcher->query_value(waiting), "0") << program.errors();
  }
  locker->execute("UNLOCK TABLES");
  EXPECT_EQ(watcher->query_value(fmt::format("SELECT COUNT(*) FROM `{}`.t", db.name())), "0");
  const auto told = told_after_stop(folder);
  ASSERT_FALSE(told.empty());
  if (GetParam().undoes) {
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_TRUE(told[0].starts_with(
        fmt::format("The import into table t of {} (Shop) did not finish: ", db.name())))
        << told[0];
    EXPECT_NE(told[0].find("No row was stored"), std::string::npos) << told[0];
  } else {
    // Cut off as the program ended: the record of running work says so.
    EXPECT_EQ(told[0], fmt::format("An import of rows into table t of {0} (Shop) was cut off: "
                                   "the program ended before the work was complete. What it "
                                   "wrote where the database cannot undo it stays; read table t "
                                   "of {0} (Shop) again before you run the work again.",
                                   db.name()));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StopSignalImportWaiting,
                         ::testing::Values(StopEngine{"InnoDB", true}, StopEngine{"MyISAM", false}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Engines, StopSignalImport,
                         ::testing::Values(StopEngine{"MyISAM", false}, StopEngine{"InnoDB", true},
                                           StopEngine{"MyISAM", false, kHangUp},
                                           StopEngine{"InnoDB", true, kQuit}),
                         [](const auto& info) {
                           return std::string(info.param.name) + "_" + info.param.sig.name;
                         });

class StopSignalDump : public ::testing::TestWithParam<StopSignal> {};

TEST_P(StopSignalDump, LeavesNoPartialFileAndIsToldAtTheNextStart) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE=InnoDB");
  db.sql("INSERT INTO t VALUES (1, 'one')");
  StopFolder folder;
  const fs::path out = folder.path() / "out";
  fs::create_directories(out);
  const fs::path target = out / "shop.sql";
  // The dump waits on the table while the program is told to stop.
  auto locker = engines::mysql::Connection::connect(test::mysql_server_options());
  locker->execute(fmt::format("LOCK TABLES `{}`.t WRITE", db.name()));
  {
    ProgramProcess program(folder.path(), "first", folder.env(), false);
    ASSERT_NE(program.address(), "") << program.errors();
    auto ws = program.window();
    ASSERT_TRUE(ws->write_part(
        fmt::format(R"({{"id":1,"cmd":"dump_database","args":{{"conn":{},"database":{},)"
                    R"("path":{},"includeData":true}}}})",
                    records::to_json(db.profile()), records::to_json(db.name()),
                    records::to_json(target.string())),
        true));
    ASSERT_TRUE(wait_until([&] { return !partial_files_left(out).empty(); }))
        << "the dump never began; " << program.errors();
    EXPECT_EQ(program.stop(GetParam().number), 1) << program.errors();
  }
  locker->execute("UNLOCK TABLES");
  EXPECT_EQ(partial_files_left(out), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(target));
  const auto told = told_after_stop(folder);
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_TRUE(told[0].starts_with("A dump")) << told[0];
  EXPECT_NE(told[0].find(target.string() + " was cut off"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("was removed"), std::string::npos) << told[0];
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalDump, ::testing::Values(kTerm, kHangUp, kQuit),
                         [](const auto& info) { return std::string(info.param.name); });

// A query whose rows still stream into its cache when the program is told
// to stop: it is stopped as a closing window stops it, the program waits
// for it, and no cache file stays in the temporary folder.
TEST(StopSignalQuery, LeavesNoResultCacheBehind) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  StopFolder folder;
  const fs::path tmp = folder.path() / "tmp";
  fs::create_directories(tmp);
  auto env = folder.env();
  env["TMPDIR"] = tmp.string();
  const auto cache_files = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
  };
  const auto cache_bytes = [&] {
    std::uintmax_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp))
      if (e.is_regular_file()) n += e.file_size();
    return n;
  };
  {
    ProgramProcess program(folder.path(), "first", env, false);
    ASSERT_NE(program.address(), "") << program.errors();
    auto ws = program.window();
    // Rows that come a batch a second, for minutes.
    ws->write(fmt::format(
        R"({{"id":1,"cmd":"execute_query","args":{{"conn":{},"database":{},"sql":{},)"
        R"("runId":"stopped-with-program"}}}})",
        records::to_json(db.profile()), records::to_json(db.name()),
        records::to_json(
            std::string("SELECT seq, BENCHMARK(200, MD5(seq)) FROM seq_1_to_1000000"))));
    ASSERT_TRUE(wait_until([&] { return cache_bytes() > 65536; }))
        << "no rows came; " << program.errors();
    EXPECT_EQ(program.stop(), 1) << "work was cut, yet the status says not; " << program.errors();
  }
  EXPECT_EQ(cache_files(), std::vector<std::string>{});
}

// A scheduled backup whose dump waits on a table another session holds
// locked: a dump reads on to its end, so the program ends it as it exits;
// its partial file goes, the next start tells the cut, and the task's
// status says it was cut off.
class StopSignalBackup : public ::testing::TestWithParam<StopSignal> {};

TEST_P(StopSignalBackup, IsCutOffAndItsStatusSaysSo) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE=InnoDB");
  db.sql("INSERT INTO t VALUES (1, 'one')");
  records::Connection profile = db.profile();
  profile.name = "Shop";
  StopFolder folder;
  const fs::path out = folder.path() / "out";
  fs::create_directories(out);
  const fs::path target = out / "nightly.sql";
  records::ScheduledTask task;
  task.id = "nightly";
  task.name = "Nightly";
  task.conn_id = profile.id;
  task.database = db.name();
  task.action = "backup";
  task.output_path = target.string();
  task.interval_minutes = 60;
  task.enabled = false;  // run by hand only
  auto locker = engines::mysql::Connection::connect(test::mysql_server_options());
  locker->execute(fmt::format("LOCK TABLES `{}`.t WRITE", db.name()));
  {
    ProgramProcess program(folder.path(), "first", folder.env(), false);
    ASSERT_NE(program.address(), "") << program.errors();
    auto ws = program.window();
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
             {"save_connection", fmt::format(R"({{"conn":{}}})", records::to_json(profile))},
             {"save_scheduled_task", fmt::format(R"({{"task":{}}})", records::to_json(task))}}) {
      const auto saved = call(*ws, fmt::format(R"({{"id":1,"cmd":"{}","args":{}}})", cmd, args));
      ASSERT_TRUE(saved.contains("ok")) << cmd << ": " << json::serialize(saved);
    }
    ws->write(fmt::format(R"({{"id":2,"cmd":"run_scheduled_task","args":{{"task":{}}}}})",
                          records::to_json(task)));
    ASSERT_TRUE(wait_until([&] { return !partial_files_left(out).empty(); }))
        << "the backup never began; " << program.errors();
    EXPECT_EQ(program.stop(GetParam().number), 1) << program.errors();
  }
  locker->execute("UNLOCK TABLES");
  EXPECT_EQ(partial_files_left(out), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(target));
  ProgramProcess next(folder.path(), "next", folder.env(), false);
  ASSERT_NE(next.address(), "") << next.errors();
  auto ws = next.window();
  const auto told = call(*ws, R"({"id":1,"cmd":"take_unheard_outcomes","args":{}})");
  ASSERT_TRUE(told.contains("ok")) << json::serialize(told);
  ASSERT_EQ(told.at("ok").as_array().size(), 1u) << json::serialize(told);
  const std::string text(told.at("ok").as_array()[0].as_string());
  EXPECT_TRUE(text.starts_with("A dump to " + target.string() + " was cut off")) << text;
  const auto tasks = call(*ws, R"({"id":2,"cmd":"list_scheduled_tasks","args":{}})");
  ASSERT_TRUE(tasks.contains("ok")) << json::serialize(tasks);
  const auto& list = tasks.at("ok").as_array();
  ASSERT_EQ(list.size(), 1u) << json::serialize(tasks);
  const auto* status = list[0].as_object().if_contains("last_status");
  ASSERT_TRUE(status && status->is_string()) << json::serialize(tasks);
  EXPECT_EQ(status->as_string(),
            fmt::format("ERR: Cut off: the program ended before the backup to {} was complete. "
                        "Its partial file was removed; run the task again.",
                        target.string()));
  EXPECT_EQ(next.stop(), 0) << next.errors();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalBackup, ::testing::Values(kTerm, kHangUp, kQuit),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer of three tables whose second one's copy waits on a row another
// session holds when the program is told to stop: once the row is let go,
// that copy stops at its next chunk, the third is never begun, and the next
// start tells what arrived, which is what the destination holds.
class StopSignalTransfer : public ::testing::TestWithParam<bool> {};

TEST_P(StopSignalTransfer, StopsAtTheNextChunkAndTheNextStartTellsWhatArrived) {
  QUORSQL_REQUIRE_SERVER(mysql);
  const bool in_transaction = GetParam();
  constexpr int kRows = 20000;
  constexpr int kHeldId = 5500;
  test::MysqlScratch src, dst;
  for (const char* t : {"a", "b", "c"})
    src.sql(
        fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE=InnoDB", t));
  src.sql("INSERT INTO a VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  src.sql("INSERT INTO c VALUES (1, 'one')");
  src.sql(fmt::format("INSERT INTO b SELECT seq, CONCAT('row ', seq) FROM seq_1_to_{}", kRows));
  for (const char* t : {"a", "b", "c"})
    dst.sql(
        fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, v VARCHAR(80)) ENGINE=InnoDB", t));
  records::Connection to = dst.profile();
  to.name = "Depot";
  // The copy of b waits at the chunk that holds this row.
  auto holder = engines::mysql::Connection::connect(test::mysql_server_options());
  holder->execute("START TRANSACTION");
  holder->execute(fmt::format("INSERT INTO `{}`.b VALUES ({}, 'held')", dst.name(), kHeldId));
  auto watcher = engines::mysql::Connection::connect(test::mysql_server_options());
  records::TransferOptions options;
  options.create_records = true;
  options.batch_size = 1000;
  options.use_transaction = in_transaction;
  StopFolder folder;
  std::optional<json::object> answer;
  {
    ProgramProcess program(folder.path(), "first", folder.env(), false);
    ASSERT_NE(program.address(), "") << program.errors();
    auto ws = program.window();
    ws->write(fmt::format(R"({{"id":1,"cmd":"transfer_tables","args":{{"srcConn":{},"srcDb":{},)"
                          R"("tables":["a","b","c"],"dstConn":{},"dstDb":{},"options":{}}}}})",
                          records::to_json(src.profile()), records::to_json(src.name()),
                          records::to_json(to), records::to_json(dst.name()),
                          records::to_json(options)));
    const std::string waiting = fmt::format(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND "
        "DB = '{}' AND TIME >= 1 AND INFO LIKE 'INSERT INTO `b`%'",
        dst.name());
    ASSERT_TRUE(wait_until([&] { return watcher->query_value(waiting).value_or("0") != "0"; }))
        << "the copy never reached the held row; " << program.errors();
    const auto [status, answered] =
        stop_then_release(program, *ws, [&] { holder->execute("ROLLBACK"); });
    EXPECT_EQ(status, 1) << "work was cut, yet the status says not; " << program.errors();
    answer = answered;
  }
  const uint64_t stored = std::stoull(
      watcher->query_value(fmt::format("SELECT COUNT(*) FROM `{}`.b", dst.name())).value_or("0"));
  EXPECT_EQ(watcher->query_value(fmt::format("SELECT COUNT(*) FROM `{}`.a", dst.name())), "3");
  EXPECT_EQ(watcher->query_value(fmt::format("SELECT COUNT(*) FROM `{}`.c", dst.name())), "0");
  if (in_transaction)
    EXPECT_EQ(stored, 0u);
  else
    EXPECT_GE(stored, static_cast<uint64_t>(kHeldId - 1000)) << "the chunks before the held row";
  EXPECT_LT(stored, static_cast<uint64_t>(kRows));
  const auto told = told_after_stop(folder);
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  const std::string b_text =
      stored == 0
          ? std::string("No row of this copy was stored.")
          : fmt::format("{} rows of this copy were stored; the rows after them were not.", stored);
  EXPECT_EQ(told[0], fmt::format("The transfer into database {} of Depot was stopped with the "
                                 "program. Table a: copied, 3 rows. Table b: The program was "
                                 "stopped. {} Not begun: c.",
                                 dst.name(), b_text));
  // Told once: the window still connected heard only where to find it.
  expect_pointed_to_next_start(answer);
}

// A scheduled query task whose script waits in its second statement, on a
// row another session holds, when the program is told to stop: the server
// is asked to stop that statement, the third never runs, and the task's
// status and the next start say so.
TEST(StopSignalTask, StopsTheRunningStatementAndTheNextStartTellsIt) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY) ENGINE=InnoDB");
  db.sql("CREATE TABLE held (id INTEGER PRIMARY KEY, v INTEGER) ENGINE=InnoDB");
  db.sql("INSERT INTO held VALUES (1, 0)");
  records::Connection profile = db.profile();
  profile.name = "Shop";
  records::ScheduledTask task;
  task.id = "nightly";
  task.name = "Nightly";
  task.conn_id = profile.id;
  task.database = db.name();
  task.action = "query";
  task.sql =
      "INSERT INTO t VALUES (1); UPDATE held SET v = v + 1 WHERE id = 1; "
      "INSERT INTO t VALUES (2)";
  task.interval_minutes = 60;
  task.enabled = false;  // run by hand only
  auto holder = engines::mysql::Connection::connect(test::mysql_server_options());
  holder->execute("START TRANSACTION");
  holder->execute(fmt::format("UPDATE `{}`.held SET v = 10 WHERE id = 1", db.name()));
  auto watcher = engines::mysql::Connection::connect(test::mysql_server_options());
  const std::string sleeping = fmt::format(
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '{}' AND INFO LIKE "
      "'UPDATE held%' AND ID <> CONNECTION_ID()",
      db.name());
  StopFolder folder;
  {
    ProgramProcess program(folder.path(), "first", folder.env(), false);
    ASSERT_NE(program.address(), "") << program.errors();
    auto ws = program.window();
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
             {"save_connection", fmt::format(R"({{"conn":{}}})", records::to_json(profile))},
             {"save_scheduled_task", fmt::format(R"({{"task":{}}})", records::to_json(task))}}) {
      const auto saved = call(*ws, fmt::format(R"({{"id":1,"cmd":"{}","args":{}}})", cmd, args));
      ASSERT_TRUE(saved.contains("ok")) << cmd << ": " << json::serialize(saved);
    }
    ws->write(fmt::format(R"({{"id":2,"cmd":"run_scheduled_task","args":{{"task":{}}}}})",
                          records::to_json(task)));
    ASSERT_TRUE(wait_until([&] { return watcher->query_value(sleeping).value_or("0") != "0"; }))
        << "the task never reached its second statement; " << program.errors();
    const auto [status, answer] = stop_while_answering(program, *ws);
    EXPECT_EQ(status, 1) << "work was cut, yet the status says not; " << program.errors();
    expect_pointed_to_next_start(answer);
  }
  // The server's statement ended with the stop, while the row is still held.
  EXPECT_EQ(watcher->query_value(sleeping), "0");
  holder->execute("ROLLBACK");
  EXPECT_EQ(watcher->query_value(fmt::format("SELECT GROUP_CONCAT(id) FROM `{}`.t", db.name())),
            "1");
  const std::string outcome_head = fmt::format(
      "The scheduled task \"Nightly\" on database {} of Shop was stopped with the program: ",
      db.name());
  ProgramProcess next(folder.path(), "next", folder.env(), false);
  ASSERT_NE(next.address(), "") << next.errors();
  auto ws = next.window();
  const auto told = call(*ws, R"({"id":1,"cmd":"take_unheard_outcomes","args":{}})");
  ASSERT_TRUE(told.contains("ok")) << json::serialize(told);
  ASSERT_EQ(told.at("ok").as_array().size(), 1u) << json::serialize(told);
  const std::string text(told.at("ok").as_array()[0].as_string());
  EXPECT_TRUE(text.starts_with(outcome_head)) << text;
  EXPECT_NE(text.find("interrupted"), std::string::npos) << "the server's own reason: " << text;
  const auto tasks = call(*ws, R"({"id":2,"cmd":"list_scheduled_tasks","args":{}})");
  ASSERT_TRUE(tasks.contains("ok")) << json::serialize(tasks);
  const auto& list = tasks.at("ok").as_array();
  ASSERT_EQ(list.size(), 1u) << json::serialize(tasks);
  const auto* status = list[0].as_object().if_contains("last_status");
  ASSERT_TRUE(status && status->is_string()) << json::serialize(tasks);
  EXPECT_EQ(status->as_string(), "ERR: " + text);
  EXPECT_EQ(next.stop(), 0) << next.errors();
}

// A restore whose second statement waits on a row another session holds
// when the program is told to stop: once the row is let go, the run stops
// after that statement, the third never runs, and the next start tells
// what ran and stays (or was rolled back with the run's one transaction),
// which is what the database holds. The third makes a table: PostgreSQL
// sends row changes together, and one sent with the second would run.
struct RestoreStop {
  records::DbType engine;
  bool one_transaction;
  StopSignal sig;
};

void PrintTo(const RestoreStop& c, std::ostream* os) {
  *os << records::to_json(c.engine) << (c.one_transaction ? " in one transaction " : " ")
      << c.sig.name;
}

// A scratch database of either engine, the session that holds its row and
// the one that watches it.
class RestoreTarget {
 public:
  explicit RestoreTarget(records::DbType engine) {
    if (engine == records::DbType::postgres) {
      auto& db = pg_.emplace();
      name_ = db.name();
      profile_ = db.profile();
      sql_ = [&db](const std::string& q) { db.sql(q); };
      auto o = test::pg_server_options();
      o.database = name_;
      auto holder = std::shared_ptr(engines::postgres::Connection::connect(o));
      auto watcher = std::shared_ptr(engines::postgres::Connection::connect(o));
      hold_ = [holder](const std::string& q) { holder->execute(q); };
      value_ = [watcher](const std::string& q) { return watcher->query_value(q); };
      waiting_ =
          "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND "
          "query LIKE 'UPDATE held%' AND wait_event_type = 'Lock'";
      table_ = "";
      tables_ =
          "SELECT COUNT(*) FROM pg_tables WHERE schemaname = current_schema() AND "
          "tablename = ";
    } else {
      auto& db = mysql_.emplace();
      name_ = db.name();
      profile_ = db.profile();
      sql_ = [&db](const std::string& q) { db.sql(q); };
      auto holder =
          std::shared_ptr(engines::mysql::Connection::connect(test::mysql_server_options()));
      auto watcher =
          std::shared_ptr(engines::mysql::Connection::connect(test::mysql_server_options()));
      hold_ = [holder](const std::string& q) { holder->execute(q); };
      value_ = [watcher](const std::string& q) { return watcher->query_value(q); };
      waiting_ = fmt::format(
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '{}' AND INFO LIKE "
          "'UPDATE held%' AND ID <> CONNECTION_ID()",
          name_);
      table_ = "`" + name_ + "`.";
      tables_ = fmt::format(
          "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '{}' AND "
          "TABLE_NAME = ",
          name_);
    }
    profile_.name = "Shop";
  }
  const std::string& name() const { return name_; }
  const records::Connection& profile() const { return profile_; }
  void sql(const std::string& q) const { sql_(q); }
  // Runs `q` on the session that holds the row.
  void hold(const std::string& q) const { hold_(q); }
  std::optional<std::string> value(const std::string& q) const { return value_(q); }
  bool restore_waits() const { return value_(waiting_).value_or("0") != "0"; }
  // `name` as the watcher names it.
  std::string table(const std::string& name) const { return table_ + name; }
  bool has_table(const std::string& name) const {
    return value_(tables_ + "'" + name + "'") == "1";
  }

 private:
  std::optional<test::MysqlScratch> mysql_;
  std::optional<test::PgScratch> pg_;
  std::string name_, waiting_, table_, tables_;
  records::Connection profile_;
  std::function<void(const std::string&)> sql_, hold_;
  std::function<std::optional<std::string>(const std::string&)> value_;
};

class StopSignalRestore : public ::testing::TestWithParam<RestoreStop> {};

TEST_P(StopSignalRestore, StopsAfterTheWaitingStatementAndTheNextStartTellsWhatStays) {
  const RestoreStop& c = GetParam();
  if (c.engine == records::DbType::postgres) {
    QUORSQL_REQUIRE_SERVER(postgres);
  } else {
    QUORSQL_REQUIRE_SERVER(mysql);
  }
  const RestoreTarget db(c.engine);
  db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  db.sql("CREATE TABLE held (id INTEGER PRIMARY KEY, v INTEGER)");
  db.sql("INSERT INTO held VALUES (1, 0)");
  db.hold("BEGIN");
  db.hold(fmt::format("UPDATE {} SET v = 10 WHERE id = 1", db.table("held")));
  StopFolder folder;
  std::optional<json::object> answer;
  {
    ProgramProcess program(folder.path(), "first", folder.env(), false);
    ASSERT_NE(program.address(), "") << program.errors();
    auto ws = program.window();
    ws->write(fmt::format(
        R"({{"id":1,"cmd":"restore_database","args":{{"conn":{},"database":{},"sql":{},)"
        R"("autocommit":{}}}}})",
        records::to_json(db.profile()), records::to_json(db.name()),
        records::to_json(std::string("INSERT INTO t VALUES (1);\n"
                                     "UPDATE held SET v = v + 1 WHERE id = 1;\n"
                                     "CREATE TABLE t2 (id INTEGER);\n")),
        c.one_transaction ? "true" : "false"));
    ASSERT_TRUE(wait_until([&] { return db.restore_waits(); }))
        << "the restore never reached its second statement; " << program.errors();
    const auto [status, answered] = stop_then_release(
        program, *ws, [&] { db.hold("ROLLBACK"); }, c.sig);
    EXPECT_EQ(status, 1) << "work was cut, yet the status says not; " << program.errors();
    answer = answered;
  }
  EXPECT_EQ(db.value(fmt::format("SELECT COUNT(*) FROM {}", db.table("t"))),
            c.one_transaction ? "0" : "1");
  EXPECT_EQ(db.value(fmt::format("SELECT v FROM {}", db.table("held"))),
            c.one_transaction ? "0" : "1");
  EXPECT_FALSE(db.has_table("t2"));
  const auto told = told_after_stop(folder);
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  const std::string head = fmt::format(
      "The restore into database {} of Shop was stopped with the program after statement 2 of 3. ",
      db.name());
  EXPECT_EQ(told[0], head + (c.one_transaction
                                 ? "The run was one transaction, which was rolled back: the 2 "
                                   "statements that ran were undone, and 1 statement after it "
                                   "was not run."
                                 : "2 statements ran and stay; 1 statement after it was not run."));
  expect_pointed_to_next_start(answer);
}

INSTANTIATE_TEST_SUITE_P(Runs, StopSignalRestore,
                         ::testing::Values(RestoreStop{records::DbType::mariadb, false, kTerm},
                                           RestoreStop{records::DbType::mariadb, true, kTerm},
                                           RestoreStop{records::DbType::mariadb, false, kHangUp},
                                           RestoreStop{records::DbType::mariadb, true, kQuit},
                                           RestoreStop{records::DbType::postgres, false, kQuit},
                                           RestoreStop{records::DbType::postgres, true, kHangUp}),
                         [](const auto& info) {
                           const RestoreStop& c = info.param;
                           return std::string(c.engine == records::DbType::postgres ? "postgres_"
                                                                                    : "mariadb_") +
                                  (c.one_transaction ? "InOneTransaction_"
                                                     : "StatementByStatement_") +
                                  c.sig.name;
                         });

INSTANTIATE_TEST_SUITE_P(Copies, StopSignalTransfer, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "InATransaction" : "ChunkByChunk");
});

}  // namespace
}  // namespace quorsql::fault
