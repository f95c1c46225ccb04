#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"
#include "query_fixture.hpp"

namespace quorsql::query {
namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Outcome {
  std::optional<records::QueryResult> result;
  std::string error;
};

std::future<Outcome> start_run(const records::Connection& conn, const std::string& sql,
                               std::optional<std::string> run_id) {
  return std::async(std::launch::async, [conn, sql, run_id] {
    Outcome o;
    try {
      o.result = execute_query(conn, conn.database.value_or(""), sql, std::nullopt, run_id);
    } catch (const Error& e) {
      o.error = e.text();
    }
    if (o.result && o.result->query_id) close_query(*o.result->query_id);
    return o;
  });
}

// Waits until the run has recorded its server session.
template <typename Session>
bool wait_for_session(const std::string& run_id) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    auto b = running_backend(run_id);
    if (b && std::holds_alternative<Session>(*b)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

struct Server {
  const char* name;
  records::Connection (*profile)();
  const char* sleep_sql;
};

class CancelQueryTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (is_pg()) {
      QUORSQL_REQUIRE_SERVER(postgres);
      conn_ = test::pg_profile();
    } else {
      QUORSQL_REQUIRE_SERVER(mysql);
      conn_ = test::mysql_profile();
    }
  }
  bool is_pg() const { return GetParam(); }
  bool session_recorded(const std::string& run_id) {
    return is_pg() ? wait_for_session<PgBackendPid>(run_id)
                   : wait_for_session<MySqlConnectionId>(run_id);
  }
  records::Connection conn_;
};

TEST_P(CancelQueryTest, LongStatementStopsWithinOneSecond) {
  const std::string run_id = is_pg() ? "cancel-long-pg" : "cancel-long-mysql";
  const std::string sql = is_pg() ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)";
  auto run = start_run(conn_, sql, run_id);
  ASSERT_TRUE(session_recorded(run_id));
  std::this_thread::sleep_for(200ms);  // let the statement reach the server
  const auto sent = Clock::now();
  EXPECT_TRUE(cancel_query(run_id));
  ASSERT_EQ(run.wait_for(1s), std::future_status::ready) << "the statement ran on";
  EXPECT_LT(Clock::now() - sent, 1s);
  Outcome o = run.get();
  // The run answers that it stopped, and the server's cancel, sent beside
  // it, ends the statement there too.
  EXPECT_EQ(o.error, kQueryStopped);
  EXPECT_FALSE(running_backend(run_id));
  const std::string sleeping =
      is_pg() ? "SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)'"
              : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT "
                "SLEEP(30)'";
  std::string left;
  for (int i = 0; i < 50 && left != "0"; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    const records::QueryResult r = execute_query(conn_, *conn_.database, sleeping, {}, {});
    left = r.rows.at(0).at(0).value_or("");
    if (r.query_id) close_query(*r.query_id);
  }
  EXPECT_EQ(left, "0") << "the statement runs on on the server";
  EXPECT_TRUE(cancel_query(run_id));  // a finished run: nothing to do
}

