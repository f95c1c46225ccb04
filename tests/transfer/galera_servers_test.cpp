// Copies into a Galera cluster's node: the cluster replicates InnoDB rows
// only, so a copy into a MyISAM or Aria table leaves its rows on that node,
// and the plan and the report say so. What each node holds is read back.
#include <gtest/gtest.h>

#include "connections/mysql/galera_rows.hpp"
#include "connections/pool_registry.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "support/galera_nodes.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"
#include "transfer/plan.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/server_side.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;
using test::MysqlScratch;

// Copies three tables of 999 rows, in MyISAM, Aria and InnoDB, into node 0 of a three-node cluster
// and counts what each node then holds. The fixture creates a uniquely named database through node
// 0, points the destination profile at it and drops it afterwards. The test builds the plan, runs
// the copy and compares plan notes, report warnings and per-node counts, table by table. It does
// so twice, and the second pass fills the tables the first one created.
class GaleraCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(galera);
    ASSERT_EQ(testenv::galera_cluster().ports.size(), 3u);
    db_ = test::unique_name("qgal_");
    admin()->execute("CREATE DATABASE `" + db_ + "`");
    profile_ = test::galera_node_profile(0, db_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp stopped early; an empty name means no database was
    // created.
    if (db_.empty()) return;
    connections::close_pools(profile_, db_);
    admin()->execute("DROP DATABASE IF EXISTS `" + db_ + "`");
  }
  std::unique_ptr<engines::mysql::Connection> admin() {
    return engines::mysql::Connection::connect(
        test::galera_node_options(0, testenv::galera_cluster().database));
  }
  // The rows of `table` each node holds once it applied what the cluster
  // committed before.
  std::vector<std::string> held(const std::string& table) {
    std::vector<std::string> out;
    for (std::size_t node = 0; node < 3; ++node) {
      auto c = engines::mysql::Connection::connect(test::galera_node_options(node, db_));
      // Makes this session's reads wait until the node has applied earlier cluster commits.
      // Without it, nodes 1 and 2 could count fewer than 999 InnoDB rows. It is a session setting,
      // so the count must use the same connection.
      c->execute("SET SESSION wsrep_sync_wait = 1");
      out.push_back(c->query_value("SELECT COUNT(*) FROM `" + table + "`").value_or("?"));
    }
    return out;
  }

  std::string db_;
  records::Connection profile_;
};

TEST_F(GaleraCopy, RowsCopiedIntoATableTheClusterDoesNotReplicateAreSaidToStayOnTheNode) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  for (const char* engine : {"MyISAM", "Aria", "InnoDB"}) {
    const std::string t = std::string("t_") + engine;
    src.sql("CREATE TABLE " + t + " (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=" + engine);
    src.sql("INSERT INTO " + t + " SELECT seq, CONCAT('row ', seq) FROM seq_1_to_999");
  }
  const std::vector<std::string> tables = {"t_MyISAM", "t_Aria", "t_InnoDB"};
  const std::vector<std::vector<std::string>> expected = {
      {"999", "0", "0"}, {"999", "0", "0"}, {"999", "999", "999"}};
  // The source's engine taken along, and an existing table filled.
  auto with_engine = testing::full_copy(500);
  with_engine.include_engine = true;
  auto into_existing = testing::full_copy(500);
  into_existing.create_table = false;
  into_existing.drop_if_exists = false;
  into_existing.truncate_before = true;
  // The order matters: with_engine creates the tables with the source's engines, and into_existing
  // needs them there. Truncating first keeps the count at 999 and avoids duplicate ids.
  for (const auto& options : {with_engine, into_existing}) {
    SCOPED_TRACE(options.create_table ? "created" : "existing");
    const auto plan =
        build_transfer_plan(src.profile(), src.name(), tables, profile_, options, {}, db_);
    testing::Events events;
    const auto reports =
        transfer_tables(src.profile(), src.name(), tables, profile_, db_, options, events.sink());
    ASSERT_EQ(reports.size(), 3u);
    for (size_t i = 0; i < tables.size(); ++i) {
      SCOPED_TRACE(tables[i]);
      const bool alone = i < 2;
      const std::string engine = tables[i].substr(2);
      EXPECT_FALSE(reports[i].error) << *reports[i].error;
      EXPECT_EQ(reports[i].rows_transferred, 999u);
      // Comparing with `alone` checks both directions: MyISAM and Aria must carry the note, InnoDB
      // must not.
      EXPECT_EQ(testing::has(plan.tables[i].notes, "rowsStayOnNode: " + engine), alone)
          << testing::joined(plan.tables[i].notes);
      EXPECT_EQ(testing::has(reports[i].warnings, connections::rows_stay_text(tables[i], engine)),
                alone)
          << testing::joined(reports[i].warnings);
      EXPECT_EQ(held(tables[i]), expected[i]);
    }
  }
}

}  // namespace
}  // namespace quorsql::transfer
