// The one MySQL-family session answers the same on the pool and through the
// HTTP tunnel, on the real MariaDB test server and the generated endpoint.
#include "connections/mysql/mysql_session.hpp"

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
    s.road_execute("DROP TABLE IF EXISTS " + table_);
    s.road_execute("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, v VARCHAR(40))");
  }
  void TearDown() override {
    if (!conn_.host.empty())
      MysqlSession(conn_, db_).road_execute("DROP TABLE IF EXISTS " + table_);
  }
  records::Connection conn_;
  std::string db_, table_;
};

TEST_P(MysqlSessionRoads, RowsExecuteAndBatchAnswerAlike) {
  MysqlSession s(conn_, db_);
  EXPECT_EQ(s.over_tunnel(), std::string(GetParam().name) == "tunnel");
  // Values that would change the statement if they were pasted in.
  const MysqlParams hostile = {"1", "it's a \\ ? `x` \"y\""};
  EXPECT_EQ(s.road_execute("INSERT INTO " + table_ + " VALUES (?, ?)", hostile), 1u);
  EXPECT_EQ(s.road_execute("INSERT INTO " + table_ + " VALUES (2, NULL), (3, 'c')"), 2u);

  MysqlResult r = s.road_rows("SELECT id, v FROM " + table_ + " WHERE id <= ? ORDER BY id", {"2"});
  ASSERT_EQ(r.rows.columns, (std::vector<std::string>{"id", "v"}));
  ASSERT_EQ(r.rows.rows.size(), 2u);
  EXPECT_EQ(r.rows.rows[0][1], hostile[1]);
  EXPECT_FALSE(r.rows.rows[1][1].has_value());
  EXPECT_FALSE(r.truncated);

  // One server session: a variable set by the first statement is seen by
  // the second, and the batch stops at the first failure.
  MysqlBatchReply reply = s.batch(
      {"SET @quor_x = 41", "SELECT @quor_x + 1", "SELECT * FROM no_such_table_here", "SELECT 1"});
  ASSERT_EQ(reply.results.size(), 3u);
  EXPECT_EQ(std::get<MysqlResult>(reply.results[1]).rows.rows.at(0).at(0), "42");
  const Error& failure = std::get<Error>(reply.results[2]);
  EXPECT_NE(std::string_view(failure.text()).find("no_such_table_here"), std::string::npos)
      << failure.text();
  EXPECT_THROW(s.batch_checked({"SELECT 1", "SELECT * FROM no_such_table_here"}), Error);
  EXPECT_EQ(s.batch_checked({"UPDATE " + table_ + " SET v = 'z' WHERE id > 1"}).at(0).affected, 2u);

  // The session settings of the pool hold on both roads.
  MysqlResult mode = s.road_rows("SELECT 'a' || 'b', @@time_zone");
  EXPECT_EQ(mode.rows.rows.at(0).at(0), "ab");
  EXPECT_EQ(mode.rows.rows.at(0).at(1), "+00:00");
}

// Bound values reach the table as they were given on both roads; the
// tunnel carries no bind values, so there each is written in as a literal.
TEST_P(MysqlSessionRoads, BoundValuesAreStoredAsGivenOnBothRoads) {
  MysqlSession s(conn_, db_);
  struct Case {
    const char* what;
    MysqlParams values;                              // b, n, d, v
    std::vector<std::optional<std::string>> stored;  // HEX(b), n, d, v
  };
  const std::vector<Case> cases = {
      {"bytes with a quote, a backslash and a NUL; text with both",
       {std::string("\xff'\\\x00\x80", 5), "-42", "3.50", "it's \\ \\' a ? \"q\""},
       {"FF275C0080", "-42", "3.50", "it's \\ \\' a ? \"q\""}},
      {"NULL in every column",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"bytes between UTF-8 text; a ? inside a value stays",
       {std::string("\x27\xc3", 2), "0", "-0.01", "caf\xC3\xA9 '' ?"},
       {"27C3", "0", "-0.01", "caf\xC3\xA9 '' ?"}},
  };
  s.road_execute("ALTER TABLE " + table_ +
                 " ADD b VARBINARY(16), ADD n INT, ADD d DECIMAL(8,2), MODIFY v VARCHAR(40)");
  MysqlSession pool(direct(), db_);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    MysqlParams row = {std::to_string(i)};
    row.insert(row.end(), cases[i].values.begin(), cases[i].values.end());
    EXPECT_EQ(
        s.road_execute("INSERT INTO " + table_ + " (id, b, n, d, v) VALUES (?, ?, ?, ?, ?)", row),
        1u);
    // Read back on the pool, whichever road wrote it.
    MysqlResult back = pool.road_rows("SELECT HEX(b), n, d, v FROM " + table_ + " WHERE id = ?",
                                      {std::to_string(i)});
    ASSERT_EQ(back.rows.rows.size(), 1u);
    EXPECT_EQ(back.rows.rows[0], cases[i].stored);
  }
}

