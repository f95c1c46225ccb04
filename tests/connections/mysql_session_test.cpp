// The one MySQL-family session answers the same on the pool and through the
// HTTP tunnel, on the real MariaDB test server and the generated endpoint.
#include "connections/mysql_session.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "connections/connect_options.hpp"
#include "support/server_profiles.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::connections {
namespace {

struct Road {
  const char* name;
  records::Connection (*profile)();
};

records::Connection direct() { return test::mysql_profile("session-direct"); }
records::Connection tunnel() { return testenv::tunnel_profile(); }

class MysqlSessionRoads : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    QUORSQL_REQUIRE_SERVER(tunnel);
    conn_ = GetParam().profile();
    db_ = testenv::mysql_server().database;
    // One table per test: the tests of a road run at the same time.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    table_ = "`session_" + name + "`";
    MysqlSession s(conn_, db_);
    s.execute("DROP TABLE IF EXISTS " + table_);
    s.execute("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, v VARCHAR(40))");
  }
  void TearDown() override {
    if (!conn_.host.empty()) MysqlSession(conn_, db_).execute("DROP TABLE IF EXISTS " + table_);
  }
  records::Connection conn_;
  std::string db_, table_;
};

TEST_P(MysqlSessionRoads, RowsExecuteAndBatchAnswerAlike) {
  MysqlSession s(conn_, db_);
  EXPECT_EQ(s.over_tunnel(), std::string(GetParam().name) == "tunnel");
  // Values that would change the statement if they were pasted in.
  const MysqlParams hostile = {"1", "it's a \\ ? `x` \"y\""};
  EXPECT_EQ(s.execute("INSERT INTO " + table_ + " VALUES (?, ?)", hostile), 1u);
  EXPECT_EQ(s.execute("INSERT INTO " + table_ + " VALUES (2, NULL), (3, 'c')"), 2u);

  MysqlResult r = s.rows("SELECT id, v FROM " + table_ + " WHERE id <= ? ORDER BY id", {"2"});
  ASSERT_EQ(r.rows.columns, (std::vector<std::string>{"id", "v"}));
  ASSERT_EQ(r.rows.rows.size(), 2u);
  EXPECT_EQ(r.rows.rows[0][1], hostile[1]);
  EXPECT_FALSE(r.rows.rows[1][1].has_value());
  EXPECT_FALSE(r.truncated);

  // One server session: a variable set by the first statement is seen by
  // the second, and the batch stops at the first failure.
  MysqlBatchReply reply = s.batch({"SET @quor_x = 41", "SELECT @quor_x + 1",
                                   "SELECT * FROM no_such_table_here", "SELECT 1"});
  ASSERT_EQ(reply.results.size(), 3u);
  EXPECT_EQ(std::get<MysqlResult>(reply.results[1]).rows.rows.at(0).at(0), "42");
  const Error& failure = std::get<Error>(reply.results[2]);
  EXPECT_NE(std::string_view(failure.text()).find("no_such_table_here"), std::string::npos)
      << failure.text();
  EXPECT_THROW(s.batch_checked({"SELECT 1", "SELECT * FROM no_such_table_here"}), Error);
  EXPECT_EQ(s.batch_checked({"UPDATE " + table_ + " SET v = 'z' WHERE id > 1"}).at(0).affected,
            2u);

  // The session settings of the pool hold on both roads.
  MysqlResult mode = s.rows("SELECT 'a' || 'b', @@time_zone");
  EXPECT_EQ(mode.rows.rows.at(0).at(0), "ab");
  EXPECT_EQ(mode.rows.rows.at(0).at(1), "+00:00");
}

