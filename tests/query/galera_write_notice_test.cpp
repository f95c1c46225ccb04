// A statement of the editor that writes into a Galera node's table the
// cluster does not replicate answers, beside its count, that the rows stay
// on this node; into InnoDB it answers the count alone.
#include <gtest/gtest.h>

#include "connections/mysql/galera_rows.hpp"
#include "connections/pool_registry.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "query/query_run.hpp"
#include "support/galera_nodes.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::query {
namespace {

// Writes 999 rows into a MyISAM and an InnoDB table through node 0, then counts them on all three
// nodes, so the notice is checked against what the cluster really did.
TEST(GaleraWriteNotice, AnInsertIntoMyisamSaysItsRowsStayOnTheNode) {
  QUORSQL_REQUIRE_SERVER(galera);
  ASSERT_EQ(testenv::galera_cluster().ports.size(), 3u);
  const std::string db = test::unique_name("qgal_");
  // Connects to an existing database, since the one for this test is not created yet.
  auto admin = engines::mysql::Connection::connect(
      test::galera_node_options(0, testenv::galera_cluster().database));
  admin->execute("CREATE DATABASE `" + db + "`");
  admin->execute("CREATE TABLE `" + db + "`.m (id INT PRIMARY KEY) ENGINE=MyISAM");
  admin->execute("CREATE TABLE `" + db + "`.i (id INT PRIMARY KEY) ENGINE=InnoDB");
  records::Connection profile = test::galera_node_profile(0, db);
  const auto into_m =
      execute_query(profile, db, "INSERT INTO m SELECT seq FROM seq_1_to_999", std::nullopt, {});
  EXPECT_EQ(into_m.columns, (std::vector<std::string>{"rows_affected", "notice"}));
  ASSERT_EQ(into_m.rows.size(), 1u);
  EXPECT_EQ(into_m.rows[0], (records::Row{"999", connections::rows_stay_text("m", "MyISAM")}));
  const auto into_i =
      execute_query(profile, db, "INSERT INTO i SELECT seq FROM seq_1_to_999", std::nullopt, {});
  EXPECT_EQ(into_i.columns, std::vector<std::string>{"rows_affected"});
  for (std::size_t node = 0; node < 3; ++node) {
    auto c = engines::mysql::Connection::connect(test::galera_node_options(node, db));
    // Makes reads wait until the node has applied what the cluster committed before; without it
    // nodes 1 and 2 could still count too few InnoDB rows.
    c->execute("SET SESSION wsrep_sync_wait = 1");
    // The table exists on the other nodes because CREATE TABLE is replicated; only its rows are
    // missing there.
    EXPECT_EQ(c->query_value("SELECT COUNT(*) FROM m"),
              std::optional<std::string>(node == 0 ? "999" : "0"));
    EXPECT_EQ(c->query_value("SELECT COUNT(*) FROM i"), std::optional<std::string>("999"));
  }
  // The pools hold connections to this database, so they are closed before it is dropped.
  connections::close_pools(profile, db);
  admin->execute("DROP DATABASE IF EXISTS `" + db + "`");
}

}  // namespace
}  // namespace quorsql::query
