#include "grid/commands.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "grid/grid_ops.hpp"
#include "records/results.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

std::string call(const std::string& name, const std::string& json) {
  const test::CommandAnswer a =
      test::answer_command(test::commands_of<register_commands>(), name, json);
  return a.ok ? a.text : "error: " + a.text;
}

TEST(GridCommands, ArgumentsAndAnswers) {
  test::SqliteScratch db;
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
      "{\"rows\":1}");
  EXPECT_EQ(call("save_query_row", with("\"allColNames\":[\"id\",\"v\"],\"originalValues\":[\"1\","
                                        "\"z\"],\"changedColNames\":[\"v\"],\"newValues\":[null]")),
            "{\"rows\":1}");
  const std::string page =
      call("query_table_data", with("\"limit\":10,\"offset\":0,\"filter\":{\"conditions\":[{"
                                    "\"column\":\"v\",\"op\":\"null\"}]},\"sort\":null"));
  EXPECT_EQ(page,
            "{\"columns\":[\"id\",\"v\"],\"column_types\":[\"INTEGER\",\"TEXT\"],\"rows\":[[\"1\","
            "null]],\"rows_total\":1,\"execution_ms\":" +
                page.substr(page.find("\"execution_ms\":") + 15,
                            page.find(",\"truncated") - page.find("\"execution_ms\":") - 15) +
                ",\"truncated\":false}");
  EXPECT_EQ(call("delete_rows", with("\"pkColumns\":[\"id\"],\"pkRows\":[[\"1\"],[\"2\"]]")),
            "{\"rows\":2}");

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

// The page's answer is written into a buffer sized ahead from its cells;
// cells that need escapes (up to six bytes for one), long ones, nulls and
// byte values must come out as the record's own JSON all the same.
TEST(GridCommands, PageAnswerIsTheRecordsJson) {
  test::SqliteScratch db;
  db.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB);"
      "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 300) "
      "INSERT INTO t SELECT n, CASE n % 4 WHEN 0 THEN NULL WHEN 1 THEN 'plain ' || n "
      "WHEN 2 THEN replace(printf('%.*c', n, 'x'), 'x', char(1) || '\"\\') "
      "ELSE 'Ünïcødé ' || char(10) || n END, CASE WHEN n % 3 = 0 THEN randomblob(n) END FROM s;"
      "INSERT INTO t VALUES (301, replace(printf('%.*c', 70000, 'x'), 'x', char(2)), NULL)");
  const std::string conn = records::to_json(db.profile());
  for (const char* range : {"\"limit\":500,\"offset\":0", "\"limit\":3,\"offset\":299"}) {
    const std::string answer = call(
        "query_table_data",
        "{\"conn\":" + conn + ",\"database\":\"x\",\"table\":\"t\"," + range + "}");
    boost::json::object got = boost::json::parse(answer).as_object();
    const bool first = std::string_view(range).ends_with(":0");
    records::QueryResult page = query_table_data(db.profile(), "x", "t", first ? 500 : 3,
                                                 first ? 0 : 299, std::nullopt, std::nullopt);
    ASSERT_EQ(page.rows.size(), first ? 301u : 2u);
    boost::json::object want = boost::json::parse(records::to_json(page)).as_object();
    got.erase("execution_ms");
    want.erase("execution_ms");
    EXPECT_EQ(got, want) << range;
  }
}

TEST(GridCommands, SqlServerAndTunnelProfilesTakeTheirOwnRoads) {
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
  // A tunnelled profile goes to its endpoint, never to a direct login: a
  // bad key is the tunnel's own refusal.
  records::Connection tunnel;
  tunnel.db_type = records::DbType::mysql;
  tunnel.http_tunnel = records::HttpTunnelConfig{true, "http://127.0.0.1:1/t.php", "k", {}, {}};
  EXPECT_EQ(
      call("save_query_row", "{\"conn\":" + records::to_json(tunnel) +
                                 ",\"database\":\"d\",\"table\":\"t\",\"allColNames\":[\"a\"],"
                                 "\"originalValues\":[\"1\"],\"changedColNames\":[\"a\"],"
                                 "\"newValues\":[\"2\"]}"),
      "error: Tunnel key is not valid hex");
}

