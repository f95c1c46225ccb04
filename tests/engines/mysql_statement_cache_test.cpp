// Statements kept on a MariaDB session: prepared once per text, bounded,
// and never used after the session they were prepared on has changed.
#include "engines/mysql/mysql_statement_cache.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"
#include "mysql_test_session.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::mysql {
namespace {

constexpr StatementUse kKept = StatementUse::kept;

// One table per test: ctest runs the tests of this file at once.
class MysqlStatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    table_ = std::string("kept_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    conn_ = Connection::connect(test_server_options());
    conn_->execute("DROP TABLE IF EXISTS " + table_);
    conn_->execute("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, v VARCHAR(20))");
    conn_->execute("INSERT INTO " + table_ + " VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  }
  void TearDown() override {
    if (conn_) conn_->execute("DROP TABLE IF EXISTS " + table_);
  }

  // Reads a counter of this session alone, so tests running at the same time do not disturb it.
  // The tests compare differences, as setting up the session may already have counted.
  uint64_t session_counter(const char* name) {
    return std::stoull(conn_
                           ->query_value(std::string("SELECT VARIABLE_VALUE FROM "
                                                     "information_schema.SESSION_STATUS WHERE "
                                                     "VARIABLE_NAME = '") +
                                         name + "'")
                           .value_or("0"));
  }

  // "name|v" of every row the kept statement answers.
  std::vector<std::string> kept_rows(const std::string& sql, const TextParams& params = {}) {
    // The reader is destroyed on return, after reading every row, which leaves the statement free
    // for the next run of the same text.
    MysqlPreparedReader reader(*conn_, sql, params, kKept);
    std::vector<std::string> out;
    while (auto row = reader.next()) {
      std::string line;
      for (size_t i = 0; i < row->size(); ++i)
        line += (i ? "|" : "") + std::string(row->value(i).value_or("<null>"));
      out.push_back(line);
    }
    return out;
  }

  // Returns the same text on each call within a test, so repeated runs can find the statement
  // already kept.
  std::string select_v() { return "SELECT v FROM " + table_ + " WHERE id = ?"; }

  std::string table_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(MysqlStatementCacheTest, PreparedOnceAndRunWithEachRunsValues) {
  // The five runs below use only two distinct texts, one SELECT and one UPDATE, so the counter may
  // rise by 2 and no more. The changing values show that a kept statement takes each run's
  // parameters and does not repeat the old ones.
  const uint64_t before = session_counter("COM_STMT_PREPARE");
  EXPECT_EQ(kept_rows(select_v(), {"1"}), std::vector<std::string>{"one"});
  EXPECT_EQ(kept_rows(select_v(), {"3"}), std::vector<std::string>{"three"});
  EXPECT_EQ(
      conn_->execute_params("UPDATE " + table_ + " SET v = ? WHERE id = ?", {"uno", "1"}, kKept),
      1u);
  EXPECT_EQ(
      conn_->execute_params("UPDATE " + table_ + " SET v = ? WHERE id = ?", {"dos", "2"}, kKept),
      1u);
  EXPECT_EQ(kept_rows(select_v(), {"2"}), std::vector<std::string>{"dos"});
  EXPECT_EQ(session_counter("COM_STMT_PREPARE") - before, 2u);
  EXPECT_EQ(conn_->statements().size(), 2u);

  // One-off statements are prepared every time and never kept.
  { MysqlPreparedReader once(*conn_, select_v(), {"1"}); }
  // The SELECT is already kept at this point, yet the one-off reader prepares its own: the counter
  // goes from 2 to 3 while the cache still holds 2.
  EXPECT_EQ(session_counter("COM_STMT_PREPARE") - before, 3u);
  EXPECT_EQ(conn_->statements().size(), 2u);
}

TEST_F(MysqlStatementCacheTest, ReaderLeftHalfwayLeavesTheStatementReady) {
  const std::string all = "SELECT id, v FROM " + table_ + " ORDER BY id";
  {
    MysqlPreparedReader reader(*conn_, all, {}, kKept);
    // One of three rows is read before the reader goes. The next run of the same statement must
    // start from row 1 and not continue at row 2.
    ASSERT_TRUE(reader.next());
  }
  EXPECT_EQ(kept_rows(all), (std::vector<std::string>{"1|one", "2|two", "3|three"}));
  EXPECT_EQ(conn_->query_value("SELECT 7"), "7");
}

TEST_F(MysqlStatementCacheTest, LeastRecentlyUsedIsClosedWhenFull) {
  const size_t cap = conn_->statements().capacity();
  const uint64_t closed = session_counter("COM_STMT_CLOSE");
  // The appended number makes each text different, so this fills the cache exactly. With the
  // parameter 1, the statement "+ i" looks for id 1 + i; whether a row is found does not matter
  // here.
  for (size_t i = 0; i < cap; ++i)
    kept_rows("SELECT v FROM " + table_ + " WHERE id = ? + " + std::to_string(i), {"1"});
  kept_rows("SELECT v FROM " + table_ + " WHERE id = ? + 0", {"1"});  // used again: newest
  EXPECT_EQ(session_counter("COM_STMT_CLOSE"), closed);
  // One text more than the cache holds, so exactly one statement has to give way.
  kept_rows(select_v(), {"1"});
  EXPECT_EQ(conn_->statements().size(), cap);
  EXPECT_EQ(session_counter("COM_STMT_CLOSE") - closed, 1u);
  // The one closed was the least recently used, "+ 1": running it prepares it again.
  const uint64_t prepared = session_counter("COM_STMT_PREPARE");
  // "+ 0" is tried before "+ 1" on purpose: it must still be kept, so the counter stands still.
  // Running "+ 1" prepares it again and pushes out another statement, which would blur the check
  // if done first.
  kept_rows("SELECT v FROM " + table_ + " WHERE id = ? + 0", {"1"});
  EXPECT_EQ(session_counter("COM_STMT_PREPARE"), prepared);
  EXPECT_EQ(kept_rows("SELECT v FROM " + table_ + " WHERE id = ? + 1", {"1"}),
            std::vector<std::string>{"two"});
  EXPECT_EQ(session_counter("COM_STMT_PREPARE") - prepared, 1u);
}

TEST_F(MysqlStatementCacheTest, SessionChangesStartAfresh) {
  kept_rows(select_v(), {"1"});
  ASSERT_EQ(conn_->statements().size(), 1u);

  // The reset drops the server's statements; the cache forgets them first.
  conn_->reset_session();
  // A reset puts the session variables back to the server's defaults, so the session statement has
  // to run again.
  conn_->execute(kSessionStatement);
  EXPECT_EQ(conn_->statements().size(), 0u);
  EXPECT_EQ(kept_rows(select_v(), {"2"}), std::vector<std::string>{"two"});

  // A reset that bypassed the cache detaches the driver's handle: prepared again.
  ASSERT_EQ(mysql_reset_connection(conn_->raw()), 0);
  conn_->execute(kSessionStatement);
  EXPECT_EQ(kept_rows(select_v(), {"3"}), std::vector<std::string>{"three"});

  // A new generation of table definitions prepares everything again.
  const uint64_t prepared = session_counter("COM_STMT_PREPARE");
  // A number other than the one in force empties the cache. The second call below passes 77 again
  // and must change nothing, which is why only one prepare is counted for the two runs.
  conn_->statements().renew(77);
  EXPECT_EQ(conn_->statements().size(), 0u);
  kept_rows(select_v(), {"3"});
  conn_->statements().renew(77);
  kept_rows(select_v(), {"3"});
  EXPECT_EQ(session_counter("COM_STMT_PREPARE") - prepared, 1u);
}

TEST_F(MysqlStatementCacheTest, AnotherDefaultDatabaseIsNotServedOldStatements) {
  const auto& s = testenv::mysql_server();
  const std::string other = s.database + "_kept_other";
  conn_->execute("CREATE DATABASE IF NOT EXISTS " + other);
  // IF NOT EXISTS and REPLACE let the test run over what an interrupted run left behind.
  conn_->execute("CREATE TABLE IF NOT EXISTS " + other + "." + table_ +
                 " (id INT PRIMARY KEY, v VARCHAR(20))");
  conn_->execute("REPLACE INTO " + other + "." + table_ + " VALUES (1, 'elsewhere')");
  EXPECT_EQ(kept_rows(select_v(), {"1"}), std::vector<std::string>{"one"});
  conn_->execute("USE " + other);
  // The text is the same, but its unqualified table name now means the table in the other
  // database. A statement kept from before the USE would still answer "one".
  EXPECT_EQ(kept_rows(select_v(), {"1"}), std::vector<std::string>{"elsewhere"});
  // Going back matters for the clean-up too: TearDown drops the table by its unqualified name and
  // needs the original default database.
  conn_->execute("USE " + s.database);
  EXPECT_EQ(kept_rows(select_v(), {"1"}), std::vector<std::string>{"one"});
  conn_->execute("DROP DATABASE " + other);
}

TEST_F(MysqlStatementCacheTest, ChangedTableGivesItsNewColumns) {
  const std::string all = "SELECT * FROM " + table_ + " WHERE id = ?";
  EXPECT_EQ(kept_rows(all, {"1"}), std::vector<std::string>{"1|one"});
  conn_->execute("ALTER TABLE " + table_ + " ADD COLUMN extra INT DEFAULT 5");
  {
    MysqlPreparedReader reader(*conn_, all, {"1"}, kKept);
    // The columns are checked before any row is read, so the reader must already describe the
    // altered table: id, v and extra. The existing row shows the default, 5.
    ASSERT_EQ(reader.columns().size(), 3u);
    EXPECT_EQ(reader.columns()[2].name, "extra");
    auto row = reader.next();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(2), "5");
  }
  EXPECT_EQ(conn_->query_value("SELECT 7"), "7");
}

TEST_F(MysqlStatementCacheTest, FailedRunIsReportedAndForgotten) {
  const std::string insert = "INSERT INTO " + table_ + " VALUES (?, ?)";
  EXPECT_EQ(conn_->execute_params(insert, {"4", "four"}, kKept), 1u);
  std::string error;
  try {
    conn_->execute_params(insert, {"4", "again"}, kKept);
  } catch (const Error& e) {
    error = e.text();
  }
  EXPECT_NE(error.find("error returned from database: 1062 (23000)"), std::string::npos) << error;
  // A statement that failed in its run is dropped even though its text is valid; the next insert
  // prepares it anew and succeeds.
  EXPECT_EQ(conn_->statements().size(), 0u);
  EXPECT_EQ(conn_->execute_params(insert, {"5", "five"}, kKept), 1u);

  // A text the server refuses is not kept.
  EXPECT_THROW(kept_rows("SELEC nothing"), Error);
  // The one statement left is the INSERT that succeeded after the failure.
  EXPECT_EQ(conn_->statements().size(), 1u);
  // Three rows from SetUp plus ids 4 and 5; the refused duplicate added nothing.
  EXPECT_EQ(conn_->query_value("SELECT COUNT(*) FROM " + table_), "5");
}

// A bulk run's opener runs before its first span and is answered before
// that span goes: one that fails leaves nothing of the spans run, and the
// connection ready for the next statement.
TEST_F(MysqlStatementCacheTest, BulkOpenerRunsFirstOrStopsTheRun) {
  if (!conn_->takes_bulk_execute()) GTEST_SKIP() << "the server runs no bulk executes";
  const std::string insert = "INSERT INTO " + table_ + " VALUES (?, ?)";
  const core::TextTable rows({{"10", "a"}, {"11", "b"}, {"12", "c"}});
  struct Case {
    const char* name;
    std::string opener;
    bool fails;
    const char* count_after;  // rows in the table afterwards
  };
  // A successful run adds three rows to the fixture's three, giving 6; after a failed opener the
  // count must still be 3. The cases cover an opener refused when it runs and one that cannot be
  // parsed.
  const Case cases[] = {
      {"answered", "SET @seen = (SELECT COUNT(*) FROM " + table_ + ")", false, "6"},
      {"refused", "INSERT INTO " + table_ + " VALUES (1, 'again')", true, "3"},
      {"unparsable", "SELEC 1", true, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conn_->execute("DELETE FROM " + table_ + " WHERE id >= 10");
    // Cleared so that a value stored by an earlier case cannot pass for this one's.
    conn_->execute("SET @seen = NULL");
    bool opened = false;
    std::vector<std::size_t> answered;
    // Pairs the SQL to run first with a callback for its success. The run gets it by pointer, so
    // it has to live until execute_bulk returns.
    const Connection::BulkOpener opener{c.opener, [&] { opened = true; }};
    const auto run = [&] {
      // The spans are half-open row ranges: {0, 1} is row 0 and {1, 3} is rows 1 and 2, hence 1
      // and 2 affected rows. The callback receives the span's index, not a row number.
      conn_->execute_bulk(
          insert, rows, {{0, 1}, {1, 3}},
          [&](std::size_t k, uint64_t affected) {
            EXPECT_TRUE(opened);
            answered.push_back(k);
            EXPECT_EQ(affected, k == 0 ? 1u : 2u);
          },
          &opener);
    };
    if (c.fails) {
      EXPECT_THROW(run(), Error);
      // Neither callback may have run: the opener was not answered with success, and no span was
      // reported as stored.
      EXPECT_FALSE(opened);
      EXPECT_TRUE(answered.empty());
    } else {
      run();
      EXPECT_TRUE(opened);
      EXPECT_EQ(answered, (std::vector<std::size_t>{0, 1}));
      // It ran before any span stored a row.
      EXPECT_EQ(conn_->query_value("SELECT @seen"), "3");
    }
    EXPECT_EQ(conn_->query_value("SELECT COUNT(*) FROM " + table_), c.count_after);
  }
  // The statement serves a run without an opener after all of them.
  conn_->execute("DELETE FROM " + table_ + " WHERE id >= 10");
  // A single span covers all three rows, and the opener argument is left out.
  conn_->execute_bulk(insert, rows, {{0, 3}}, [](std::size_t, uint64_t) {});
  EXPECT_EQ(conn_->query_value("SELECT GROUP_CONCAT(v ORDER BY id) FROM " + table_),
            "one,two,three,a,b,c");
}

}  // namespace
}  // namespace quorsql::engines::mysql
