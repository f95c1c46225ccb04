// A query spooling into the result cache that is cut off half way: its
// server killed, shut down or restarted, its window closed, or the user's
// cancel. The run must end
// with an error, leave no cache file and no open handle behind, leave no
// statement of it running on the server, and the next query on the same
// profile must answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <boost/json/parse.hpp>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/window_session.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "query/query_fixture.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRows = 200000;
constexpr int kPauseAt = 100001;  // the server waits before sending this row

// The rows the spooler has written, from its progress events.
class Progress {
 public:
  Progress() {
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      if (name != "query_progress") return;
      rows_ = boost::json::parse(payload).at("rows").to_number<uint64_t>();
    });
  }
  ~Progress() { core::set_event_sink(nullptr); }
  bool wait_for(uint64_t at_least) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (rows_ >= at_least) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  std::atomic<uint64_t> rows_{0};
};

// Cache files in the private temp folder, and descriptors this process
// holds on anything in it.
std::vector<std::string> cache_leftovers() {
  std::vector<std::string> out;
  const fs::path dir = core::private_temp_dir();
  for (const auto& f : fs::directory_iterator(dir))
    if (f.path().filename().string().starts_with("quorsql_")) out.push_back(f.path().string());
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(dir.string() + "/")) out.push_back("open: " + target);
  }
  return out;
}

// What a cut acts on: the run's server and its fault, its window, its id.
struct QueryCut {
  std::string server, how;
  core::WindowSession& window;
  std::string run_id;
};

struct QueryCase {
  const Road* road;
  const char* how;  // one of kServerFaults, "window" or "cancel"
  // Cuts the run off half way: true when it could.
  std::function<bool(const QueryCut&)> cut;
  bool server_goes;  // the cut takes the server away, and it is started again
  // The answer's very text, where the cut decides it.
  std::optional<std::string> answer;
};

bool server_goes(const QueryCut& c) { return take_away(c.server, c.how); }

bool window_closes(const QueryCut& c) {
  c.window.end();
  return true;
}

bool user_cancels(const QueryCut& c) {
  EXPECT_TRUE(query::cancel_query(c.run_id));
  return true;
}

using QueryFault = FaultCases<QueryCase>;

TEST_P(QueryFault, EndsWithAnErrorAndLeavesNothingBehind) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const QueryCase& c = GetParam();
  query::test::OwnTempFolder own;
  FaultDb db(c.road->engine);
  const records::Connection profile = db.profile();
  const std::string n = std::to_string(kRows), pause = std::to_string(kPauseAt);
  std::string sql, running;
  if (db.pg()) {
    // `v` holds bytes that are not UTF-8: every row spools a byte mark.
    db.admin_sql(
        "CREATE TABLE t AS SELECT g AS id, decode(repeat('ff', 80), 'hex') AS v FROM "
        "generate_series(1, " +
        n + ") g");
    // No ORDER BY: a sort would evaluate every row, the pause among them,
    // before the first is sent.
    sql = "SELECT id, v, CASE WHEN id = " + pause + " THEN pg_sleep(30)::text END AS w FROM t";
    running =
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
        "'%pg\\_sleep(30)%' AND pid <> pg_backend_pid()";
  } else {
    db.admin_sql(
        "CREATE TABLE t ENGINE=InnoDB AS SELECT seq AS id, UNHEX(REPEAT('FF', 80)) AS v "
        "FROM seq_1_to_" +
        n);
    sql = "SELECT id, v, IF(id = " + pause + ", SLEEP(30), 0) AS w FROM t";
    running =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
        "'%SLEEP(30)%' AND ID <> CONNECTION_ID()";
  }

  db.settle();  // the table outlives a killed server
  Progress progress;
  auto window = core::WindowSession::open();
  const std::string run_id = "fault-run-" + db.name();
  auto server_says = [&](uint64_t want) {
    for (int i = 0; i < 300; ++i) {
      if (db.try_admin_number(running) == std::optional<uint64_t>(want)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  const QueryCut cut{c.road->server(), c.how, *window, run_id};
  const std::optional<Answer> got = answer_after(
      c.server_goes ? c.road->server() : "", [&] { return c.cut(cut); },
      [&] {
        const records::QueryResult r =
            query::execute_query(profile, db.name(), sql, std::nullopt, run_id, window);
        return "answered " + std::to_string(r.rows_total) + " rows";
      },
      [&] {
        if (!progress.wait_for(kPauseAt - 10001)) return "the rows never reached half way";
        if (!server_says(1)) return "the statement is not waiting half way";
        return "";
      });
  ASSERT_TRUE(got);
  const std::string& answer = got->text;
  EXPECT_EQ(answer.rfind("answered", 0), std::string::npos) << answer;
  if (c.answer) {
    EXPECT_EQ(answer, *c.answer);
  }
  EXPECT_EQ(cache_leftovers(), std::vector<std::string>{}) << answer;

  // Nothing of the run is still at work on the server; the source is whole.
  EXPECT_TRUE(server_says(0)) << "the run's statement still runs on the server";
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM t"), static_cast<uint64_t>(kRows));

  // The same profile answers the next query, from a window still open.
  auto next_window = core::WindowSession::open();
  const records::QueryResult next = query::execute_query(
      profile, db.name(), "SELECT COUNT(*) FROM t", std::nullopt, std::nullopt, next_window);
  ASSERT_EQ(next.rows.size(), 1u);
  EXPECT_EQ(next.rows[0][0], std::optional<std::string>(n));
  ASSERT_TRUE(next.query_id);
  EXPECT_TRUE(query::find_cached_result(*next.query_id));
  next_window->end();
  EXPECT_EQ(cache_leftovers(), std::vector<std::string>{});
}

std::vector<QueryCase> query_cases() {
  std::vector<QueryCase> out;
  for (const Road* road : {&kMariadbRoad, &kPostgresRoad}) {
    for (const char* how : kServerFaults) out.push_back({road, how, server_goes, true, {}});
    out.push_back({road, "window", window_closes, false, {}});
    out.push_back({road, "cancel", user_cancels, false, std::string(query::kQueryStopped)});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cuts, QueryFault, ::testing::ValuesIn(query_cases()),
                         [](const auto& info) {
                           return std::string(info.param.road->name) + "_" + info.param.how;
                         });

}  // namespace
}  // namespace quorsql::fault
