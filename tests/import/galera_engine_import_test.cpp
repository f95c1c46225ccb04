// A row import into a Galera node's table that the cluster does not
// replicate (MyISAM, Aria): the rows are stored on that node only, and the
// answer says so; into InnoDB they reach every node and nothing is said.
#include "import/row_import.hpp"

#include <gtest/gtest.h>

#include "connections/mysql/galera_rows.hpp"
#include "connections/pool_registry.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "records/connection.hpp"
#include "support/galera_nodes.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::import {
namespace {

// Imports the same 999 rows through the first node into one table per storage engine, then counts
// them on all three nodes. The engine decides both expectations: MyISAM and Aria must bring
// exactly one warning and leave the other nodes empty, while InnoDB must bring none and fill every
// node. All tables share one uniquely named database, which is dropped at the end.
TEST(GaleraEngineImport, RowsThatStayOnTheNodeAreSaidToStayThere) {
  QUORSQL_REQUIRE_SERVER(galera);
  ASSERT_EQ(testenv::galera_cluster().ports.size(), 3u);
  const std::string db = test::unique_name("qgal_");
  auto admin = engines::mysql::Connection::connect(
      test::galera_node_options(0, testenv::galera_cluster().database));
  admin->execute("CREATE DATABASE `" + db + "`");
  records::Connection profile = test::galera_node_profile(0, db);
  for (const char* engine : {"MyISAM", "Aria", "InnoDB"}) {
    SCOPED_TRACE(engine);
    const std::string table = std::string("t_") + engine;
    admin->execute("CREATE TABLE `" + db + "`.`" + table +
                   "` (id INT PRIMARY KEY, v VARCHAR(40) NOT NULL) ENGINE=" + engine);
    // The request is built afresh for each engine because the run takes it by move.
    ImportRowsRequest r;
    r.conn = profile;
    r.database = db;
    r.table = table;
    r.columns = {"id", "v"};
    for (int i = 1; i <= 999; ++i)
      r.rows.add_row(ImportRow{std::to_string(i), "row " + std::to_string(i)});
    r.on_duplicate = "insert";
    const auto result = import_rows_run(std::move(r));
    EXPECT_EQ(result.inserted, 999u);
    const bool alone = std::string(engine) != "InnoDB";
    if (alone) {
      // Stops here when there is no warning, since the next check dereferences it.
      ASSERT_TRUE(result.warnings);
      EXPECT_EQ(*result.warnings,
                std::vector<std::string>{connections::rows_stay_text(table, engine)});
    } else {
      EXPECT_FALSE(result.warnings);
    }
    for (std::size_t node = 0; node < 3; ++node) {
      auto c = engines::mysql::Connection::connect(test::galera_node_options(node, db));
      // Without this wait, a count of 0 on another node could merely mean that the rows had not
      // been applied there yet.
      c->execute("SET SESSION wsrep_sync_wait = 1");
      // The table itself exists on each node whatever its engine, so the query works everywhere
      // and only the count differs: for Aria 999, 0 and 0, for InnoDB 999 three times.
      EXPECT_EQ(c->query_value("SELECT COUNT(*) FROM `" + table + "`"),
                std::optional<std::string>(alone && node > 0 ? "0" : "999"))
          << "node " << node + 1;
    }
  }
  // The import's pools for this database are closed before it is dropped.
  connections::close_pools(profile, db);
  admin->execute("DROP DATABASE IF EXISTS `" + db + "`");
}

}  // namespace
}  // namespace quorsql::import