// A transaction keeps all of its statements or none, on either road; a
// streamed read hands on every row; a text of several statements runs on
// the pool and is refused by the tunnel before anything is sent.
TEST_P(MysqlSessionRoads, TransactionStreamAndScriptAnswerAlike) {
  const bool tunnel = std::string(GetParam().name) == "tunnel";
  MysqlSession s(conn_, db_);
  const std::vector<MysqlResult> done = s.transaction(
      {"INSERT INTO " + table_ + " VALUES (1, 'a'), (2, 'b')",
       "UPDATE " + table_ + " SET v = 'B' WHERE id = 2"});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].affected, 2u);
  EXPECT_EQ(done[1].affected, 1u);
  EXPECT_THROW(s.transaction({"INSERT INTO " + table_ + " VALUES (3, 'c')",
                              "INSERT INTO " + table_ + " VALUES (1, 'again')"}),
               Error);
  std::vector<std::string> seen;
  s.read("SELECT id, v FROM " + table_ + " ORDER BY id", {},
         {[&](std::span<const engines::mysql::Column> columns) {
            ASSERT_EQ(columns.size(), 2u);
            EXPECT_EQ(columns[0].name, "id");
            EXPECT_EQ(columns[1].name, "v");
          },
          [&](const engines::mysql::Row& row) {
            seen.push_back(std::string(row.value(0).value_or("")) + "=" +
                           std::string(row.value(1).value_or("")));
          }});
  // The failed transaction left no row 3 behind.
  EXPECT_EQ(seen, (std::vector<std::string>{"1=a", "2=B"}));

  // More statements than one request carries: the tunnel refuses the
  // transaction whole, the pool runs it.
  std::vector<std::string> many(999, "DO 0");
  many.push_back("INSERT INTO " + table_ + " VALUES (9, 'many')");
  if (tunnel)
    EXPECT_THROW(s.transaction(many), Error);
  else
    EXPECT_EQ(s.transaction(many).size(), 1000u);
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM " + table_ + " WHERE id = 9").rows.rows.at(0).at(0),
            tunnel ? "0" : "1");
  s.execute("DELETE FROM " + table_ + " WHERE id = 9");

  const std::string script = "UPDATE " + table_ + " SET v = 'x'; UPDATE " + table_ +
                             " SET v = 'y' WHERE id = 1";
  if (tunnel) {
    try {
      s.execute_script(script);
      ADD_FAILURE() << "the tunnel ran a text of several statements";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), kHttpTunnelRefused);
    }
    EXPECT_EQ(s.rows("SELECT COUNT(*) FROM " + table_ + " WHERE v = 'x'").rows.rows.at(0).at(0),
              "0");
  } else {
    s.execute_script(script);
    EXPECT_EQ(s.rows("SELECT GROUP_CONCAT(v ORDER BY id) FROM " + table_).rows.rows.at(0).at(0),
              "y,x");
    // The session went back to one statement per call.
    EXPECT_THROW(s.execute("SELECT 1; SELECT 2"), Error);
  }
}