// A transaction keeps all of its statements or none, on either road; a
// streamed read hands on every row; a text of several statements runs on
// the pool and is refused by the tunnel before anything is sent.
TEST_P(MysqlSessionRoads, TransactionStreamAndScriptAnswerAlike) {
  const bool tunnel = std::string(GetParam().name) == "tunnel";
  MysqlSession s(conn_, db_);
  const std::vector<MysqlResult> done =
      s.road_transaction({"INSERT INTO " + table_ + " VALUES (1, 'a'), (2, 'b')",
                          "UPDATE " + table_ + " SET v = 'B' WHERE id = 2"});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].affected, 2u);
  EXPECT_EQ(done[1].affected, 1u);
  EXPECT_THROW(s.road_transaction({"INSERT INTO " + table_ + " VALUES (3, 'c')",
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
    EXPECT_THROW(s.road_transaction(many), Error);
  else
    EXPECT_EQ(s.road_transaction(many).size(), 1000u);
  EXPECT_EQ(s.road_rows("SELECT COUNT(*) FROM " + table_ + " WHERE id = 9").rows.rows.at(0).at(0),
            tunnel ? "0" : "1");
  s.road_execute("DELETE FROM " + table_ + " WHERE id = 9");

  const std::string script =
      "UPDATE " + table_ + " SET v = 'x'; UPDATE " + table_ + " SET v = 'y' WHERE id = 1";
  if (tunnel) {
    try {
      s.execute_script(script);
      ADD_FAILURE() << "the tunnel ran a text of several statements";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), kHttpTunnelRefused);
    }
    EXPECT_EQ(
        s.road_rows("SELECT COUNT(*) FROM " + table_ + " WHERE v = 'x'").rows.rows.at(0).at(0),
        "0");
  } else {
    s.execute_script(script);
    EXPECT_EQ(
        s.road_rows("SELECT GROUP_CONCAT(v ORDER BY id) FROM " + table_).rows.rows.at(0).at(0),
        "y,x");
    // The session went back to one statement per call.
    EXPECT_THROW(s.road_execute("SELECT 1; SELECT 2"), Error);
  }
}

