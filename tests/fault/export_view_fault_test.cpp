// The export dialog's road (rows written straight to the file as they are
// read) whose server goes away half way: the answer says what had been
// written and that the file was not kept, and the user's file stays as it
// was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "export/export_commands.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_files.hpp"
#include "fault/fault_servers.hpp"
#include "support/testenv.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRows = 50000, kPauseAt = 25001;

struct ExportCase {
  const Road* road;
  const char* format;  // "csv" or "xlsx"
};

using ExportViewFault = FaultCases<ExportCase>;

TEST_P(ExportViewFault, ServerGoneSaysWhatWasWrittenAndKeepsTheOldFile) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const ExportCase& c = GetParam();
  QUORSQL_REQUIRE_ROAD(*c.road);
  FaultDb db(c.road->engine);
  if (db.pg()) {
    db.admin_sql(fmt::format(
        "CREATE TABLE t AS SELECT g AS id, 'row ' || g AS v, CASE WHEN g = {} THEN 1 ELSE 0 END "
        "AS pause FROM generate_series(1, {}) g",
        kPauseAt, kRows));
    db.admin_sql(
        "CREATE VIEW slow AS SELECT id, v, CASE WHEN pause = 1 THEN "
        "pg_sleep(30)::text END AS w FROM t");
  } else {
    db.admin_sql(
        fmt::format("CREATE TABLE t ENGINE=InnoDB AS SELECT seq AS id, CONCAT('row ', "
                    "seq) AS v FROM seq_1_to_{}",
                    kRows));
    db.admin_sql(
        fmt::format("CREATE VIEW slow AS SELECT id, v, IF(id = {}, SLEEP(30), 0) AS w "
                    "FROM t",
                    kPauseAt));
  }
  db.settle();
  const records::Connection profile = c.road->profile(db, "fault-export-tunnel-");
  testenv::TempDir out;
  const fs::path target = out.path() / (std::string("rows.") + c.format);
  { std::ofstream(target) << "what the user had"; }
  records::ExportOptions options;
  options.format = c.format;
  const std::string waiting =
      db.pg() ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"
              // The run's statement, at work in this database for a second or more.
              : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
                "ID <> CONNECTION_ID() AND COMMAND IN ('Query', 'Execute') AND TIME >= 1";
  const std::optional<Answer> got = answer_after(
      c.road->server(), "kill",
      [&] {
        return fmt::format("wrote {} rows",
                           exports::export_table_view(profile, db.name(), "slow", std::nullopt,
                                                      std::nullopt, {}, target, options));
      },
      [&] {
        if (!db.wait_for(waiting, 1, true)) return "the export never waited half way";
        // The rows before the pause are read by now (the stream is read as it comes).
        std::this_thread::sleep_for(500ms);
        return "";
      });
  ASSERT_TRUE(got);
  const std::string& answer = got->text;
  EXPECT_TRUE(
      answer.starts_with("The connection to the server was lost while the rows were "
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
    EXPECT_TRUE(c.road->tunnel) << answer;
    EXPECT_TRUE(answer.ends_with("); nothing was written to the file.")) << answer;
  }
  EXPECT_EQ(core::read_file(target), "what the user had") << answer;
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{target.filename().string()}) << answer;
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), static_cast<uint64_t>(kRows));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ExportViewFault,
    ::testing::Values(ExportCase{&kMariadbRoad, "csv"}, ExportCase{&kMariadbRoad, "xlsx"},
                      ExportCase{&kPostgresRoad, "csv"}, ExportCase{&kTunnelRoad, "csv"},
                      ExportCase{&kTunnelRoad, "xlsx"}),
    [](const auto& info) { return std::string(info.param.road->name) + "_" + info.param.format; });

}  // namespace
}  // namespace quorsql::fault