// Typed reads hand on what the pool's reader gives, on both roads: the
// columns' types, the server's text of each value and the bytes of byte
// and BIT cells (not the "<binary N bytes>" text put in their place).
TEST_P(MysqlSessionRoads, TypedReadsGiveThePoolsRowsOnBothRoads) {
  MysqlSession s(conn_, db_);
  const std::string t = "`session_typed_" + std::string(GetParam().name) + "`";
  s.execute("DROP TABLE IF EXISTS " + t);
  s.execute("CREATE TABLE " + t +
            " (id INT PRIMARY KEY, b VARBINARY(8), bits BIT(12), d DECIMAL(6,2) UNSIGNED, "
            "y YEAR, note TEXT)");
  const std::string bytes("\x00\xff'\\\x80", 5);
  s.execute("INSERT INTO " + t + " VALUES (1, ?, b'101000000001', 7.50, 0, NULL)", {bytes});
  s.execute("INSERT INTO " + t + " VALUES (2, NULL, NULL, NULL, 2155, 'x')");

  struct Seen {
    std::vector<std::string> types;
    std::vector<std::vector<std::optional<std::string>>> rows;
  };
  auto sink_for = [](Seen& seen) {
    return MysqlTypedSink{[&seen](std::span<const engines::mysql::Column> columns) {
                            for (const auto& c : columns) seen.types.push_back(c.type_name);
                          },
                          [&seen](const engines::mysql::Row& row) {
                            auto& r = seen.rows.emplace_back();
                            for (size_t i = 0; i < row.size(); ++i)
                              r.push_back(row.value(i) ? std::optional<std::string>(*row.value(i))
                                                       : std::nullopt);
                          }};
  };
  Seen read;
  const MysqlReadEnd end = s.read("SELECT * FROM " + t + " WHERE id >= ? ORDER BY id", {"1"},
                                  sink_for(read));
  EXPECT_EQ(end.rows, 2u);
  EXPECT_FALSE(end.truncated);
  EXPECT_EQ(read.types, (std::vector<std::string>{"INT", "VARBINARY", "BIT", "DECIMAL",
                                                  "YEAR", "TEXT"}));
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_EQ(read.rows[0][1], bytes);
  EXPECT_EQ(read.rows[0][2], std::string("\x0a\x01", 2));
  EXPECT_EQ(read.rows[0][3], "7.50");
  EXPECT_EQ(read.rows[0][4], "0000");
  EXPECT_FALSE(read.rows[0][5]);
  EXPECT_FALSE(read.rows[1][1]);
  EXPECT_EQ(read.rows[1][5], "x");

  // A whole table comes in pages over the tunnel: more rows than two pages,
  // each once, in order.
  s.execute("DROP TABLE IF EXISTS " + t);
  s.execute("CREATE TABLE " + t + " (id INT PRIMARY KEY)");
  s.execute("INSERT INTO " + t +
            " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12001) "
            "SELECT i FROM n");
  std::vector<std::string> pages;
  Seen table;
  const uint64_t n = s.read_table(
      "SELECT id FROM " + t + " ORDER BY id",
      [&](uint64_t limit, uint64_t offset) {
        pages.push_back(std::to_string(limit) + "@" + std::to_string(offset));
        return "SELECT id FROM " + t + " ORDER BY id LIMIT " + std::to_string(limit) +
               " OFFSET " + std::to_string(offset);
      },
      sink_for(table));
  EXPECT_EQ(n, 12001u);
  ASSERT_EQ(table.rows.size(), 12001u);
  for (size_t i = 0; i < table.rows.size(); ++i)
    ASSERT_EQ(table.rows[i][0], std::to_string(i + 1));
  if (std::string(GetParam().name) == "tunnel")
    EXPECT_EQ(pages, (std::vector<std::string>{"5000@0", "5000@5000", "5000@10000"}));
  else
    EXPECT_TRUE(pages.empty());

  // Display texts through a row sink, as the query cache takes them.
  struct TextSink : engines::RowSink {
    std::vector<std::string> names, types, cells;
    void set_columns(std::vector<std::string> n, std::vector<std::string> ty) override {
      names = std::move(n);
      types = std::move(ty);
    }
    bool has_columns() const override { return !names.empty(); }
    void begin_row() override { ++rows; }
    void cell(std::optional<std::string_view> v) override {
      cells.push_back(v ? std::string(*v) : "NULL");
    }
    void end_row() override {}
    uint64_t rows_total() const override { return rows; }
    engines::BytesText bytes_text() const override { return engines::BytesText::size_only; }
    uint64_t rows = 0;
  } text;
  EXPECT_EQ(s.stream("SELECT id, CAST(? AS BINARY) AS raw FROM " + t +
                         " WHERE id < 3 ORDER BY id",
                     text, {"ab"})
                .rows,
            2u);
  EXPECT_EQ(text.names, (std::vector<std::string>{"id", "raw"}));
  EXPECT_EQ(text.cells, (std::vector<std::string>{"1", "<binary 2 bytes>", "2",
                                                  "<binary 2 bytes>"}));
  s.execute("DROP TABLE IF EXISTS " + t);
}

TEST_P(MysqlSessionRoads, DedicatedSessionRunsItsInitFirst) {
  MysqlSession s = MysqlSession::dedicated(conn_, db_, {"SET @quor_init = 'ready'"});
  EXPECT_EQ(s.rows("SELECT @quor_init").rows.rows.at(0).at(0), "ready");
  s.execute("SET @quor_other = 1");
  EXPECT_EQ(s.rows("SELECT @quor_init").rows.rows.at(0).at(0), "ready");
}

