// The program told to stop (SIGTERM, as a desktop logging out does) while
// work runs: the work is stopped as its Stop would stop it, the program
// exits with a status that says work was cut, no partial file stays, and
// the next start tells what each job stored. The real program, as a
// process of its own, on the test servers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <boost/json.hpp>

#include "engines/mysql/mysql_connection.hpp"
#include "fault/program_process.hpp"
#include "fault/window_requests.hpp"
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

// A number the admin reads, uncommitted rows included.
long long count_with_uncommitted(engines::mysql::Connection& c, const std::string& sql) {
  return std::stoll(c.query_value(sql).value_or("-1"));
}

struct StopEngine {
  const char* name;
  bool undoes;  // the table rolls back: a cut import keeps nothing
};

void PrintTo(const StopEngine& e, std::ostream* os) { *os << e.name; }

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
    ASSERT_TRUE(ws->write_part(import_head(profile, 1) + rows_json(1, kSentBeforeStop) + ",", false));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (count_with_uncommitted(*watcher, count_sql) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_GT(count_with_uncommitted(*watcher, count_sql), 0) << "no row arrived; " << program.errors();
    EXPECT_EQ(program.stop(), 1) << "work was cut, yet the status says not; " << program.errors();
  }
  watcher->execute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  const long long stored = count_with_uncommitted(*watcher, count_sql);
  const auto told = told_after_stop(folder);
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  const std::string head = fmt::format("The import into table t of {} (Shop) did not finish: the "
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

INSTANTIATE_TEST_SUITE_P(Engines, StopSignalImport,
                         ::testing::Values(StopEngine{"MyISAM", false}, StopEngine{"InnoDB", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StopSignalDump, LeavesNoPartialFileAndIsToldAtTheNextStart) {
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
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (partial_files_left(out).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(partial_files_left(out).empty()) << "the dump never began; " << program.errors();
    EXPECT_EQ(program.stop(), 1) << program.errors();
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

}  // namespace
}  // namespace quorsql::fault
