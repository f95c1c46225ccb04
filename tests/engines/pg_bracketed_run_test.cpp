// A run sent in one round trip inside a bracket of its own (a snapshot's
// BEGIN and COMMIT, or a savepoint inside the caller's block): it answers
// the run's results alone, leaves no block open after a failure, prepares a
// stale kept statement again once, and closes a connection whose block it
// cannot undo.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "pg_test_session.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::postgres {
namespace {

constexpr StatementUse kKept = StatementUse::kept;
const RunBracket kSnapshot{"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "COMMIT", "ROLLBACK"};
const RunBracket kWrite{"BEGIN", "COMMIT", "ROLLBACK"};
const RunBracket kSavepoint{"SAVEPOINT run_1", "RELEASE SAVEPOINT run_1",
                            "ROLLBACK TO SAVEPOINT run_1"};

class PgBracketedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(postgres);
    // One table per test: ctest runs the tests of this file at once.
    table_ =
        std::string("bracket_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    conn_ = Connection::connect(test_server_options());
    conn_->execute("DROP TABLE IF EXISTS " + table_);
    conn_->execute("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, v TEXT)");
    conn_->execute("INSERT INTO " + table_ + " VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  }
  void TearDown() override {
    if (table_.empty()) return;
    Connection::connect(test_server_options())->execute("DROP TABLE IF EXISTS " + table_);
  }

  std::vector<std::string> table_rows() {
    return result_texts(conn_->execute_params("SELECT id, v FROM " + table_ + " ORDER BY id", {}));
  }
  std::string error_of(std::span<const RunStatement> run, const RunBracket& bracket) {
    try {
      conn_->execute_run(run, bracket);
    } catch (const Error& e) {
      return e.text();
    }
    return "(no error)";
  }

  std::string table_;
  std::unique_ptr<Connection> conn_;
};

// The run's own results come back, without the bracket's; the block is
// closed afterwards, and a kept statement is prepared once.
TEST_F(PgBracketedRunTest, AnswersTheRunAloneAndClosesItsBlock) {
  const std::string count = "SELECT count(*) FROM " + table_ + " WHERE id >= $1";
  const std::string page = "SELECT v FROM " + table_ + " WHERE id >= $1 ORDER BY id";
  const TextParams from{"2"};
  const RunStatement run[] = {{count, &from, kKept}, {page, &from, kKept}};
  for (int i = 0; i < 2; ++i) {
    const auto r = conn_->execute_run(run, kSnapshot);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(result_texts(*r[0]), std::vector<std::string>{"2"});
    EXPECT_EQ(result_texts(*r[1]), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(conn_->transaction_status(), PQTRANS_IDLE);
  }
  EXPECT_EQ(conn_->statements().size(), 2u);
}

// A failure inside the bracket throws the failing statement's error and
// leaves no block open: nothing of the run stays, and the connection goes
// on, also inside a block of the caller's, whose own rows stay.
TEST_F(PgBracketedRunTest, AFailureLeavesNoBlockOfItsOwn) {
  const std::string update = "UPDATE " + table_ + " SET v = 'changed' WHERE id = $1";
  const std::string divide = "SELECT 1 / $1::int";
  const TextParams one{"1"}, zero{"0"};
  const RunStatement failing[] = {{update, &one, kKept}, {divide, &zero, kKept}};
  const std::string alone = [&]() -> std::string {
    try {
      conn_->execute_params(divide, zero);
    } catch (const Error& e) {
      return e.text();
    }
    return "(no error)";
  }();
  ASSERT_NE(alone, "(no error)");
  const std::vector<std::string> before = table_rows();

  EXPECT_EQ(error_of(failing, kWrite), alone);
  EXPECT_EQ(conn_->transaction_status(), PQTRANS_IDLE);
  EXPECT_EQ(table_rows(), before);

  // A value the driver cannot send is refused before anything is: the
  // caller's block goes on as it was.
  conn_->execute("BEGIN");
  conn_->execute("INSERT INTO " + table_ + " VALUES (4, 'four')");
  const TextParams nul{std::string("a\0b", 3)};
  const RunStatement refused[] = {{update, &one, kKept}, {"SELECT $1::text", &nul, kKept}};
  EXPECT_NE(error_of(refused, kSavepoint).find("NUL"), std::string::npos);
  EXPECT_EQ(conn_->transaction_status(), PQTRANS_INTRANS);
  // A failure inside the savepoint is undone alone.
  EXPECT_EQ(error_of(failing, kSavepoint), alone);
  EXPECT_EQ(conn_->transaction_status(), PQTRANS_INTRANS);
  conn_->execute("COMMIT");
  std::vector<std::string> want = before;
  want.push_back("4|four");
  EXPECT_EQ(table_rows(), want);
}

// A kept statement the server no longer knows, or whose result type
// changed with its table, is prepared again and the bracket sent once more.
TEST_F(PgBracketedRunTest, AStaleKeptStatementRunsAgainOnce) {
  const std::string count = "SELECT count(*) FROM " + table_;
  const std::string all = "SELECT * FROM " + table_ + " ORDER BY id";
  const RunStatement run[] = {{count, nullptr, kKept}, {all, nullptr, kKept}};
  struct Case {
    const char* what;
    std::string change;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"the table changed",
       "ALTER TABLE " + table_ + " ADD COLUMN w INT DEFAULT 9",
       {"1|one|9", "2|two|9", "3|three|9"}},
      {"the statements were deallocated", "DEALLOCATE ALL", {"1|one|9", "2|two|9", "3|three|9"}},
  };
  conn_->execute_run(run, kSnapshot);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    conn_->execute(k.change);
    const auto r = conn_->execute_run(run, kSnapshot);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(result_texts(*r[0]), std::vector<std::string>{"3"});
    EXPECT_EQ(result_texts(*r[1]), k.rows);
    EXPECT_EQ(conn_->transaction_status(), PQTRANS_IDLE);
  }

  // A one-off statement refused with a stale plan's state is no stale plan:
  // the run is not sent again (the sequence, which no rollback puts back,
  // moved once).
  const std::string seq = table_ + "_seq";
  conn_->execute("CREATE SEQUENCE " + seq);
  const std::string next = "SELECT nextval('" + seq + "')";
  const std::string locked = "SELECT count(*) FROM " + table_ + " FOR UPDATE";
  const RunStatement refused[] = {{next}, {locked}};
  const std::string error = error_of(refused, kWrite);
  EXPECT_NE(error.find("FOR UPDATE"), std::string::npos) << error;
  EXPECT_EQ(conn_->query_value("SELECT last_value FROM " + seq), "1");
  EXPECT_EQ(conn_->transaction_status(), PQTRANS_IDLE);
  conn_->execute("DROP SEQUENCE " + seq);
}

// A block the run cannot undo (here its undo names no savepoint) is not
// left for the next user: the connection is closed and says so.
TEST_F(PgBracketedRunTest, ABlockThatCannotBeUndoneClosesTheConnection) {
  const TextParams zero{"0"};
  const RunStatement failing[] = {{"SELECT 1 / $1::int", &zero, kKept}};
  const RunBracket cannot_undo{"BEGIN", "COMMIT", "ROLLBACK TO SAVEPOINT none_such"};
  const std::string error = error_of(failing, cannot_undo);
  EXPECT_NE(error.find("division by zero"), std::string::npos) << error;
  EXPECT_FALSE(conn_->connected());
  EXPECT_FALSE(conn_->ping());
  EXPECT_NE(conn_->transaction_status(), PQTRANS_INERROR);
  EXPECT_THROW(conn_->execute("SELECT 1"), Error);
}

}  // namespace
}  // namespace quorsql::engines::postgres
