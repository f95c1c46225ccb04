/*
 * Drives the query commands by name with JSON arguments and compares the JSON they answer, using a
 * small SQLite table built anew for each test. A run answers with its rows and a query id; that id
 * then serves to fetch pages and is given up by closing it. Most expected texts are compared
 * whole, so key order and the form of each cell count as part of the contract with the caller.
 */
#include "query/commands.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "command/args.hpp"
#include "core/error.hpp"
#include "query_fixture.hpp"
#include "support/command_call.hpp"
#include "support/testenv.hpp"

namespace quorsql::query {
namespace {

class QueryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(table_);
    file_ = (dir_ / "cmd.db").string();
    // The three values of column a are chosen for their JSON forms: a quote that needs escaping, a
    // NULL, and an empty string that must stay distinct from NULL.
    run_sql(
        "CREATE TABLE t (a TEXT, b INTEGER);"
        "INSERT INTO t VALUES ('x\"y', 1), (NULL, 2), ('', 3);");
  }
  // Runs statements on the test's own database file.
  void run_sql(const char* statements) {
    // Uses a connection of its own and closes it again, so the commands see the change through the
    // file alone.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Answers the command's JSON text; throws Error with its error text.
  std::string call(const std::string& name, const std::string& args_json) {
    return quorsql::test::call_command(table_, name, args_json);
  }
  // extra is raw JSON text placed before the closing brace, so it must be empty or start with a
  // comma, as in ,"maxRows":1. For SQLite the path of the database file travels in host.
  std::string execute_args(const std::string& extra) {
    boost::json::object conn{{"id", "c"},     {"name", "n"}, {"db_type", "sqlite"},
                             {"host", file_}, {"port", 0},   {"username", ""}};
    return R"({"conn":)" + boost::json::serialize(conn) +
           R"(,"database":"main","sql":"SELECT a, b FROM t ORDER BY b")" + extra + "}";
  }

  // Declared first, so it is built before the other members and destroyed after them.
  test::OwnTempFolder tmp_;  // the start-up cleanup stays inside it
  command::CommandTable table_;
  testenv::TempDir dir_;
  std::string file_;
};

TEST_F(QueryCommandsTest, ExecuteFetchAndCloseAnswerTheirJsonForms) {
  const std::string answer = call("execute_query", execute_args(R"(,"runId":null)"));
  auto v = boost::json::parse(answer).as_object();
  // The id and the run time differ on each run, so both are taken from the answer and put into the
  // expected text.
  const std::string id(v.at("query_id").as_string());
  EXPECT_EQ(answer,
            R"({"columns":["a","b"],"column_types":["TEXT","INTEGER"],"rows":[["x\"y","1"],)"
            R"([null,"2"],["","3"]],"rows_total":3,"execution_ms":)" +
                std::to_string(v.at("execution_ms").as_int64()) +
                R"(,"truncated":false,"query_id":")" + id +
                R"(","column_tables":[["main","t","a"],["main","t","b"]]})");
  // Offsets count from 0, so offset 1 with limit 1 is the second row. Offset 3, just past the end,
  // gives an empty page and no error.
  EXPECT_EQ(call("fetch_query_rows", R"({"queryId":")" + id + R"(","offset":1,"limit":1})"),
            R"([[null,"2"]])");
  EXPECT_EQ(call("fetch_query_rows", R"({"queryId":")" + id + R"(","offset":3,"limit":5})"), "[]");
  EXPECT_EQ(call("close_query", R"({"queryId":")" + id + R"("})"), "null");
  // Closing twice is harmless, but fetching with a closed id fails.
  EXPECT_EQ(call("close_query", R"({"queryId":")" + id + R"("})"), "null");
  EXPECT_THROW(call("fetch_query_rows", R"({"queryId":")" + id + R"(","offset":0,"limit":1})"),
               Error);
  // A run id that nobody uses still answers true, as there is nothing left to stop.
  EXPECT_EQ(call("cancel_query", R"({"runId":"nobody"})"), "true");
}

// With `marks`, a page says which cells show a byte value by its size; a
// text reading the same is not marked, and the marks count from the page.
TEST_F(QueryCommandsTest, FetchWithMarksAnswersThePageAndItsByteCells) {
  // Row 1 gets text that looks just like the display form of a one-byte value, and row 3 gets a
  // real one, so only the marks can tell them apart.
  run_sql(
      "UPDATE t SET a = '<binary 1 bytes>' WHERE b = 1;"
      "UPDATE t SET a = x'ff' WHERE b = 3;");
  auto v = boost::json::parse(call("execute_query", execute_args(""))).as_object();
  const std::string id(v.at("query_id").as_string());
  // Each mark is row, column and size in bytes: row 2, column 0, 1 byte.
  EXPECT_EQ(boost::json::serialize(v.at("binary_cells")), "[[2,0,1]]");
  const auto page = [&](int offset, int limit) {
    return call("fetch_query_rows", R"({"queryId":")" + id + R"(","offset":)" +
                                        std::to_string(offset) + R"(,"limit":)" +
                                        std::to_string(limit) + R"(,"marks":true})");
  };
  EXPECT_EQ(page(0, 5), R"({"rows":[["<binary 1 bytes>","1"],[null,"2"],["<binary 1 bytes>","3"]],)"
                        R"("binary_cells":[[2,0,1]]})");
  // The page starts at row 2, so the mark for that row becomes row 0. Pages without byte cells
  // leave the key out altogether.
  EXPECT_EQ(page(2, 1), R"({"rows":[["<binary 1 bytes>","3"]],"binary_cells":[[0,0,1]]})");
  EXPECT_EQ(page(0, 2), R"({"rows":[["<binary 1 bytes>","1"],[null,"2"]]})");
  EXPECT_EQ(page(3, 2), R"({"rows":[]})");
  // Without it the answer is the rows as ever.
  EXPECT_EQ(call("fetch_query_rows", R"({"queryId":")" + id + R"(","offset":2,"limit":1})"),
            R"([["<binary 1 bytes>","3"]])");
  call("close_query", R"({"queryId":")" + id + R"("})");
}

TEST_F(QueryCommandsTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  // maxRows: null and any u32 are accepted and change nothing.
  for (const char* ok : {R"(,"maxRows":null)", R"(,"maxRows":1)", R"(,"maxRows":4294967295)"}) {
    auto v = boost::json::parse(call("execute_query", execute_args(ok))).as_object();
    // Even maxRows 1 leaves all three rows counted.
    EXPECT_EQ(v.at("rows_total").as_int64(), 3) << ok;
    call("close_query", R"({"queryId":")" + std::string(v.at("query_id").as_string()) + R"("})");
  }
  // 4294967296 is 2^32, one more than the largest value accepted above.
  for (const char* bad : {R"(,"maxRows":-1)", R"(,"maxRows":"5")", R"(,"maxRows":4294967296)",
                          R"(,"maxRows":1.5)", R"(,"runId":7)"})
    EXPECT_THROW(call("execute_query", execute_args(bad)), Error) << bad;
  EXPECT_THROW(call("fetch_query_rows", R"({"queryId":"x","offset":-1,"limit":1})"), Error);
  EXPECT_THROW(call("fetch_query_rows", R"({"queryId":"x","offset":0,"limit":2.5})"), Error);
  // An unknown runId is fine, but leaving it out is an error.
  EXPECT_THROW(call("cancel_query", R"({})"), Error);
}

}  // namespace
}  // namespace quorsql::query
