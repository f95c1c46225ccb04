// A grid save on one node of a Galera cluster, through its command: the
// answer counts the row, and says that it stays on the node when the table
// is one the cluster does not replicate.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "connections/galera_rows.hpp"
#include "core/json_writer.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "grid/commands.hpp"
#include "support/command_call.hpp"
#include "support/galera_nodes.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::grid {
namespace {

// Saves rows through the save_row command on the first node, into one table each of MyISAM, Aria
// and InnoDB, and compares the parsed JSON answers with the expected ones. A second pass connects
// to the three nodes directly and checks where the rows really are. The inserts have to come
// before the updates, which look up the row with id 1 that the insert stored.
TEST(GaleraSaveRow, TheAnswerSaysTheRowStaysOnTheNodeOfATableTheClusterDoesNotReplicate) {
  QUORSQL_REQUIRE_SERVER(galera);
  ASSERT_EQ(testenv::galera_cluster().ports.size(), 3u);
  const std::string db = test::unique_name("qgal_");
  // Connects to the cluster's existing database, as the scratch one is not there until the next
  // statement has run.
  auto admin = engines::mysql::Connection::connect(
      test::galera_node_options(0, testenv::galera_cluster().database));
  admin->execute("CREATE DATABASE `" + db + "`");
  admin->execute("CREATE TABLE `" + db + "`.m (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=MyISAM");
  admin->execute("CREATE TABLE `" + db + "`.a (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=Aria");
  admin->execute("CREATE TABLE `" + db + "`.i (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB");
  const auto& c = testenv::galera_cluster();
  // The command must write to the same node the last loop treats as index 0, so the profile takes
  // the first port.
  const std::string conn = "{\"id\":\"" + test::unique_name("galera-") +
                           "\",\"name\":\"node 1\",\"db_type\":\"mariadb\",\"host\":\"" + c.host +
                           "\",\"port\":" + std::to_string(c.ports[0]) + ",\"username\":\"" +
                           c.user + "\",\"password\":\"" + c.password + "\"}";
  const auto& commands = test::commands_of<register_commands>();
  const auto save = [&](const std::string& table, const std::string& row) {
    return boost::json::parse(test::call_command(commands, "save_row",
                                                 "{\"conn\":" + conn + ",\"database\":\"" + db +
                                                     "\",\"table\":\"" + table + "\"," + row +
                                                     "}"));
  };
  const std::string insert =
      R"("colNames":["id","v"],"newValues":["1","new"],"pkColumns":[],"pkOriginalValues":[],)"
      R"("isNew":true)";
  const std::string update =
      R"("colNames":["v"],"newValues":["edited"],"pkColumns":["id"],"pkOriginalValues":["1"],)"
      R"("isNew":false)";
  // The expected answer holds exactly one row and one warning; the InnoDB saves below must answer
  // without a warnings member.
  const auto stays = [](const std::string& table, const std::string& engine) {
    return boost::json::parse("{\"rows\":1,\"warnings\":[" +
                              core::json_string(connections::rows_stay_text(table, engine)) + "]}");
  };
  EXPECT_EQ(save("m", insert), stays("m", "MyISAM"));
  EXPECT_EQ(save("m", update), stays("m", "MyISAM"));
  EXPECT_EQ(save("a", insert), stays("a", "Aria"));
  EXPECT_EQ(save("i", insert), boost::json::parse(R"({"rows":1})"));
  EXPECT_EQ(save("i", update), boost::json::parse(R"({"rows":1})"));
  for (std::size_t node = 0; node < 3; ++node) {
    auto n = engines::mysql::Connection::connect(test::galera_node_options(node, db));
    // Galera applies write sets on other nodes with a delay, so the session is told to wait for
    // them before it reads; otherwise i could look empty or unedited there.
    n->execute("SET SESSION wsrep_sync_wait = 1");
    // An aggregate without GROUP BY gives one row even for an empty table: GROUP_CONCAT is NULL
    // there, read as nullopt, while COUNT is 0.
    EXPECT_EQ(n->query_value("SELECT GROUP_CONCAT(v) FROM m"),
              node == 0 ? std::optional<std::string>("edited") : std::nullopt)
        << "node " << node + 1;
    EXPECT_EQ(n->query_value("SELECT COUNT(*) FROM a"),
              std::optional<std::string>(node == 0 ? "1" : "0"))
        << "node " << node + 1;
    EXPECT_EQ(n->query_value("SELECT GROUP_CONCAT(v) FROM i"), std::optional<std::string>("edited"))
        << "node " << node + 1;
  }
  // Failed EXPECT checks do not end the test, so the drop is still reached after a mismatch.
  admin->execute("DROP DATABASE IF EXISTS `" + db + "`");
}

}  // namespace
}  // namespace quorsql::grid