// Typed reads hand on what the pool's reader gives, on both roads: the
// columns' types, the server's text of each value and the bytes of byte
// and BIT cells (not the "<binary N bytes>" text put in their place).
TEST_P(MysqlSessionRoads, TypedReadsGiveThePoolsRowsOnBothRoads) {
  MysqlSession s(conn_, db_);
  const std::string t = "`session_typed_" + std::string(GetParam().name) + "`";
  s.road_execute("DROP TABLE IF EXISTS " + t);
  s.road_execute("CREATE TABLE " + t +
                 " (id INT PRIMARY KEY, b VARBINARY(8), bits BIT(12), d DECIMAL(6,2) UNSIGNED, "
                 "y YEAR, note TEXT)");
  const std::string bytes("\x00\xff'\\\x80", 5);
  s.road_execute("INSERT INTO " + t + " VALUES (1, ?, b'101000000001', 7.50, 0, NULL)", {bytes});
  s.road_execute("INSERT INTO " + t + " VALUES (2, NULL, NULL, NULL, 2155, 'x')");

  struct Seen {
    std::vector<std::string> types;
    std::vector<std::vector<std::optional<std::string>>> rows;
  };
  auto sink_for = [](Seen& seen) {
    return MysqlTypedSink{
        [&seen](std::span<const engines::mysql::Column> columns) {
          for (const auto& c : columns) seen.types.push_back(c.type_name);
        },
        [&seen](const engines::mysql::Row& row) {
          auto& r = seen.rows.emplace_back();
          for (size_t i = 0; i < row.size(); ++i)
            r.push_back(row.value(i) ? std::optional<std::string>(*row.value(i)) : std::nullopt);
        }};
  };
  Seen read;
  const MysqlReadEnd end =
      s.read("SELECT * FROM " + t + " WHERE id >= ? ORDER BY id", {"1"}, sink_for(read));
  EXPECT_EQ(end.rows, 2u);
  EXPECT_FALSE(end.truncated);
  EXPECT_EQ(read.types,
            (std::vector<std::string>{"INT", "VARBINARY", "BIT", "DECIMAL", "YEAR", "TEXT"}));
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
  s.road_execute("DROP TABLE IF EXISTS " + t);
  s.road_execute("CREATE TABLE " + t + " (id INT PRIMARY KEY)");
  s.road_execute("INSERT INTO " + t + " SELECT seq FROM seq_1_to_12001");
  std::vector<std::string> pages;
  Seen table;
  const uint64_t n = s.read_table(
      "SELECT id FROM " + t + " ORDER BY id",
      [&](uint64_t limit, uint64_t offset) {
        pages.push_back(std::to_string(limit) + "@" + std::to_string(offset));
        return "SELECT id FROM " + t + " ORDER BY id LIMIT " + std::to_string(limit) + " OFFSET " +
               std::to_string(offset);
      },
      sink_for(table));
  EXPECT_EQ(n, 12001u);
  ASSERT_EQ(table.rows.size(), 12001u);
  for (size_t i = 0; i < table.rows.size(); ++i) ASSERT_EQ(table.rows[i][0], std::to_string(i + 1));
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
  EXPECT_EQ(
      s.road_stream("SELECT id, CAST(? AS BINARY) AS raw FROM " + t + " WHERE id < 3 ORDER BY id",
                    text, {"ab"})
          .rows,
      2u);
  EXPECT_EQ(text.names, (std::vector<std::string>{"id", "raw"}));
  EXPECT_EQ(text.cells,
            (std::vector<std::string>{"1", "<binary 2 bytes>", "2", "<binary 2 bytes>"}));
  s.road_execute("DROP TABLE IF EXISTS " + t);
}

