/*
 * Runs the grid commands by name with JSON arguments and compares the text they answer, so that
 * argument parsing, the database work and the writing of the answer are tested together. The tests
 * on stored data make a scratch database and put its profile, as JSON, into the arguments. A
 * shared helper compares whole pages with what the C++ function query_table_data returns, on
 * SQLite, MariaDB and PostgreSQL. Where a test changes rows, later calls expect what earlier ones
 * left, so their order matters. The last test replaces the file dialog and needs no database.
 */
#include "grid/commands.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "grid/grid_ops.hpp"
#include "grid/page_read.hpp"
#include "records/grid_filter.hpp"
#include "records/read.hpp"
#include "records/results.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

// Folds success and failure into one string, so that a test can compare either in one line. A
// failure is told apart only by the prefix "error: ", which the checks below look for.
std::string call(const std::string& name, const std::string& json) {
  const test::CommandAnswer a =
      test::answer_command(test::commands_of<register_commands>(), name, json);
  return a.ok ? a.text : "error: " + a.text;
}

// The steps share one table: row 1 goes from 'a' to 'z' to NULL, is then found by a null filter,
// and is deleted last together with row 2. Moving a step changes what the later ones should
// answer.
TEST(GridCommands, ArgumentsAndAnswers) {
  test::SqliteScratch db;
  db.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  const std::string conn = records::to_json(db.profile());
  // `conn` is already JSON and goes in without quotes. `rest` must hold at least one member, since
  // a comma is written before it.
  auto with = [&](const std::string& rest) {
    return "{\"conn\":" + conn + ",\"database\":\"x\",\"table\":\"t\"," + rest + "}";
  };
  // Of the keys 2 and 3 only 2 exists. The answer holds its position in `keys`, 0, and not the key
  // itself.
  EXPECT_EQ(call("existing_pk_values", with("\"pkColumns\":[\"id\"],\"keys\":[[\"2\"],[\"3\"]]")),
            "[0]");
  EXPECT_EQ(
      call("save_row", with("\"colNames\":[\"v\"],\"newValues\":[\"z\"],\"pkColumns\":[\"id\"],"
                            "\"pkOriginalValues\":[\"1\"],\"isNew\":false")),
      "{\"rows\":1}");
  // No key columns are given here: the row is named by all its old values, so "z" must be what
  // save_row has just stored. The JSON null in `newValues` stores NULL, not a text.
  EXPECT_EQ(call("save_query_row", with("\"allColNames\":[\"id\",\"v\"],\"originalValues\":[\"1\","
                                        "\"z\"],\"changedColNames\":[\"v\"],\"newValues\":[null]")),
            "{\"rows\":1}");
  // Only row 1 has a NULL `v` by now, so `rows_total` is 1 although the table holds two rows: the
  // count follows the filter.
  const std::string page =
      call("query_table_data", with("\"limit\":10,\"offset\":0,\"filter\":{\"conditions\":[{"
                                    "\"column\":\"v\",\"op\":\"null\"}]},\"sort\":null"));
  // The time it took is the one field that differs from run to run.
  boost::json::value got = boost::json::parse(page);
  ASSERT_TRUE(got.is_object()) << page;
  const boost::json::value* took = got.as_object().if_contains("execution_ms");
  // Boost.JSON parses a whole number that fits into int64 as int64 and takes uint64 only above
  // that, so both kinds are accepted and a fraction is not.
  ASSERT_TRUE(took && (took->is_uint64() || (took->is_int64() && took->as_int64() >= 0))) << page;
  got.as_object().erase("execution_ms");
  // Parsed values are compared, so the order of the members and the spacing do not matter. The id
  // is expected as the text "1" even though its column is INTEGER.
  EXPECT_EQ(got, boost::json::parse(R"j({"columns":["id","v"],"column_types":["INTEGER","TEXT"],)j"
                                    R"j("rows":[["1",null]],"rows_total":1,"truncated":false})j"))
      << page;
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
  // An operator that cannot be read is reported under the whole argument, `filter`, not under the
  // inner `op`.
  EXPECT_NE(call("query_table_data", with("\"limit\":1,\"offset\":0,\"filter\":{\"conditions\":[{"
                                          "\"column\":\"v\",\"op\":\"~\"}]}"))
                .find("error: invalid args `filter`"),
            std::string::npos);
}

