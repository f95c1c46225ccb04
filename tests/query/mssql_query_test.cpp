// The query and plan commands on a SQL Server profile, end to end through
// the registered commands and the scripted TDS server.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "command/args.hpp"
#include "core/error.hpp"
#include "engines/tds_fixture.hpp"
#include "query/commands.hpp"
#include "query/explain.hpp"
#include "query/running_queries.hpp"
#include "query_fixture.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"

namespace quorsql::query {
namespace {

namespace t = quorsql::testing;
using t::Tokens;

// Calls the commands by name with JSON arguments against a server that answers with scripted token
// streams. A test scripts the reply to an SQL text, calls the command, then inspects what the
// server recorded.
class MssqlQueryCommands : public ::testing::Test {
 protected:
  void SetUp() override { register_commands(table_); }
  std::string call(const std::string& name, const std::string& args_json) {
    return quorsql::test::call_command(table_, name, args_json);
  }
  // sql goes through the JSON serialiser so that quotes in it stay valid. more is pasted in raw
  // before the closing brace, so it has to start with a comma.
  std::string args(const std::string& sql, const std::string& more = "") {
    return "{\"conn\":" + records::to_json(ms.profile()) +
           ",\"database\":\"shop\",\"sql\":" + boost::json::serialize(boost::json::value(sql)) +
           more + "}";
  }
  test::OwnTempFolder tmp_;
  command::CommandTable table_;
  t::ScriptedMssql ms;
};

TEST_F(MssqlQueryCommands, ExecuteQueryCachesTheRowsAndPagesThem) {
  const std::string sql = "SELECT id, price, note FROM dbo.items";
  // The price is an eight-byte money value: two four-byte halves, high one first, in units of
  // 1/10000. High 0 and low 123456789 read as 12345.6789.
  ms.server.script(
      sql, Tokens()
               .columns({t::int_col("id"), {"price", t::ti_bytelen(0x6E, 8)}, t::text_col("note")})
               .row({t::i32(1), t::v_bytelen(t::v_le(0, 4) + t::v_le(123456789, 4)), t::nv("a\"b")})
               .row({t::i32(2), t::v_null_bytelen(), t::nv(std::nullopt)})
               .done(2, true)
               .bytes);
  const std::string answer = call("execute_query", args(sql, ",\"runId\":\"r1\""));
  auto v = boost::json::parse(answer).as_object();
  EXPECT_EQ(v.at("columns"), boost::json::parse(R"(["id","price","note"])"));
  EXPECT_EQ(v.at("rows"), boost::json::parse(R"([["1","12345.6789","a\"b"],["2",null,null]])"));
  EXPECT_EQ(v.at("rows_total").as_int64(), 2);
  EXPECT_FALSE(v.at("truncated").as_bool());
  const std::string id(v.at("query_id").as_string());
  // Offset 1 skips the first row; the limit of 5 exceeds what is left, so the one remaining row
  // comes back without an error.
  EXPECT_EQ(call("fetch_query_rows", R"({"queryId":")" + id + R"(","offset":1,"limit":5})"),
            R"([["2",null,null]])");
  EXPECT_EQ(call("close_query", R"({"queryId":")" + id + R"("})"), "null");
  // Paging and closing sent nothing to the server: the rows came from the cache filled by the
  // first call.
  ASSERT_EQ(ms.server.requests().size(), 1u);
  EXPECT_FALSE(ms.server.requests()[0].rpc);
  EXPECT_EQ(ms.server.requests()[0].sql, sql);