TEST_P(CancelQueryTest, CancelBeforeSessionIsKnownStopsTheRunUnsent) {
  auto pool = is_pg() ? nullptr : connections::get_mysql_pool(conn_, *conn_.database);
  auto pg_pool = is_pg() ? connections::get_pg_pool(conn_, *conn_.database) : nullptr;
  const std::string table = "cancel_unsent";
  auto exec = [&](const std::string& sql) { execute_query(conn_, *conn_.database, sql, {}, {}); };
  exec("DROP TABLE IF EXISTS " + table);
  exec("CREATE TABLE " + table + " (id INT)");
  const std::string run_id = is_pg() ? "cancel-early-pg" : "cancel-early-mysql";
  std::future<Outcome> run;
  {
    // Hold every connection of the pool so the run waits before its session exists.
    std::vector<connections::MysqlPool::Lease> my;
    std::vector<connections::PgPool::Lease> pg;
    const size_t max =
        is_pg() ? pg_pool->settings().max_connections : pool->settings().max_connections;
    for (size_t i = 0; i < max; ++i) {
      if (is_pg())
        pg.push_back(pg_pool->acquire());
      else
        my.push_back(pool->acquire());
    }
    run = start_run(conn_, "INSERT INTO " + table + " VALUES (1)", run_id);
    const auto deadline = Clock::now() + 5s;
    while (!running_backend(run_id) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(running_backend(run_id));
    EXPECT_TRUE(cancel_query(run_id));
    // The run may already have seen the stop and ended; if not, it waits marked.
    const auto backend = running_backend(run_id);
    EXPECT_TRUE(!backend || std::holds_alternative<CancelRequested>(*backend));
  }
  Outcome o = run.get();
  EXPECT_EQ(o.error, "Query cancelled by user");
  auto count = execute_query(conn_, *conn_.database, "SELECT COUNT(*) FROM " + table, {}, {});
  EXPECT_EQ(count.rows[0][0], "0");  // the INSERT never reached the server
  if (count.query_id) close_query(*count.query_id);
  exec("DROP TABLE " + table);
}

TEST_P(CancelQueryTest, CancelGetsThroughWhileThePoolIsHeld) {
  const std::string run_id = is_pg() ? "cancel-full-pg" : "cancel-full-mysql";
  auto run = start_run(conn_, is_pg() ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)", run_id);
  ASSERT_TRUE(session_recorded(run_id));
  std::this_thread::sleep_for(200ms);
  // Every other connection of the run's pool is taken too.
  std::vector<connections::MysqlPool::Lease> my;
  std::vector<connections::PgPool::Lease> pg;
  if (is_pg()) {
    auto pool = connections::get_pg_pool(conn_, *conn_.database);
    while (pool->size() < pool->settings().max_connections) pg.push_back(pool->acquire());
  } else {
    auto pool = connections::get_mysql_pool(conn_, *conn_.database);
    while (pool->size() < pool->settings().max_connections) my.push_back(pool->acquire());
  }
  const auto sent = Clock::now();
  EXPECT_TRUE(cancel_query(run_id));
  EXPECT_LT(Clock::now() - sent, 3s);
  ASSERT_EQ(run.wait_for(3s), std::future_status::ready) << "the statement ran on";
  EXPECT_NE(run.get().error, "");
}

// A cancel that read a run's session just as the run ended must never
// reach the statement that another run then executes on the same pooled
// connection. Victims keep every connection of the pool busy with short
// sleeps (an interrupted one shows: MariaDB fails with 1317, PostgreSQL
// with its cancel error) while each target is cancelled right after its
// session is recorded, mostly too late to meet its own statement.
TEST_P(CancelQueryTest, LateCancelsNeverInterruptAnotherStatement) {
  const std::string run_id = is_pg() ? "cancel-race-pg" : "cancel-race-mysql";
  const std::string victim_sql = is_pg() ? "SELECT pg_sleep(0.01)::text" : "SELECT SLEEP(0.01)";
  std::atomic<bool> stop{false};
  std::atomic<int> victims_hit{0}, victims_run{0};
  std::string first_hit;
  std::mutex hit_mu;

  std::vector<std::thread> victims;
  for (int w = 0; w < 6; ++w) {
    victims.emplace_back([&] {
      while (!stop) {
        std::string why;
        try {
          auto r = execute_query(conn_, *conn_.database, victim_sql, {}, {});
          const std::string expected = is_pg() ? "" : "0";
          if (r.rows.size() != 1 || r.rows[0][0] != expected) why = "interrupted sleep";
          if (r.query_id) close_query(*r.query_id);
        } catch (const Error& e) {
          why = e.text();
        }
        ++victims_run;
        if (!why.empty()) {
          ++victims_hit;
          std::lock_guard lock(hit_mu);
          if (first_hit.empty()) first_hit = why;
        }
      }
    });
  }
  int kills = 0;
  // Each cancel opens a connection of its own, which takes a while on a
  // loaded machine: go on until enough kills landed rather than for a set time.
  const auto deadline = Clock::now() + 60s;
  for (int i = 0; i < 300 && kills < 40 && Clock::now() < deadline; ++i) {
    auto run = start_run(conn_, "SELECT 1", run_id);
    // Spin until the session is recorded (or the run is over already).
    bool recorded = false;
    while (!recorded && run.wait_for(0s) != std::future_status::ready) {
      auto b = running_backend(run_id);
      recorded = b && !std::holds_alternative<Pending>(*b);
    }
    if (recorded) {
      try {
        cancel_query(run_id);
        ++kills;
      } catch (const Error& e) {
        ADD_FAILURE() << "cancel failed: " << e.text();
      }
    }
    run.get();  // the target itself may well be cancelled
  }
  stop = true;
  for (auto& t : victims) t.join();
  EXPECT_GT(kills, 20);
  EXPECT_GT(victims_run.load(), 20);
  EXPECT_EQ(victims_hit.load(), 0) << first_hit;
}

INSTANTIATE_TEST_SUITE_P(Servers, CancelQueryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "postgres" : "mysql"; });

// SQLite runs are interrupted in this process: a long recursive query, as a
// row-returning text and as a statement.
TEST(CancelQuerySqlite, LongRecursiveQueryStops) {
  testenv::TempDir dir;
  const std::string file = (dir / "stop.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_close(db);
  const auto conn = test::sqlite_profile(file);
  const std::string cte =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000000) ";
  for (const std::string& sql :
       {cte + "SELECT count(*) FROM c", "CREATE TABLE n AS " + cte + "SELECT max(x) FROM c"}) {
    SCOPED_TRACE(sql);
    auto run = start_run(conn, sql, "cancel-sqlite");
    ASSERT_TRUE(wait_for_session<LocalStop>("cancel-sqlite"));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(cancel_query("cancel-sqlite"));
    ASSERT_EQ(run.wait_for(2s), std::future_status::ready) << "the statement ran on";
    Outcome o = run.get();
    EXPECT_NE(o.error.find("interrupt"), std::string::npos) << o.error;
    EXPECT_FALSE(running_backend("cancel-sqlite"));
  }
}

}  // namespace
}  // namespace quorsql::query
