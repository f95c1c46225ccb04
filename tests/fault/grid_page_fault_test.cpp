// A grid page on PostgreSQL whose server goes away while the page is read
// (the page's snapshot begun, its COMMIT not answered): killed, shut down or
// restarted. The page must end with the lost connection's error, never a
// page; its connection must not go back to the pool; and once the server is
// back the next page of the same grid comes whole, total and rows.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "connections/connection_lost.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "grid/grid_ops.hpp"
#include "grid/page_read.hpp"

namespace quorsql::fault {
namespace {

using namespace std::chrono_literals;

using GridPageFault = FaultCases<const char*>;

TEST_P(GridPageFault, EndsAsLostAndTheNextPageComesWhole) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const std::string how = GetParam();
  FaultDb db(DbType::postgres);
  const records::Connection profile = db.profile();
  // The view's page sleeps while the knob says so: long enough for the
  // server to go meanwhile, and not at all for the page after.
  db.admin_sql(
      "CREATE TABLE base (id int);"
      "INSERT INTO base SELECT generate_series(1, 12);"
      "CREATE TABLE knob (sleepy bool);"
      "INSERT INTO knob VALUES (true);"
      "CREATE VIEW slow AS SELECT b.* FROM base b CROSS JOIN (SELECT CASE WHEN "
      "(SELECT sleepy FROM knob) THEN pg_sleep(30) END) s");
  db.settle();  // the tables outlive a killed server
  const std::string asleep =
      "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = "
      "current_database() AND pid <> pg_backend_pid()";

  std::shared_ptr<connections::PgPool> pool;
  const std::optional<Answer> got = answer_after(
      "postgres", how,
      [&]() -> std::string {
        const records::QueryResult r =
            grid::query_table_data(profile, db.name(), "slow", 100, 0, std::nullopt, std::nullopt);
        return "a page came from a server that went away: " + std::to_string(r.rows.size()) +
               " rows of " + std::to_string(r.rows_total);
      },
      [&] {
        if (!db.wait_for(asleep, 1, true)) return "the page never reached its sleep";
        pool = connections::get_pg_pool(profile, db.name());
        return "";
      });
  ASSERT_TRUE(got);
  const std::optional<Error>& failure = got->error;
  ASSERT_TRUE(failure) << got->text;
  EXPECT_TRUE(connections::pg_connection_lost(*failure)) << failure->text();
  // The page's connection was closed, not kept idle for the next page.
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_EQ(pool->size(), 0u);

  db.admin_sql("UPDATE knob SET sleepy = false");
  const records::QueryResult next =
      grid::query_table_data(profile, db.name(), "slow", 100, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(next.rows_total, 12u);
  ASSERT_EQ(next.rows.size(), 12u);
  EXPECT_EQ(next.rows.front(), (records::Row{"1"}));
  EXPECT_EQ(next.rows.back(), (records::Row{"12"}));
  EXPECT_EQ(db.open_transactions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cuts, GridPageFault, ::testing::ValuesIn(kServerFaults),
                         [](const auto& info) { return std::string("postgres_") + info.param; });

}  // namespace
}  // namespace quorsql::fault
