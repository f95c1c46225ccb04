// A PostgreSQL page whose connection the server ends while the page is read
// (its snapshot's BEGIN sent, its COMMIT not answered): the page fails with
// the lost connection's error, that connection is closed instead of going
// back to the pool, and the next page of the same grid comes whole on a new
// one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "connections/connection_lost.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "grid/grid_ops.hpp"
#include "grid/page_read.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

using test::PgScratch;

// Ends, from a connection of its own, the backend that runs a statement
// starting with `statement` once it sleeps in it; answers that backend's
// pid, or 0 when none came within a few seconds.
int end_backend_running(const PgScratch& db, const std::string& statement,
                        const std::atomic<bool>& stop) {
  auto options = test::pg_server_options();
  options.database = db.name();
  const auto watcher = engines::postgres::Connection::connect(options);
  const std::string find =
      "SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND datname = "
      "current_database() AND wait_event = 'PgSleep' AND starts_with(query, '" +
      statement + "')";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!stop && std::chrono::steady_clock::now() < until) {
    if (const auto pid = watcher->query_value(find)) {
      watcher->query_value("SELECT pg_terminate_backend(" + *pid + ")");
      return std::stoi(*pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST(GridPostgres, APageWhoseConnectionEndsMidReadFailsAndTheNextComesWhole) {
  QUORSQL_REQUIRE_SERVER(postgres);
  struct Case {
    const char* when;
    const char* statement;  // the run's statement sleeping when its backend ends
  };
  for (const Case& k : {Case{"while the count is read", "SELECT COUNT(*) FROM"},
                        Case{"while the page is read", "SELECT * FROM"}}) {
    SCOPED_TRACE(k.when);
    PgScratch db;
    // The view sleeps once per statement, long enough to be found asleep.
    db.sql(
        "CREATE TABLE base (id int);"
        "INSERT INTO base SELECT generate_series(1, 10);"
        "CREATE VIEW slow AS SELECT b.* FROM base b CROSS JOIN (SELECT pg_sleep(0.3)) s");
    const auto& conn = db.profile();
    // A first page, so the count and the page are kept statements of the
    // connection that is ended below.
    ASSERT_EQ(
        query_table_data(conn, db.name(), "slow", 100, 0, std::nullopt, std::nullopt).rows_total,
        10u);
    const auto pool = connections::get_pg_pool(conn, db.name());
    const size_t open = pool->size();
    ASSERT_EQ(pool->idle_count(), open);

    std::atomic<bool> stop{false};
    int ended = 0;
    std::thread killer([&] { ended = end_backend_running(db, k.statement, stop); });
    std::optional<Error> failure;
    try {
      const auto page =
          query_table_data(conn, db.name(), "slow", 100, 0, std::nullopt, std::nullopt);
      ADD_FAILURE() << "the page came although its connection ended: " << page.rows.size()
                    << " rows of " << page.rows_total;
    } catch (const Error& e) {
      failure = e;
    }
    stop = true;
    killer.join();
    ASSERT_NE(ended, 0) << "no backend was found asleep in the statement";
    ASSERT_TRUE(failure);
    EXPECT_TRUE(connections::pg_connection_lost(*failure)) << failure->what();
    EXPECT_NE(std::string(failure->what()).find("error returned from database: "),
              std::string::npos)
        << failure->what();
    // The ended connection was closed, not handed back for the next page.
    EXPECT_EQ(pool->size(), open - 1);
    EXPECT_EQ(pool->idle_count(), open - 1);

    const auto next = query_table_data(conn, db.name(), "slow", 100, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(next.rows_total, 10u);
    ASSERT_EQ(next.rows.size(), 10u);
    EXPECT_EQ(next.rows.front(), (records::Row{"1"}));
    EXPECT_EQ(next.rows.back(), (records::Row{"10"}));
    // It ran on a new connection, which went back to the pool idle, with
    // no transaction left open.
    auto lease = pool->acquire();
    EXPECT_NE(lease->backend_pid(), ended);
    EXPECT_EQ(lease->transaction_status(), PQTRANS_IDLE);
  }
}

}  // namespace
}  // namespace quorsql::grid