TEST(GridCommands, HistoryBytesSearchAndClearing) {
  test::SqliteScratch db;
  db.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB);"
      "INSERT INTO t VALUES (1, 'needle', X'89504E470D0A1A0A00'), (2, NULL, NULL)");
  const std::string conn = records::to_json(db.profile());
  auto with = [&](const std::string& rest) {
    return "{\"conn\":" + conn + ",\"database\":\"x\"," + rest + "}";
  };
  EXPECT_EQ(
      call("fetch_cell_bytes", with("\"table\":\"t\",\"column\":\"b\",\"keyColumns\":[\"id\"],"
                                    "\"keyValues\":[\"1\"]")),
      "{\"data_b64\":\"iVBORw0KGgoA\",\"total_bytes\":9,\"truncated\":false,\"mime\":"
      "\"image/png\"}");
  EXPECT_EQ(call("aggregate_column",
                 with("\"table\":\"t\",\"column\":\"id\",\"colType\":\"INTEGER\",\"filter\":null")),
            "{\"rows_total\":2,\"non_null\":2,\"distinct\":2,\"sum\":\"3\",\"avg\":\"1.5\",\"min\":"
            "\"1\",\"max\":\"2\",\"numeric\":true}");
  EXPECT_EQ(
      call("search_database", with("\"tables\":[\"t\"],\"term\":\"eed\",\"limit\":5,"
                                   "\"includeNonText\":false")),
      "[{\"table\":\"t\",\"columns\":[\"id\",\"v\",\"b\"],\"rows\":[[\"1\",\"needle\",\"<binary "
      "9 bytes>\"]],\"searched_columns\":[\"v\"],\"error\":null}]");
  EXPECT_EQ(call("list_versioned_tables", with("\"x\":1")), "[]");
  EXPECT_EQ(call("search_cancel", "{}"), "null");
  EXPECT_EQ(call("clear_tables", with("\"tables\":[\"t\"],\"op\":\"empty\"")), "1");
  EXPECT_EQ(call("table_operation", with("\"table\":\"t\",\"op\":\"drop\"")), "0");

  // Sizes are whole unsigned numbers; an ill-typed value runs nothing.
  EXPECT_EQ(call("query_table_history", with("\"table\":\"t\",\"limit\":-1,\"offset\":0"))
                .rfind("error: invalid args `limit` for command `query_table_history`", 0),
            0u);
  EXPECT_EQ(call("search_database", with("\"tables\":[1],\"term\":\"a\",\"limit\":1,"
                                         "\"includeNonText\":false"))
                .rfind("error: invalid args `tables`", 0),
            0u);
}

TEST(GridCommands, SaveDialogTitleAndCancel) {
  core::FileDialogRequest seen;
  core::set_dialog_provider([&](const core::FileDialogRequest& r) -> std::optional<std::string> {
    seen = r;
    if (r.default_name == "cancel.bin") return std::nullopt;
    return "/tmp/" + r.default_name;
  });
  EXPECT_EQ(call("pick_save_binary_file", "{\"suggested\":\"cell.bin\",\"title\":null}"),
            "\"/tmp/cell.bin\"");
  EXPECT_EQ(seen.title, "Save cell contents");
  EXPECT_EQ(seen.kind, core::FileDialogRequest::Kind::save_file);
  EXPECT_TRUE(seen.filters.empty());
  EXPECT_EQ(call("pick_save_binary_file", "{\"suggested\":\"cancel.bin\",\"title\":\"Pick\"}"),
            "null");
  EXPECT_EQ(seen.title, "Pick");
  core::set_dialog_provider(nullptr);
}

}  // namespace
}  // namespace quorsql::grid