// The command's answer is written from the rows as the engine reads them;
// query_table_data gathers the same rows into a QueryResult. Both must be
// the same JSON: full pages, a part, a page past the end (no columns), a
// filtered and sorted one, with nulls, cells that need escapes (up to six
// bytes for one), long ones and byte values; each with the table's count
// (`rows`, `filtered` of them with a `v`), also for a page past the end.
void expect_page_answers_are_the_records_json(const records::Connection& conn,
                                              const std::string& table, uint32_t rows,
                                              uint64_t filtered) {
  const std::string conn_json = records::to_json(conn);
  struct Page {
    uint32_t limit, offset;
    bool filtered;
  };
  // With 301 rows these are all rows, the last two (3 asked for at offset 299), none, and the
  // filtered page. `rows` must be at least 2, or the unsigned `rows - 2` wraps around.
  for (const Page& p :
       {Page{500, 0, false}, Page{3, rows - 2, false}, Page{5, 5000, false}, Page{500, 0, true}}) {
    // The database and table names go into the JSON unescaped, so they must hold no quote or
    // backslash. The closing brace is left off because a filter may still be added; the call below
    // appends it.
    std::string args = "{\"conn\":" + conn_json + ",\"database\":\"" + conn.database.value_or("x") +
                       "\",\"table\":\"" + table + "\",\"limit\":" + std::to_string(p.limit) +
                       ",\"offset\":" + std::to_string(p.offset);
    std::optional<GridFilter> filter;
    std::optional<GridSort> sort;
    if (p.filtered) {
      args +=
          ",\"filter\":{\"conditions\":[{\"column\":\"v\",\"op\":\"notnull\"}]},"
          "\"sort\":{\"column\":\"v\",\"desc\":true}";
      // Read from the same JSON as the command's argument, so both roads get an equal filter and
      // sort; a change to one text must be made in the other too.
      filter = records::read_text<GridFilter>(
          "{\"conditions\":[{\"column\":\"v\",\"op\":\"notnull\"}]}");
      sort = records::read_text<GridSort>("{\"column\":\"v\",\"desc\":true}");
    }
    const std::string answer = call("query_table_data", args + "}");
    const std::string where = std::to_string(p.limit) + "@" + std::to_string(p.offset) +
                              (p.filtered ? " filtered" : "") + " of " + table;
    // Must come before the parsing, which would throw on an "error: " text and hide the message. A
    // failed ASSERT leaves this helper only, and with it the remaining pages.
    ASSERT_FALSE(answer.starts_with("error: ")) << answer << " " << where;
    boost::json::object got = boost::json::parse(answer).as_object();
    records::QueryResult page =
        query_table_data(conn, conn.database.value_or("x"), table, p.limit, p.offset, filter, sort);
    // The offset is tested first because the subtraction is unsigned. For 301 rows, 3@299 gives
    // min(3, 2) = 2 and 5@5000 gives 0.
    const uint64_t expected = p.offset >= rows ? 0 : std::min<uint64_t>(p.limit, rows - p.offset);
    // `expected` counts unfiltered rows, so it would be wrong for the filtered page: 301 instead
    // of the 226 rows that have a `v`.
    if (!p.filtered) {
      ASSERT_EQ(page.rows.size(), expected) << where;
    }
    ASSERT_EQ(got.at("rows").as_array().size(), page.rows.size()) << where;
    EXPECT_EQ(page.rows_total, p.filtered ? filtered : rows) << where;
    boost::json::object want = boost::json::parse(records::to_json(page)).as_object();
    // The two answers come from two separate runs, so their times may differ and are taken out of
    // both.
    got.erase("execution_ms");
    want.erase("execution_ms");
    EXPECT_EQ(got, want) << where;
  }
}