// Writes count every warning they raise (more than SHOW WARNINGS lists),
// give the texts of the first ones, and stop at the first failure with its
// code; more writes than one tunnel request carries all run once. No
// transaction spans two calls over the tunnel: it is refused up front.
TEST_P(MysqlSessionRoads, WritesCountTheirWarningsAndStopAtTheFirstFailure) {
  const bool tunnel = std::string(GetParam().name) == "tunnel";
  MysqlSession s(conn_, db_);
  const std::string t = "`session_writes_" + std::string(GetParam().name) + "`";
  s.road_execute("DROP TABLE IF EXISTS " + t);
  s.road_execute("CREATE TABLE " + t + " (id INT PRIMARY KEY, d DECIMAL(5,1))");
  const std::string insert = "INSERT INTO " + t + " VALUES (?, ?)";
  const MysqlWriteReply reply =
      s.write_batch({{"INSERT INTO " + t + " SELECT seq, seq + 0.25 FROM seq_1_to_100", {}},
                     {insert, {"1000", "1.25"}},
                     {insert, {"1", "2"}},
                     {insert, {"2000", "2"}}},
                    3);
  ASSERT_EQ(reply.done.size(), 2u);
  EXPECT_EQ(reply.done[0].affected, 100u);
  EXPECT_EQ(reply.done[0].warnings, 100u);
  EXPECT_EQ(reply.done[0].messages,
            (std::vector<std::string>{"Data truncated for column 'd' at row 1",
                                      "Data truncated for column 'd' at row 2",
                                      "Data truncated for column 'd' at row 3"}));
  EXPECT_EQ(reply.done[1].affected, 1u);
  EXPECT_EQ(reply.done[1].warnings, 1u);
  ASSERT_TRUE(reply.failure);
  EXPECT_TRUE(is_mysql_error(*reply.failure, 1062)) << reply.failure->text();
  EXPECT_EQ(reply.failure->sqlstate(), "23000");
  EXPECT_EQ(s.road_rows("SELECT COUNT(*) FROM " + t).rows.rows.at(0).at(0), "101");

  std::vector<MysqlStatement> many;
  for (int i = 0; i < 600; ++i) many.push_back({insert, {std::to_string(3000 + i), "0.25"}});
  const MysqlWriteReply all = s.write_batch(many, 0);
  EXPECT_FALSE(all.failure) << all.failure->text();
  ASSERT_EQ(all.done.size(), 600u);
  EXPECT_EQ(all.done[599].warnings, 1u);
  EXPECT_TRUE(all.done[599].messages.empty());
  EXPECT_EQ(s.road_rows("SELECT COUNT(*) FROM " + t).rows.rows.at(0).at(0), "701");

  if (tunnel) {
    try {
      s.start_transaction();
      ADD_FAILURE() << "the tunnel opened a transaction across requests";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()), kTunnelSpanningTransaction);
    }
  } else {
    s.start_transaction();
    s.road_execute("DELETE FROM " + t);
    s.road_execute("ROLLBACK");
  }
  EXPECT_EQ(s.road_rows("SELECT COUNT(*) FROM " + t).rows.rows.at(0).at(0), "701");
  s.road_execute("DROP TABLE IF EXISTS " + t);
}

TEST_P(MysqlSessionRoads, DedicatedSessionRunsItsInitFirst) {
  MysqlSession s = MysqlSession::dedicated(conn_, db_, {"SET @quor_init = 'ready'"});
  EXPECT_EQ(s.road_rows("SELECT @quor_init").rows.rows.at(0).at(0), "ready");
  s.road_execute("SET @quor_other = 1");
  EXPECT_EQ(s.road_rows("SELECT @quor_init").rows.rows.at(0).at(0), "ready");
}

// A dump's reads see the database as it was when the snapshot began where
// the road holds one across reads (the pool); over the tunnel no snapshot
// spans two requests, and the session says so.
TEST_P(MysqlSessionRoads, ReadSnapshotHoldsOnThePoolAndSaysWhether) {
  const bool pool = std::string(GetParam().name) == "direct";
  MysqlSession dump = MysqlSession::dedicated(conn_, db_, {});
  MysqlSession writer(conn_, db_);
  writer.road_execute("INSERT INTO " + table_ + " VALUES (1, 'before')");
  EXPECT_EQ(dump.start_read_snapshot(), pool);
  writer.road_execute("INSERT INTO " + table_ + " VALUES (2, 'after')");
  const std::string count = "SELECT COUNT(*) FROM " + table_;
  EXPECT_EQ(dump.road_rows(count).rows.rows.at(0).at(0), pool ? "1" : "2");
  // The snapshot is read-only: a write in it is refused.
  if (pool) {
    EXPECT_THROW(dump.road_execute("DELETE FROM " + table_), Error);
  }
  EXPECT_EQ(writer.road_rows(count).rows.rows.at(0).at(0), "2");
}

// ---- Counted transactions, kept statements, held settings ----