  // The server's error comes back as it is.
  ms.server.script(
      "SELEC 1",
      Tokens().error(102, "Incorrect syntax near 'SELEC'.").done(0, false, 0xFD, 2).bytes);
  try {
    call("execute_query", args("SELEC 1"));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Incorrect syntax near 'SELEC'. (error 102)"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(MssqlQueryCommands, StatementsWithoutRowSetAnswerTheirFirstRowsNotACount) {
  // A procedure's rows come after the count of a statement inside it.
  const std::string exec = "EXEC dbo.list_items";
  // The reply holds a count of 3, a row set without rows and then one with a single row. The
  // answer is that last set; the count and the empty set are passed over.
  ms.server.script(exec, Tokens()
                             .done(3, true, 0xFF, 0x01)
                             .columns({t::int_col("id")})
                             .done(0, true, 0xFF, 0x01)
                             .columns({t::int_col("id"), t::text_col("note")})
                             .row({t::i32(7), t::nv("seven")})
                             .done(1, true, 0xFF, 0x01)
                             .return_status(0)
                             .done()
                             .bytes);
  auto v = boost::json::parse(call("execute_query", args(exec))).as_object();
  EXPECT_EQ(v.at("columns"), boost::json::parse(R"(["id","note"])"));
  EXPECT_EQ(v.at("rows"), boost::json::parse(R"([["7","seven"]])"));
  EXPECT_EQ(v.at("rows_total").as_int64(), 1);
  EXPECT_FALSE(v.contains("query_id") && !v.at("query_id").is_null());

  const std::string update = "UPDATE dbo.items SET note = 'x'";
  ms.server.script(update, Tokens().done(4, true).bytes);
  v = boost::json::parse(call("execute_query", args(update))).as_object();
  // The 4 affected rows do not show up in the answer: no columns, no rows and a total of 0.
  EXPECT_TRUE(v.at("columns").as_array().empty());
  EXPECT_TRUE(v.at("rows").as_array().empty());
  EXPECT_EQ(v.at("rows_total").as_int64(), 0);
}

TEST_F(MssqlQueryCommands, StopSendsTheAttentionAndTheRunEnds) {
  // Row-returning texts go through the cache, others straight to the answer.
  for (const std::string& sql :
       {std::string("SELECT * FROM dbo.slow_view"), std::string("WAITFOR DELAY '00:05:00'")}) {
    SCOPED_TRACE(sql);
    ms.server.stall(sql, Tokens().done().bytes, 20);
    // The server counts attentions over the life of the fixture, so the second round needs its own
    // start value. The same number makes the run id differ per round.
    const int before = ms.server.attentions();
    const std::string run_id = "mssql-stop-" + std::to_string(before);
    // The command blocks until the statement ends, so it runs on another thread while this one
    // cancels it.
    auto run = std::async(std::launch::async, [&] {
      try {
        call("execute_query", args(sql, ",\"runId\":\"" + run_id + "\""));
        return std::string("no error");
      } catch (const Error& e) {
        return std::string(e.text());
      }
    });
    // Waits until the run has registered a LocalStop under its id, so that cancel_query has
    // something to act on; the deadline keeps a run that never registers from looping here
    // forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto b = running_backend(run_id);
      if (b && std::holds_alternative<LocalStop>(*b)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the batch reach the server
    EXPECT_EQ(call("cancel_query", "{\"runId\":\"" + run_id + "\"}"), "true");
    // A future from std::async waits in its destructor, so even a failure here returns only when
    // the statement has ended.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(3)), std::future_status::ready)
        << "the statement ran on";
    EXPECT_EQ(run.get(), "Query cancelled by user");
    EXPECT_EQ(ms.server.attentions(), before + 1);
    EXPECT_FALSE(running_backend(run_id));
  }
}

TEST_F(MssqlQueryCommands, ExplainAnswersTheShowplanRowsAsATable) {
  const std::string stmt = "SELECT * FROM t WHERE id = 1";
  // Plan mode is a session setting, switched on and off in batches of their own around the
  // statement, so all three texts need a script.
  ms.server.script("SET SHOWPLAN_ALL ON", Tokens().done().bytes);
  ms.server.script("SET SHOWPLAN_ALL OFF", Tokens().done().bytes);
  ms.server.script(stmt, Tokens()
                             .columns({t::text_col("StmtText"), t::int_col("NodeId")})
                             .row({t::nv(stmt), t::i32(std::nullopt)})
                             .row({t::nv("  |--Clustered Index Seek"), t::i32(1)})
                             .done(2, true)
                             .bytes);
  // Asking for analyze changes nothing here: both values give the same rows, analyzed false and
  // the same note.
  for (const char* analyze : {"false", "true"}) {
    const auto v =
        boost::json::parse(
            call("explain_query", args(stmt + " ; ", std::string(",\"analyze\":") + analyze)))
            .as_object();
    EXPECT_TRUE(v.at("root").is_null());
    EXPECT_EQ(v.at("statement").as_string(), "SET SHOWPLAN_ALL ON\n" + stmt);
    EXPECT_EQ(v.at("raw").as_string(), "");
    EXPECT_FALSE(v.at("analyzed").as_bool());
    EXPECT_EQ(v.at("note").as_string(), "mssql_tabular_only");
    const auto& tab = v.at("tabular").as_object();
    EXPECT_EQ(tab.at("columns"), boost::json::parse(R"(["StmtText","NodeId"])"));
    EXPECT_EQ(
        tab.at("rows"),
        boost::json::parse("[[\"" + stmt + "\",null],[\"  |--Clustered Index Seek\",\"1\"]]"));
    EXPECT_EQ(tab.at("rows_total").as_int64(), 2);
  }
  std::vector<std::string> texts = ms.texts();
  // The second round of the loop adds texts too, so only the first three are compared.
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
            (std::vector<std::string>{"SET SHOWPLAN_ALL ON", stmt, "SET SHOWPLAN_ALL OFF"}));

  // A failing statement still switches the plan mode off, then fails.
  ms.server.script(
      "SELECT nope",
      Tokens().error(207, "Invalid column name 'nope'.").done(0, false, 0xFD, 2).bytes);
  try {
    call("explain_query", args("SELECT nope", ",\"analyze\":false"));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid column name 'nope'. (error 207)");
  }
  texts = ms.texts();
  // A session left in plan mode would answer later statements with plans instead of running them.
  EXPECT_EQ(texts.back(), "SET SHOWPLAN_ALL OFF");
}

}  // namespace
}  // namespace quorsql::query