TEST(GridCommands, PageAnswerIsTheRecordsJson) {
  test::SqliteScratch db;
  db.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB);"
      "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 300) "
      "INSERT INTO t SELECT n, CASE n % 4 WHEN 0 THEN NULL WHEN 1 THEN 'plain ' || n "
      "WHEN 2 THEN replace(printf('%.*c', n, 'x'), 'x', char(1) || '\"\\') "
      "ELSE 'Ünïcødé ' || char(10) || n END, CASE WHEN n % 3 = 0 THEN randomblob(n) END FROM s;"
      "INSERT INTO t VALUES (301, replace(printf('%.*c', 70000, 'x'), 'x', char(2)), NULL)");
  // Of the ids 1 to 300, the 75 divisible by 4 have a NULL `v`; that leaves 225, and row 301 makes
  // 226. The servers' tables below follow the same rule and use the same counts.
  expect_page_answers_are_the_records_json(db.profile(), "t", 301, 226);
}

TEST(GridCommands, PageAnswerIsTheRecordsJsonOnMariadb) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch db;
  // `t` has a FLOAT, read exactly in parts; `u` none, read as text.
  for (const char* table : {"t", "u"}) {
    db.sql(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, v MEDIUMTEXT, b BLOB{})", table,
                       table[0] == 't' ? ", f FLOAT" : ""));
    // The columns are named so that one statement fits both tables; `f` stays NULL until the
    // UPDATE. The rows come from seq_1_to_300, a table of MariaDB's Sequence engine. The backslash
    // is doubled once for C++ and once more for the SQL string.
    db.sql(fmt::format(
        "INSERT INTO {0} (id, v, b) SELECT seq, CASE seq % 4 WHEN 0 THEN NULL WHEN 1 THEN "
        "CONCAT('plain ', seq) WHEN 2 THEN REPEAT(CONCAT(CHAR(1), '\"\\\\'), seq) ELSE "
        "CONCAT('Ünïcødé ', CHAR(10), seq) END, CASE WHEN seq % 3 = 0 THEN "
        "UNHEX(REPEAT('80FF', seq)) WHEN seq % 3 = 1 THEN 'abc' END FROM seq_1_to_300",
        table));
    // 70000 bytes are more than a TEXT column holds (65535), which is why `v` is a MEDIUMTEXT.
    db.sql(fmt::format("INSERT INTO {} (id, v) VALUES (301, REPEAT(CHAR(2), 70000))", table));
    if (table[0] == 't') db.sql("UPDATE t SET f = id / 7");
    expect_page_answers_are_the_records_json(db.profile(), table, 301, 226);
  }
}

