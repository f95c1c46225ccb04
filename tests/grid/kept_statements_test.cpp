// Grid pages on pooled sessions prepare their statements once per
// connection: paging again prepares nothing more (on the MySQL family the
// page itself goes through the text protocol, so its columns are always
// the table's own), and a changed table is read with its new columns.
#include <gtest/gtest.h>

#include "connections/pool_registry.hpp"
#include "grid/grid_ops.hpp"
#include "grid/page_read.hpp"
#include "query/query_run.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

using test::MysqlScratch;
using test::PgScratch;

// The sum of `count` over every connection of `pool`, each borrowed while
// nothing else runs. Pages run one after another, so they take the same
// idle connection each time.
template <typename Pool, typename Count>
uint64_t over_connections(Pool& pool, Count count) {
  std::vector<typename Pool::Lease> leases;
  const size_t n = pool.size();
  for (size_t i = 0; i < n; ++i) leases.push_back(pool.acquire());
  uint64_t sum = 0;
  for (auto& l : leases) sum += count(*l);
  // Given back in reverse, the pool hands out next what it would have.
  while (!leases.empty()) leases.pop_back();
  return sum;
}

records::QueryResult filtered_page(const records::Connection& conn, const std::string& db) {
  GridFilter filter;
  filter.conditions = {{"v", records::FilterOp::ne, "none"}};
  return query_table_data(conn, db, "t", 10, 0, filter, GridSort{"id", true});
}

// `page_prepares`: prepares a page costs beyond its kept statements.
template <typename Scratch, typename PoolOf, typename Prepared>
void pages_prepare_once(Scratch& db, PoolOf pool_of, Prepared prepared, uint64_t page_prepares) {
  const auto& conn = db.profile();
  db.sql("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  db.sql("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  const auto first = filtered_page(conn, db.name());
  ASSERT_EQ(first.rows.size(), 3u);
  EXPECT_EQ(first.rows[0][1], "three");
  auto pool = pool_of(conn, db.name());
  const uint64_t before = over_connections(*pool, prepared);
  EXPECT_GT(before, 0u);
  for (int i = 0; i < 3; ++i) {
    const auto again = filtered_page(conn, db.name());
    EXPECT_EQ(again.rows, first.rows);
    EXPECT_EQ(again.rows_total, 3u);
  }
  EXPECT_EQ(over_connections(*pool, prepared), before + 3 * page_prepares);

  // The user's own change of the table: the next page has its new column.
  query::execute_query(conn, db.name(), "ALTER TABLE t ADD COLUMN w INT DEFAULT 9", std::nullopt,
                       std::nullopt);
  const auto changed = filtered_page(conn, db.name());
  EXPECT_EQ(changed.columns, (std::vector<std::string>{"id", "v", "w"}));
  ASSERT_EQ(changed.rows.size(), 3u);
  EXPECT_EQ(changed.rows[0][2], "9");

  // A rename made by another client: the next page names the column anew.
  db.sql("ALTER TABLE t RENAME COLUMN v TO v2");
  const auto renamed = query_table_data(conn, db.name(), "t", 10, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(renamed.columns, (std::vector<std::string>{"id", "v2", "w"}));
  EXPECT_EQ(renamed.rows_total, 3u);
  // Again, now that that page's statements are kept: the page still comes
  // whole, with its count.
  db.sql("ALTER TABLE t ADD COLUMN x INT DEFAULT 4");
  const auto added = query_table_data(conn, db.name(), "t", 10, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(added.columns, (std::vector<std::string>{"id", "v2", "w", "x"}));
  ASSERT_EQ(added.rows.size(), 3u);
  EXPECT_EQ(added.rows[0][3], "4");
  EXPECT_EQ(added.rows_total, 3u);
}

TEST(GridKeptStatements, MariadbPagesPrepareOnce) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  pages_prepare_once(
      db, connections::get_mysql_pool,
      [](engines::mysql::Connection& c) {
        return std::stoull(
            c.query_value("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                          "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'")
                .value_or("0"));
      },
      0);
}

TEST(GridKeptStatements, PostgresPagesPrepareOnce) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  pages_prepare_once(
      db, connections::get_pg_pool,
      [](engines::postgres::Connection& c) {
        return std::stoull(
            c.query_value("SELECT count(*) FROM pg_prepared_statements").value_or("0"));
      },
      0);
}

}  // namespace
}  // namespace quorsql::grid
