// The grid's writes on one node of a Galera cluster, through their commands
// (a row saved by key, a keyless row updated, rows deleted): each answer
// counts the rows, and says that they stay on the node when the table is
// one the cluster does not replicate.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "connections/mysql/galera_rows.hpp"
#include "core/json_writer.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "grid/commands.hpp"
#include "support/command_call.hpp"
#include "support/galera_nodes.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::grid {
namespace {

// Creates tables of three engines in a scratch database on the first node, sends save_row,
// save_query_row and delete_rows there as JSON, and compares the parsed answers with the expected
// ones. It then reads the tables on the three nodes to check that the warnings were true: MyISAM
// and Aria rows are on the first node alone, InnoDB rows on all three. The steps build on one
// another, since updates and deletes need the rows put in before them and the last reads expect
// the outcome of the whole sequence.
TEST(GaleraGridWrites, EachAnswerSaysTheRowsStayOnTheNodeOfATableTheClusterDoesNotReplicate) {
  QUORSQL_REQUIRE_SERVER(galera);
  ASSERT_EQ(testenv::galera_cluster().ports.size(), 3u);
  const std::string db = test::unique_name("qgal_");
  auto admin = engines::mysql::Connection::connect(
      test::galera_node_options(0, testenv::galera_cluster().database));
  admin->execute("CREATE DATABASE `" + db + "`");
  // The CREATE statements are replicated whatever the engine, so the last reads find m, a and k on
  // the other nodes too, only empty.
  admin->execute("CREATE TABLE `" + db + "`.m (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=MyISAM");
  admin->execute("CREATE TABLE `" + db + "`.a (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=Aria");
  admin->execute("CREATE TABLE `" + db + "`.i (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB");
  admin->execute("CREATE TABLE `" + db + "`.k (v VARCHAR(20)) ENGINE=MyISAM");
  // The x row is edited by save_query_row and the y row removed by delete_rows; without a key,
  // both are found by the value of v.
  admin->execute("INSERT INTO `" + db + "`.k VALUES ('x'), ('y')");
  const std::string conn = test::galera_node_profile_json(0);
  const auto& commands = test::commands_of<register_commands>();
  const auto write = [&](const std::string& command, const std::string& table,
                         const std::string& row) {
    return boost::json::parse(test::call_command(commands, command,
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
  // Whole JSON values are compared, so a different text or a second warning fails too, and an
  // InnoDB answer may not carry even an empty warnings array.
  const auto stays = [](const std::string& table, const std::string& engine) {
    return boost::json::parse("{\"rows\":1,\"warnings\":[" +
                              core::json_string(connections::rows_stay_text(table, engine)) + "]}");
  };
  const auto save = [&](const std::string& table, const std::string& row) {
    return write("save_row", table, row);
  };
  const boost::json::value one = boost::json::parse(R"({"rows":1})");
  EXPECT_EQ(save("m", insert), stays("m", "MyISAM"));
  EXPECT_EQ(save("m", update), stays("m", "MyISAM"));
  EXPECT_EQ(save("a", insert), stays("a", "Aria"));
  EXPECT_EQ(save("i", insert), one);
  EXPECT_EQ(save("i", update), one);
  EXPECT_EQ(write("save_query_row", "k",
                  R"("allColNames":["v"],"originalValues":["x"],"changedColNames":["v"],)"
                  R"("newValues":["x2"])"),
            stays("k", "MyISAM"));
  EXPECT_EQ(write("delete_rows", "k", R"("pkColumns":["v"],"pkRows":[["y"]])"),
            stays("k", "MyISAM"));
  // Row 2 exists only to be deleted again, so the last read of i covers a delete as well: a node
  // that missed it would show gone beside edited.
  EXPECT_EQ(save("i", R"("colNames":["id","v"],"newValues":["2","gone"],"pkColumns":[],)"
                      R"("pkOriginalValues":[],"isNew":true)"),
            one);
  EXPECT_EQ(write("delete_rows", "i", R"("pkColumns":["id"],"pkRows":[["2"]])"), one);
  for (std::size_t node = 0; node < 3; ++node) {
    auto n = engines::mysql::Connection::connect(test::galera_node_options(node, db));
    // Reads now wait until the node has applied the cluster's earlier write sets; without this a
    // later node could still show i as it was before the update.
    n->execute("SET SESSION wsrep_sync_wait = 1");
    EXPECT_EQ(n->query_value("SELECT GROUP_CONCAT(v) FROM m"),
              node == 0 ? std::optional<std::string>("edited") : std::nullopt)
        << "node " << node + 1;
    EXPECT_EQ(n->query_value("SELECT COUNT(*) FROM a"),
              std::optional<std::string>(node == 0 ? "1" : "0"))
        << "node " << node + 1;
    // Starting from x and y, the edit and the delete leave x2 alone; GROUP_CONCAT over no rows is
    // NULL, hence nullopt elsewhere.
    EXPECT_EQ(n->query_value("SELECT GROUP_CONCAT(v) FROM k"),
              node == 0 ? std::optional<std::string>("x2") : std::nullopt)
        << "node " << node + 1;
    EXPECT_EQ(n->query_value("SELECT GROUP_CONCAT(v) FROM i"), std::optional<std::string>("edited"))
        << "node " << node + 1;
  }
  admin->execute("DROP DATABASE IF EXISTS `" + db + "`");
}

}  // namespace
}  // namespace quorsql::grid