// A counted transaction commits when every count holds; at the first that
// misses, nothing of it stays, on either road, and the answer says which;
// a failed statement throws its server error with nothing kept.
TEST_P(MysqlSessionRoads, CountedTransactionsKeepAllOrNothing) {
  const bool tunnel = std::string(GetParam().name) == "tunnel";
  using Count = MysqlCountedStatement::Count;
  MysqlSession s(conn_, db_);
  s.road_execute("INSERT INTO " + table_ + " VALUES (1, 'a'), (2, 'b'), (3, 'b')");
  auto stored = [&] {
    return s.road_rows("SELECT GROUP_CONCAT(id, '=', v ORDER BY id) FROM " + table_)
        .rows.rows.at(0)
        .at(0);
  };
  const std::string check = "SELECT 1 FROM " + table_ + " WHERE v = ? LIMIT 2 FOR UPDATE";
  const std::string update = "UPDATE " + table_ + " SET v = ? WHERE v = ?";
  struct Case {
    const char* what;
    std::vector<MysqlCountedStatement> statements;
    std::vector<uint64_t> counts;
    std::optional<size_t> stopped_at;
    std::string stored;  // afterwards
  };
  const std::vector<Case> cases = {
      {"every count holds",
       {{{check, {"a"}}, Count::returned_rows, 1},
        {{update, {"A", "a"}}, Count::affected_rows, {}}},
       {1, 1},
       {},
       "1=A,2=b,3=b"},
      {"a check that finds two rows",
       {{{check, {"b"}}, Count::returned_rows, 1},
        {{update, {"B", "b"}}, Count::affected_rows, {}}},
       {2},
       0,
       "1=A,2=b,3=b"},
      {"a check that finds none",
       {{{check, {"zz"}}, Count::returned_rows, 1}},
       {0},
       0,
       "1=A,2=b,3=b"},
      // The write before the missed count is undone with it.
      {"a write undone by a later count",
       {{{update, {"x", "A"}}, Count::affected_rows, {}},
        {{"DELETE FROM " + table_ + " WHERE v = ?", {"b"}}, Count::affected_rows, 1}},
       {1, 2},
       1,
       "1=A,2=b,3=b"},
      {"an unchecked count is answered",
       {{{"DELETE FROM " + table_ + " WHERE id = ?", {"3"}}, Count::affected_rows, {}},
        {{"SELECT id FROM " + table_ + " ORDER BY id", {}}, Count::returned_rows, 2}},
       {1, 2},
       {},
       "1=A,2=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MysqlCountedRun run = s.counted_transaction(c.statements);
    EXPECT_EQ(run.counts, c.counts);
    EXPECT_EQ(run.stopped_at, c.stopped_at);
    EXPECT_EQ(stored(), c.stored);
  }

  try {
    s.counted_transaction(
        {{{update, {"gone", "A"}}, Count::affected_rows, 1},
         {{"INSERT INTO " + table_ + " VALUES (?, ?)", {"2", "dup"}}, Count::affected_rows, 1}});
    ADD_FAILURE() << "a duplicate key was stored";
  } catch (const Error& e) {
    EXPECT_TRUE(is_mysql_error(e, 1062)) << e.text();
  }
  EXPECT_EQ(stored(), "1=A,2=b");

  // More checks than one request carries: the tunnel refuses the whole
  // transaction before anything runs, the pool runs it.
  std::vector<MysqlCountedStatement> many;
  for (int i = 0; i < 400; ++i)
    many.push_back({{"UPDATE " + table_ + " SET v = ? WHERE id = 1", {std::to_string(i)}},
                    Count::affected_rows,
                    1});
  if (tunnel) {
    EXPECT_THROW(s.counted_transaction(many), Error);
    EXPECT_EQ(stored(), "1=A,2=b");
  } else {
    EXPECT_EQ(s.counted_transaction(many).counts.size(), 400u);
    EXPECT_EQ(stored(), "1=399,2=b");
  }
}

// Kept statements are prepared once per text and epoch on the pool; over
// the tunnel nothing is kept and the answers are the same.
TEST_P(MysqlSessionRoads, KeptStatementsAnswerAlike) {
  const bool tunnel = std::string(GetParam().name) == "tunnel";
  MysqlSession s(conn_, db_);
  auto prepares = [&] {
    return std::stoull(*s.road_rows("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                                    "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'")
                            .rows.rows.at(0)
                            .at(0));
  };
  s.keep_statements(7);
  s.road_execute("INSERT INTO " + table_ + " VALUES (?, ?)", {"1", "one"});
  const std::string select = "SELECT v FROM " + table_ + " WHERE id = ?";
  const uint64_t before = prepares();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.road_rows(select, {"1"}).rows.rows.at(0).at(0), "one");
  EXPECT_EQ(prepares() - before, tunnel ? 0u : 1u);
  // Under another epoch the kept statements are prepared again.
  s.keep_statements(8);
  EXPECT_EQ(s.road_rows(select, {"1"}).rows.rows.at(0).at(0), "one");
  EXPECT_EQ(prepares() - before, tunnel ? 0u : 2u);
  EXPECT_EQ(s.road_execute("UPDATE " + table_ + " SET v = ? WHERE id = ?", {"uno", "1"}), 1u);
  EXPECT_EQ(s.road_rows(select, {"1"}).rows.rows.at(0).at(0), "uno");
}

// A held setting holds for the statements that follow until it is put
// back, on both roads; one the server refuses fails at once on both.
TEST_P(MysqlSessionRoads, HeldSettingsHoldUntilPutBack) {
  MysqlSession s(conn_, db_);
  auto checks = [&] { return *s.road_rows("SELECT @@foreign_key_checks").rows.rows.at(0).at(0); };
  s.hold_setting("SET FOREIGN_KEY_CHECKS = 0", "SET FOREIGN_KEY_CHECKS = 1");
  EXPECT_EQ(checks(), "0");
  EXPECT_EQ(s.road_execute("INSERT INTO " + table_ + " VALUES (1, 'x')"), 1u);
  EXPECT_EQ(checks(), "0");
  s.put_back_settings();
  EXPECT_EQ(checks(), "1");
  try {
    s.hold_setting("SET SESSION quorsql_no_such_setting = 1",
                   "SET SESSION quorsql_no_such_setting = 0");
    ADD_FAILURE() << "an unknown setting was held";
  } catch (const Error& e) {
    EXPECT_TRUE(is_mysql_error(e, 1193)) << e.text();
  }
  EXPECT_EQ(checks(), "1");
  s.put_back_settings();

  // A session that ends with a setting still held hands its connection to
  // no one: on the pool it is closed.
  if (const auto pool = s.pool()) {
    size_t during = 0;
    {
      MysqlSession held(conn_, db_);
      held.hold_setting("SET FOREIGN_KEY_CHECKS = 0", "SET FOREIGN_KEY_CHECKS = 1");
      during = pool->size();
    }
    EXPECT_EQ(pool->size(), during - 1);
  }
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
        .road_rows("SELECT IFNULL(GROUP_CONCAT(id, '=', v ORDER BY id), '') FROM " + table_)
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
  auto sleeping = std::async(std::launch::async, [&] { return s.road_rows("SELECT SLEEP(20)"); });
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

// Table reads in display texts, cut-off notices and the server session id.

// Display texts as an export takes them: every byte as hex.
struct ExportCells : engines::RowSink {
  std::vector<std::string> names, types;
  std::vector<std::optional<std::string>> cells;
  uint64_t rows = 0;
  void set_columns(std::vector<std::string> n, std::vector<std::string> t) override {
    if (!named) names = std::move(n), types = std::move(t);
    named = true;
  }
  bool has_columns() const override { return named; }
  void begin_row() override { ++rows; }
  void cell(std::optional<std::string_view> v) override {
    cells.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
  }
  void end_row() override {}
  uint64_t rows_total() const override { return rows; }
  engines::BytesText bytes_text() const override { return engines::BytesText::hex; }
  bool named = false;
};

TEST_P(MysqlSessionRoads, TableReadsInTextsKeepEveryFloatDigitOnBothRoads) {
  MysqlSession s(conn_, db_);
  const bool over_tunnel = std::string(GetParam().name) == "tunnel";
  const std::string t = "`session_floats_" + std::string(GetParam().name) + "`";
  s.road_execute("DROP TABLE IF EXISTS " + t);
  s.road_execute("CREATE TABLE " + t +
                 " (id INT PRIMARY KEY, f FLOAT, f2 FLOAT(7,2), b VARBINARY(4))");
  s.road_execute("INSERT INTO " + t +
                 " VALUES (1, 12345.67, 1.5, X'00ff'), (2, NULL, NULL, NULL), "
                 "(3, 3.4028234663852886e38, -9999.99, 'ab')");
  std::vector<std::string> pages;
  const std::string where = " FROM " + t + " WHERE id >= ? ORDER BY id";
  auto page = [&](uint64_t limit, uint64_t offset) {
    pages.push_back(std::to_string(limit) + "@" + std::to_string(offset));
    return MysqlTablePage{"SELECT id, " + mysql_exact_float_select("f") + ", f2, b" + where +
                              " LIMIT " + std::to_string(limit) + " OFFSET " +
                              std::to_string(offset),
                          {false, true, false, false}};
  };
  const std::vector<std::string> names{"id", "f", "f2", "b"};
  const std::vector<std::string> types{"INT", "FLOAT", "FLOAT", "VARBINARY"};

  ExportCells all;
  EXPECT_EQ(s.stream_table("SELECT *" + where, page, all, {"1"}), 3u);
  EXPECT_EQ(all.names, names);
  EXPECT_EQ(all.types, types);
  using C = std::optional<std::string>;
  EXPECT_EQ(all.cells, (std::vector<C>{"1", "12345.67", "1.50", "0x00ff", "2", C(), C(), C(), "3",
                                       "3.4028234e38", "-9999.99", "0x6162"}));
  EXPECT_EQ(pages, over_tunnel ? std::vector<std::string>{"5000@0"} : std::vector<std::string>{});

  // A result without rows names its columns all the same.
  ExportCells none;
  EXPECT_EQ(s.stream_table("SELECT *" + where, page, none, {"99"}), 0u);
  EXPECT_EQ(none.names, names);
  EXPECT_EQ(none.types, types);

  // Typed pages with values.
  std::vector<std::string> ids;
  EXPECT_EQ(
      s.read_table("SELECT id" + where,
                   [&](uint64_t limit, uint64_t offset) {
                     return "SELECT id" + where + " LIMIT " + std::to_string(limit) + " OFFSET " +
                            std::to_string(offset);
                   },
                   {"2"},
                   {[](std::span<const engines::mysql::Column>) {},
                    [&](const engines::mysql::Row& row) { ids.emplace_back(*row.value(0)); }}),
      2u);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));

  // The id a KILL QUERY names is this session's own; a tunnel request has none.
  const std::optional<uint64_t> id = s.server_session_id();
  if (over_tunnel)
    EXPECT_FALSE(id);
  else
    EXPECT_EQ(std::to_string(id.value_or(0)),
              s.road_rows("SELECT CONNECTION_ID()").rows.rows.at(0).at(0).value_or(""));
  s.road_execute("DROP TABLE IF EXISTS " + t);
}

TEST(MysqlSessionTexts, ExactFloatsAndCutOffNotices) {
  const std::pair<std::string_view, bool> kinds[] = {
      {"float", true},       {"FLOAT unsigned", true}, {"float unsigned zerofill", true},
      {"float(7,2)", false}, {"double", false},        {"floaty", false},
  };
  for (const auto& [type, exact] : kinds) EXPECT_EQ(mysql_needs_exact_float(type), exact) << type;
  EXPECT_EQ(mysql_exact_float_select("a`b"), "(`a``b` + 0E0) AS `a``b`");
  EXPECT_EQ(mysql_cut_off_notice(MysqlReadEnd{7, "memory"}),
            "Result cut off at 7 rows over the HTTP tunnel (the host's PHP memory_limit). Add a "
            "LIMIT or a narrower WHERE.");
  EXPECT_FALSE(mysql_cut_off_notice(MysqlReadEnd{7, std::nullopt}));
}

}  // namespace
}  // namespace quorsql::connections
