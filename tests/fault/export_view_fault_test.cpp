// The export dialog's road (rows written straight to the file as they are
// read) whose server goes away half way: the answer says what had been
// written and that the file was not kept, and the user's file stays as it
// was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/error.hpp"
#include "export/export_commands.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "support/testenv.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRows = 50000, kPauseAt = 25001;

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

struct ExportCase {
  const char* road;    // "mariadb", "postgres" or "tunnel" (MariaDB through the HTTP tunnel)
  const char* format;  // "csv" or "xlsx"
};

using ExportViewFault = FaultCases<ExportCase>;

TEST_P(ExportViewFault, ServerGoneSaysWhatWasWrittenAndKeepsTheOldFile) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const ExportCase& c = GetParam();
  const std::string road = c.road;
  if (road == "tunnel") {
    QUORSQL_REQUIRE_SERVER(tunnel);
  }
  FaultDb db(road == "postgres" ? DbType::postgres : DbType::mariadb);
  if (db.pg()) {
    db.admin_sql(fmt::format(
        "CREATE TABLE t AS SELECT g AS id, 'row ' || g AS v, CASE WHEN g = {} THEN 1 ELSE 0 END "
        "AS pause FROM generate_series(1, {}) g",
        kPauseAt, kRows));
    db.admin_sql("CREATE VIEW slow AS SELECT id, v, CASE WHEN pause = 1 THEN "
                 "pg_sleep(30)::text END AS w FROM t");
  } else {
    db.admin_sql(fmt::format("CREATE TABLE t ENGINE=InnoDB AS SELECT seq AS id, CONCAT('row ', "
                             "seq) AS v FROM seq_1_to_{}",
                             kRows));
    db.admin_sql(fmt::format("CREATE VIEW slow AS SELECT id, v, IF(id = {}, SLEEP(30), 0) AS w "
                             "FROM t",
                             kPauseAt));
  }
  db.settle();
  records::Connection profile = db.profile();
  if (road == "tunnel") {
    profile = testenv::tunnel_profile();
    profile.id = "fault-export-tunnel-" + db.name();
    profile.database = db.name();
  }
  testenv::TempDir out;
  const fs::path target = out.path() / (std::string("rows.") + c.format);
  { std::ofstream(target) << "what the user had"; }
  records::ExportOptions options;
  options.format = c.format;
  auto run = std::async(std::launch::async, [&] {
    return exports::export_table_view(profile, db.name(), "slow", std::nullopt, std::nullopt, {},
                                      target, options);
  });
  const std::string waiting =
      db.pg() ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"
              // The run's statement, at work in this database for a second or more.
              : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
                "ID <> CONNECTION_ID() AND COMMAND IN ('Query', 'Execute') AND TIME >= 1";
  ASSERT_TRUE(db.wait_for(waiting, 1, true)) << "the export never waited half way";
  // The rows before the pause are read by now (the stream is read as it comes).
  std::this_thread::sleep_for(500ms);
  const std::string server = db.pg() ? "postgres" : "mariadb";
  ASSERT_TRUE(take_away(server, "kill"));
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the export did not end";
  std::string answer;
  try {
    answer = fmt::format("wrote {} rows", run.get());
  } catch (const Error& e) {
    answer = e.text();
  }
  ASSERT_TRUE(server_fault(server, "start"));
  EXPECT_TRUE(answer.starts_with("The connection to the server was lost while the rows were "
                                 "read ("))
      << answer;
  // Only rows before the pause can have been written; directly, the
  // reader had them (a batch at least) before the server went. Over the
  // tunnel a page that did not come whole hands on none of its rows.
  std::smatch m;
  const bool said = std::regex_search(
      answer, m,
      std::regex(R"(\), after (\d+) rows had been written to a temporary file, which was removed; )"
                 R"(nothing was written to the file\.$)"));
  if (said) {
    EXPECT_GT(std::stoull(m[1]), 0u);
    EXPECT_LT(std::stoull(m[1]), static_cast<uint64_t>(kPauseAt)) << answer;
  } else {
    EXPECT_EQ(road, "tunnel") << answer;
    EXPECT_TRUE(answer.ends_with("); nothing was written to the file.")) << answer;
  }
  EXPECT_EQ(read_file(target), "what the user had") << answer;
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{target.filename().string()}) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), static_cast<uint64_t>(kRows));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ExportViewFault,
    ::testing::Values(ExportCase{"mariadb", "csv"}, ExportCase{"mariadb", "xlsx"},
                      ExportCase{"postgres", "csv"}, ExportCase{"tunnel", "csv"},
                      ExportCase{"tunnel", "xlsx"}),
    [](const auto& info) { return std::string(info.param.road) + "_" + info.param.format; });

}  // namespace
}  // namespace quorsql::fault