// `b` mixes bytes that are not valid UTF-8 (80 ff repeated), the plain bytes of 'abc' and NULL.
// `n` is a numeric from a division by 7.0, so both roads must write the same digits. Row 301
// leaves `b` and `n` NULL.
TEST(GridCommands, PageAnswerIsTheRecordsJsonOnPostgres) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch db;
  db.sql(
      "CREATE TABLE t (id int PRIMARY KEY, v text, b bytea, n numeric);"
      "INSERT INTO t SELECT n, CASE n % 4 WHEN 0 THEN NULL WHEN 1 THEN 'plain ' || n "
      "WHEN 2 THEN repeat(chr(1) || '\"\\', n) ELSE 'Ünïcødé ' || chr(10) || n END, "
      "CASE WHEN n % 3 = 0 THEN decode(repeat('80ff', n), 'hex') WHEN n % 3 = 1 THEN 'abc' END, "
      "n / 7.0 FROM generate_series(1, 300) n;"
      "INSERT INTO t (id, v) VALUES (301, repeat(chr(2), 70000))");
  expect_page_answers_are_the_records_json(db.profile(), "t", 301, 226);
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
  // "k" is no hex digit, so the refusal expected below is about the key and not about the
  // endpoint's port 1.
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
  // Leaves out `table`, unlike the helper of the first test, because some of these commands take a
  // list `tables` instead.
  auto with = [&](const std::string& rest) {
    return "{\"conn\":" + conn + ",\"database\":\"x\"," + rest + "}";
  };
  // The column is only declared BLOB, so the type image/png has to come from the bytes. Nine bytes
  // make exactly twelve base64 characters, without padding.
  EXPECT_EQ(
      call("fetch_cell_bytes", with("\"table\":\"t\",\"column\":\"b\",\"keyColumns\":[\"id\"],"
                                    "\"keyValues\":[\"1\"]")),
      "{\"data_b64\":\"iVBORw0KGgoA\",\"total_bytes\":9,\"truncated\":false,\"mime\":"
      "\"image/png\"}");
  // The counts are JSON numbers, but sum, average, minimum and maximum are texts: ids 1 and 2 give
  // "3" and "1.5".
  EXPECT_EQ(call("aggregate_column",
                 with("\"table\":\"t\",\"column\":\"id\",\"colType\":\"INTEGER\",\"filter\":null")),
            "{\"rows_total\":2,\"non_null\":2,\"distinct\":2,\"sum\":\"3\",\"avg\":\"1.5\",\"min\":"
            "\"1\",\"max\":\"2\",\"numeric\":true}");
  // "eed" is found inside 'needle'. Without non-text columns only `v` is searched, yet the hit
  // shows the whole row, with the blob as its size.
  EXPECT_EQ(
      call("search_database", with("\"tables\":[\"t\"],\"term\":\"eed\",\"limit\":5,"
                                   "\"includeNonText\":false")),
      "[{\"table\":\"t\",\"columns\":[\"id\",\"v\",\"b\"],\"rows\":[[\"1\",\"needle\",\"<binary "
      "9 bytes>\"]],\"searched_columns\":[\"v\"],\"error\":null}]");
  // The member `x` only gives the helper something to put after its comma; the command answers in
  // spite of it.
  EXPECT_EQ(call("list_versioned_tables", with("\"x\":1")), "[]");
  EXPECT_EQ(call("search_cancel", "{}"), "null");
  // The table holds two rows at this point, so the 1 is not a count of rows.
  EXPECT_EQ(call("clear_tables", with("\"tables\":[\"t\"],\"op\":\"empty\"")), "1");
  // Dropped only after the steps that need `t`. The calls below still get their argument errors,
  // since those do not depend on the table.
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
  // The provider holds a reference to the local `seen`, so it must not outlive this test. It
  // copies the request, which lets the checks read it after the call has returned.
  core::set_dialog_provider([&](const core::FileDialogRequest& r) -> std::optional<std::string> {
    seen = r;
    if (r.default_name == "cancel.bin") return std::nullopt;
    return "/tmp/" + r.default_name;
  });
  // A null title falls back to the default one checked below. The chosen path comes back as a JSON
  // string, quotes included.
  EXPECT_EQ(call("pick_save_binary_file", "{\"suggested\":\"cell.bin\",\"title\":null}"),
            "\"/tmp/cell.bin\"");
  EXPECT_EQ(seen.title, "Save cell contents");
  EXPECT_EQ(seen.kind, core::FileDialogRequest::Kind::save_file);
  EXPECT_TRUE(seen.filters.empty());
  // A cancelled dialog is an ordinary answer, JSON null, and not an error.
  EXPECT_EQ(call("pick_save_binary_file", "{\"suggested\":\"cancel.bin\",\"title\":\"Pick\"}"),
            "null");
  EXPECT_EQ(seen.title, "Pick");
  // Takes the provider away before `seen` goes out of scope. The checks above are EXPECTs, which
  // do not leave the test early, so a failed one still gets here.
  core::set_dialog_provider(nullptr);
}

}  // namespace
}  // namespace quorsql::grid
