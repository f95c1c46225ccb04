#include "grid/commands.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "../catalog/scratch.hpp"
#include "command/args.hpp"
#include "core/error.hpp"
#include "records/write.hpp"

namespace quorsql::grid {
namespace {

std::string call(const std::string& name, const std::string& json) {
  command::CommandTable table;
  register_commands(table);
  const auto* cmd = table.find(name);
  if (cmd == nullptr) return "missing command";
  const std::optional<boost::json::value> payload = boost::json::parse(json);
  command::Args args(name, payload);
  try {
    return cmd->body(args);
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(GridCommands, ArgumentsAndAnswers) {
  catalog::testing::SqliteScratch db;
  db.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  const std::string conn = records::to_json(db.profile());
  auto with = [&](const std::string& rest) {
    return "{\"conn\":" + conn + ",\"database\":\"x\",\"table\":\"t\"," + rest + "}";
  };
  EXPECT_EQ(call("existing_pk_values", with("\"pkColumns\":[\"id\"],\"keys\":[[\"2\"],[\"3\"]]")),
            "[0]");
  EXPECT_EQ(
      call("save_row", with("\"colNames\":[\"v\"],\"newValues\":[\"z\"],\"pkColumns\":[\"id\"],"
                            "\"pkOriginalValues\":[\"1\"],\"isNew\":false")),
      "1");
  EXPECT_EQ(call("save_query_row", with("\"allColNames\":[\"id\",\"v\"],\"originalValues\":[\"1\","
                                        "\"z\"],\"changedColNames\":[\"v\"],\"newValues\":[null]")),
            "1");
  const std::string page =
      call("query_table_data", with("\"limit\":10,\"offset\":0,\"filter\":{\"conditions\":[{"
                                    "\"column\":\"v\",\"op\":\"null\"}]},\"sort\":null"));
  EXPECT_EQ(page,
            "{\"columns\":[\"id\",\"v\"],\"column_types\":[\"INTEGER\",\"TEXT\"],\"rows\":[[\"1\","
            "null]],\"rows_total\":1,\"execution_ms\":" +
                page.substr(page.find("\"execution_ms\":") + 15,
                            page.find(",\"truncated") - page.find("\"execution_ms\":") - 15) +
                ",\"truncated\":false}");
  EXPECT_EQ(call("delete_rows", with("\"pkColumns\":[\"id\"],\"pkRows\":[[\"1\"],[\"2\"]]")), "2");

  // Values are texts or nulls only, and key tuples hold texts only.
  EXPECT_NE(call("save_row", with("\"colNames\":[\"v\"],\"newValues\":[5],\"pkColumns\":[],"
                                  "\"pkOriginalValues\":[],\"isNew\":true"))
                .find("error: invalid args `newValues` for command `save_row`"),
            std::string::npos);
  EXPECT_NE(call("delete_rows", with("\"pkColumns\":[\"id\"],\"pkRows\":[[null]]"))
                .find("error: invalid args `pkRows` for command `delete_rows`"),
            std::string::npos);
  EXPECT_NE(call("query_table_data", with("\"limit\":-1,\"offset\":0"))
                .find("error: invalid args `limit`"),
            std::string::npos);
  EXPECT_NE(call("query_table_data", with("\"limit\":1,\"offset\":0,\"filter\":{\"conditions\":[{"
                                          "\"column\":\"v\",\"op\":\"~\"}]}"))
                .find("error: invalid args `filter`"),
            std::string::npos);
}

TEST(GridCommands, LaterEnginesAreRefusedClearly) {
  records::Connection mssql;
  mssql.db_type = records::DbType::mssql;
  mssql.host = "127.0.0.1";
  // SQL Server has its own path now (tests with the scripted server); here
  // it reaches the login step and reports the refused connection.
  mssql.port = 1;
  EXPECT_EQ(call("delete_rows", "{\"conn\":" + records::to_json(mssql) +
                                    ",\"database\":\"d\",\"table\":\"t\",\"pkColumns\":[\"id\"],"
                                    "\"pkRows\":[[\"1\"]]}")
                .rfind("error: MSSQL connect: ", 0),
            0u);
  records::Connection tunnel;
  tunnel.db_type = records::DbType::mysql;
  tunnel.http_tunnel = records::HttpTunnelConfig{true, "http://127.0.0.1:1/t.php", "k", {}, {}};
  EXPECT_EQ(
      call("save_query_row", "{\"conn\":" + records::to_json(tunnel) +
                                 ",\"database\":\"d\",\"table\":\"t\",\"allColNames\":[\"a\"],"
                                 "\"originalValues\":[\"1\"],\"changedColNames\":[\"a\"],"
                                 "\"newValues\":[\"2\"]}"),
      "error: This feature is not available over the HTTP tunnel yet.");
}

}  // namespace
}  // namespace quorsql::grid