// A script run answers each statement the same on both roads, in order:
// its session settings hold across the tunnel's requests, a failure keeps
// its code and the run goes on, a skipped statement is answered in its
// place; a one-transaction run keeps all or, ended by its sink, nothing.
TEST_P(MysqlSessionRoads, ScriptRunAnswersEachStatementAlike) {
  struct Seen {
    std::string outcomes;  // per statement: "ok", "skip" or the failure's code
    std::vector<uint64_t> indexes;
  };
  auto sink_for = [](Seen& seen, bool stop_on_failure) {
    return [&seen, stop_on_failure](const MysqlScriptOutcome& o) {
      seen.indexes.push_back(o.index);
      seen.outcomes += seen.outcomes.empty() ? "" : " ";
      if (o.skipped)
        seen.outcomes += "skip";
      else if (!o.failure)
        seen.outcomes += "ok";
      else
        seen.outcomes += o.cause_follows ? "undone" : std::to_string(o.failure->code());
      if (o.failure && stop_on_failure && !o.cause_follows) throw *o.failure;
    };
  };
  const auto values = [&] {
    return MysqlSession(conn_, db_)
        .rows("SELECT IFNULL(GROUP_CONCAT(id, '=', v ORDER BY id), '') FROM " + table_)
        .rows.rows.at(0)
        .at(0)
        .value_or("NULL");
  };
  {
    MysqlSession s = MysqlSession::dedicated(conn_, db_, {});
    Seen seen;
    MysqlScriptRun run = s.script_run(sink_for(seen, false));
    run.add("SET @quor_tag = 'kept'");
    run.skip("CREATE SEQUENCE never_run");
    run.add("START TRANSACTION");
    run.add("INSERT INTO " + table_ + " VALUES (1, @quor_tag)");
    run.add("COMMIT");
    // More than one request carries: the tag must reach the next one.
    for (int i = 0; i < 1000; ++i) run.add("DO 0");
    run.add("INSERT INTO " + table_ + " VALUES (2, @quor_tag)");
    run.add("INSERT INTO no_such_table_here VALUES (1)");
    run.add("INSERT INTO " + table_ + " VALUES (3, 'after')");
    run.finish();
    std::string want = "ok skip ok ok ok";
    for (int i = 0; i < 1000; ++i) want += " ok";
    want += " ok 1146 ok";
    EXPECT_EQ(seen.outcomes, want);
    ASSERT_EQ(seen.indexes.size(), 1008u);
    for (uint64_t i = 0; i < seen.indexes.size(); ++i) ASSERT_EQ(seen.indexes[i], i);
  }
  EXPECT_EQ(values(), "1=kept,2=kept,3=after");

  MysqlScriptOptions one;
  one.one_transaction = true;
  {
    MysqlSession s = MysqlSession::dedicated(conn_, db_, {});
    Seen seen;
    MysqlScriptRun run = s.script_run(sink_for(seen, true), one);
    run.add("INSERT INTO " + table_ + " VALUES (4, 'four')");
    run.add("INSERT INTO " + table_ + " VALUES (5, 'five')");
    run.finish();
    EXPECT_EQ(seen.outcomes, "ok ok");
  }
  EXPECT_EQ(values(), "1=kept,2=kept,3=after,4=four,5=five");
  {
    MysqlSession s = MysqlSession::dedicated(conn_, db_, {});
    Seen seen;
    MysqlScriptRun run = s.script_run(sink_for(seen, true), one);
    try {
      run.add("INSERT INTO " + table_ + " VALUES (6, 'six')");
      run.add("INSERT INTO " + table_ + " VALUES (1, 'again')");
      run.add("INSERT INTO " + table_ + " VALUES (7, 'seven')");
      run.finish();
      ADD_FAILURE() << "the duplicate key did not end the run";
    } catch (const Error& e) {
      EXPECT_TRUE(is_mysql_error(e, 1062)) << e.text();
    }
    // The pool road has run the first INSERT inside the open transaction;
    // the tunnel, which sends the run in one request, knows it undone.
    EXPECT_EQ(seen.outcomes, std::string(GetParam().name) == "tunnel" ? "undone 1062" : "ok 1062");
  }
  EXPECT_EQ(values(), "1=kept,2=kept,3=after,4=four,5=five");
}

INSTANTIATE_TEST_SUITE_P(Roads, MysqlSessionRoads,
                         ::testing::Values(Road{"direct", &direct}, Road{"tunnel", &tunnel}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MysqlSession, InterruptStopsTheRunningStatementOnThePool) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlSession s(direct(), testenv::mysql_server().database);
  auto sleeping = std::async(std::launch::async, [&] { return s.rows("SELECT SLEEP(20)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.interrupt());
  // An interrupted SLEEP() answers 1, or the server reports the interruption.
  try {
    EXPECT_EQ(sleeping.get().rows.rows.at(0).at(0), "1");
  } catch (const Error& e) {
    EXPECT_NE(std::string_view(e.text()).find("1317"), std::string_view::npos) << e.text();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  QUORSQL_REQUIRE_SERVER(tunnel);
  EXPECT_FALSE(MysqlSession(tunnel(), testenv::mysql_server().database).interrupt());
}

}  // namespace
}  // namespace quorsql::connections
