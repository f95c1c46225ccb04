// The copy of a table into another database of a Galera node, through its
// command: the answer counts the rows, and says that they stay on the node
// when the copy, like its source, is a MyISAM table.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "connections/mysql/galera_rows.hpp"
#include "connections/pool_registry.hpp"
#include "core/json_writer.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "schema/commands.hpp"
#include "support/command_call.hpp"
#include "support/galera_nodes.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::schema {
namespace {

// Copies one MyISAM and one InnoDB table on the first of three nodes through the command, then
// counts the rows on each node. Galera replicates CREATE TABLE for both engines but by default
// only InnoDB's rows, so the MyISAM copy exists everywhere and is filled on one node. The answer's
// warning has to match that outcome. Sources are filled first, then copied, then the nodes are
// read.
TEST(GaleraCopyTable, TheAnswerCountsTheRowsAndSaysTheyStayOnTheNode) {
  QUORSQL_REQUIRE_SERVER(galera);
  ASSERT_EQ(testenv::galera_cluster().ports.size(), 3u);
  const std::string src = test::unique_name("qgal_");
  const std::string dst = test::unique_name("qgal_");
  auto admin = engines::mysql::Connection::connect(
      test::galera_node_options(0, testenv::galera_cluster().database));
  // Unique names keep runs on a shared cluster apart.
  for (const auto& db : {src, dst}) admin->execute("CREATE DATABASE `" + db + "`");
  admin->execute("CREATE TABLE `" + src + "`.m (id INT PRIMARY KEY) ENGINE=MyISAM");
  admin->execute("INSERT INTO `" + src + "`.m SELECT seq FROM seq_1_to_999");
  admin->execute("CREATE TABLE `" + src + "`.i (id INT PRIMARY KEY) ENGINE=InnoDB");
  admin->execute("INSERT INTO `" + src + "`.i SELECT seq FROM seq_1_to_999");
  const std::string conn = test::galera_node_profile_json(0);
  const auto& commands = test::commands_of<register_commands>();
  // Parsed JSON is compared, so spacing and key order do not matter.
  const auto answer = [&](const std::string& table) {
    return boost::json::parse(test::call_command(
        commands, "copy_table_to_db",
        "{\"conn\":" + conn + ",\"srcDb\":\"" + src + "\",\"srcTable\":\"" + table +
            "\",\"dstDb\":\"" + dst + "\",\"dstTable\":\"" + table + "\"}"));
  };
  EXPECT_EQ(answer("m"), boost::json::parse(
                             "{\"rows\":999,\"warnings\":[" +
                             core::json_string(connections::rows_stay_text("m", "MyISAM")) + "]}"));
  // With nothing to warn about, the answer has no warnings key at all, not an empty list.
  EXPECT_EQ(answer("i"), boost::json::parse("{\"rows\":999}"));
  for (std::size_t node = 0; node < 3; ++node) {
    auto n = engines::mysql::Connection::connect(test::galera_node_options(node, dst));
    // Makes a read wait until the node has applied the writes already replicated; without it a
    // node that lags could still count too few rows.
    n->execute("SET SESSION wsrep_sync_wait = 1");
    // Node 0 made the copy and has its 999 rows; the other two have the table but none.
    EXPECT_EQ(n->query_value("SELECT COUNT(*) FROM m"),
              std::optional<std::string>(node == 0 ? "999" : "0"));
    EXPECT_EQ(n->query_value("SELECT COUNT(*) FROM i"), std::optional<std::string>("999"));
  }
  for (const auto& db : {src, dst}) admin->execute("DROP DATABASE IF EXISTS `" + db + "`");
}

}  // namespace
}  // namespace quorsql::schema
