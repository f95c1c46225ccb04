// The session's bracket for the statements a PostgreSQL restore sends in
// one pipeline: outside a transaction each statement is a transaction of its
// own, inside the run's one each is undone alone, and inside a transaction
// the script opened itself there is none.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/session.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_pipeline.hpp"
#include "restore_support.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::restore {
namespace {

using connections::Session;

// The second row is the first one again: it fails, and the server skips
// the third.
const std::vector<std::string> kRows = {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)",
                                        "INSERT INTO t VALUES (2)"};
const std::vector<std::string> kLast = {"INSERT INTO t VALUES (2)"};

// Runs `statements` in the bracket, then, after a failure, sends its undo
// while the engine says a transaction is open, as the restore does. Answers
// where the pipeline stopped.
engines::postgres::PipelineEnd run_bracketed(Session& session,
                                             const Session::PipelineBracket& bracket,
                                             const std::vector<std::string>& statements) {
  std::vector<engines::postgres::PipelineStatement> texts;
  for (const std::string& s : statements) texts.push_back({&s});
  engines::postgres::PipelineEnd end = engines::postgres::run_pipeline(
      session.pg(), texts, bracket.open, bracket.keep, 1, [](std::size_t) {});
  if (end.failure) session.record_failure(*end.failure);
  if (end.failure && !session.lost(*end.failure) && session.in_transaction())
    session.execute(bracket.undo);
  return end;
}

TEST(PipelineBracket, PostgresKeepsEachStatementWhatItIsAlone) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch db;
  db.sql("CREATE TABLE t (id int PRIMARY KEY)");
  const auto rows = [&] {
    return fixtures::pg_value(db,
                              "SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM t");
  };

  // Outside a transaction: the rows before the failure stay committed, and
  // the failure's own transaction is ended.
  {
    auto session = Session::open(db.profile(), db.name());
    const auto bracket = session->pipeline_bracket();
    ASSERT_TRUE(bracket);
    const auto end = run_bracketed(*session, *bracket, kRows);
    EXPECT_EQ(end.done, 1u);
    ASSERT_TRUE(end.failure);
    EXPECT_FALSE(session->in_transaction());
    EXPECT_EQ(rows(), "1");
    EXPECT_FALSE(run_bracketed(*session, *bracket, kLast).failure);
    EXPECT_EQ(rows(), "1,2");
  }
  db.sql("DELETE FROM t");

  // Inside the job's transaction: the failed statement is undone alone,
  // the transaction goes on, and nothing is stored before it commits.
  {
    auto session = Session::open(db.profile(), db.name());
    session->transaction([&] {
      session->execute("INSERT INTO t VALUES (10)");
      // Inside a savepoint of the job's own, the bracket's is another.
      session->savepoint([&] {
        const auto bracket = session->pipeline_bracket();
        ASSERT_TRUE(bracket);
        const auto end = run_bracketed(*session, *bracket, kRows);
        EXPECT_EQ(end.done, 1u);
        EXPECT_TRUE(end.failure);
        EXPECT_TRUE(session->in_transaction());
        EXPECT_FALSE(run_bracketed(*session, *bracket, kLast).failure);
      });
      EXPECT_EQ(rows(), "");
    });
    EXPECT_EQ(rows(), "1,2,10");
  }

  // Inside a transaction the script opened itself: no bracket, the
  // statements go one at a time as the script wrote them.
  {
    auto session = Session::open(db.profile(), db.name());
    session->execute("BEGIN");
    EXPECT_FALSE(session->pipeline_bracket());
    session->execute("ROLLBACK");
  }
}

// SQLite's begin takes the write lock at once; inside the job's
// transaction the texts are a savepoint's, which undo a failed statement
// alone.
TEST(PipelineBracket, SqliteAnswersItsOwnTexts) {
  test::SqliteScratch db;
  db.sql("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  auto session = Session::open(db.profile(), "");
  const auto outside = session->pipeline_bracket();
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->open, "BEGIN IMMEDIATE");
  EXPECT_EQ(outside->keep, "COMMIT");
  EXPECT_EQ(outside->undo, "ROLLBACK");
  session->transaction([&] {
    session->execute("INSERT INTO t VALUES (1)");
    const auto inside = session->pipeline_bracket();
    ASSERT_TRUE(inside);
    session->execute(inside->open);
    session->execute("INSERT INTO t VALUES (2)");
    EXPECT_THROW(session->execute("INSERT INTO t VALUES (1)"), Error);
    ASSERT_TRUE(session->in_transaction());
    session->execute(inside->undo);
    session->execute(inside->keep);
  });
  EXPECT_EQ(session->rows("SELECT group_concat(id) FROM t").rows.at(0).at(0), "1");
}

}  // namespace
}  // namespace quorsql::restore
