// A PostgreSQL run in one transaction whose backend another session ends
// (pg_terminate_backend) as it runs: the answer says the connection was
// lost and what that leaves of the run, and the table shows it: cut before
// the COMMIT the server rolled everything back; cut inside the COMMIT it
// cannot be known from here, and the answer says so instead of "rolled
// back" or "stored". The same on MariaDB, its session ended with KILL
// CONNECTION.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "restore/run.hpp"
#include "restore_support.hpp"
#include "support/killed_backend.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::restore {
namespace {

using fixtures::Events;
using fixtures::request;

// The run's error; a run that answered fails the test.
std::optional<std::string> failure_of(const RestoreRequest& r) {
  try {
    const RestoreResult res = run_restore(r);
    ADD_FAILURE() << "the run answered " << res.success << " of " << res.total;
  } catch (const Error& e) {
    return std::string(e.text());
  }
  return std::nullopt;
}

TEST(RestoreLostConnection, OneTransactionCutSaysWhatItLeft) {
  QUORSQL_REQUIRE_SERVER(postgres);
  struct Case {
    const char* name;
    // Sleeps in `t`'s triggers: on inserting 3 (a row trigger), or at
    // the COMMIT (a deferred one); none for neither.
    const char* trigger;
    std::string sql;
    std::vector<std::string> says;  // parts of the run's error
  };
  const char* const kLostAt3 = "The connection to the server was lost at statement 3 of 4";
  const char* const kRolledBack =
      "The run was one transaction, which the server rolled back with the connection";
  const Case cases[] = {
      {"inside a statement run alone",
       nullptr,
       "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); SELECT pg_sleep(30); "
       "INSERT INTO t VALUES (4);",
       {kLostAt3, kRolledBack}},
      {"inside statements sent together",
       "BEFORE INSERT ON t FOR EACH ROW WHEN (NEW.x = 3)",
       "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3); "
       "INSERT INTO t VALUES (4);",
       {kLostAt3, kRolledBack}},
      // The cut statement carries its value as a bytea parameter.
      {"inside statements sent together, one of a large bytea value",
       "BEFORE INSERT ON t FOR EACH ROW WHEN (NEW.x = 3)",
       "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3, '\\x" +
           std::string(std::size_t{600} << 11, 'a') + "'::bytea); INSERT INTO t VALUES (4);",
       {kLostAt3, kRolledBack}},
      {"inside the COMMIT",
       "AFTER INSERT ON t DEFERRABLE INITIALLY DEFERRED FOR EACH ROW",
       "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3); "
       "INSERT INTO t VALUES (4);",
       {"The connection to the server was lost at the end of the run's one transaction",
        "after its COMMIT was sent and before the answer came",
        "Whether the 4 statements that ran (of 4) were committed cannot be known"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PgScratch db;
    db.sql("CREATE TABLE t (x int, v bytea)");
    if (c.trigger) {
      for (const auto& sql : test::slow_trigger_sql(c.trigger)) db.sql(sql);
    }
    auto r = request(db.profile(), db.name());
    r.sql = c.sql;
    r.autocommit = true;
    std::optional<std::string> error;
    {
      Events events;
      test::KilledBackend killer(db.name(), "PgSleep");
      error = failure_of(r);
      EXPECT_TRUE(killer.join()) << killer.error();
    }
    ASSERT_TRUE(error.has_value());
    for (const std::string& part : c.says)
      EXPECT_NE(error->find(part), std::string::npos) << *error;
    // Cut before its COMMIT ended, the transaction kept nothing.
    EXPECT_EQ(fixtures::pg_value(db, "SELECT count(*) FROM t"), "0");
  }
}

TEST(RestoreLostConnection, MariadbOneTransactionCutSaysWhatItLeft) {
  QUORSQL_REQUIRE_SERVER_OF_ITS_OWN();
  QUORSQL_REQUIRE_SERVER(mysql);
  struct Case {
    const char* name;
    const char* script;
    const char* cut;                // the statement the killer ends
    bool hold_commits;              // the script ends in a statement after which COMMITs wait
    std::vector<std::string> says;  // parts of the run's error
  };
  const Case cases[] = {
      {"inside a statement",
       "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); SELECT SLEEP(30); "
       "INSERT INTO t VALUES (4);",
       "SELECT SLEEP(30)",
       false,
       {"The connection to the server was lost at statement 3 of 4",
        "The run was one transaction, which the server rolled back with the connection"}},
      {"inside the COMMIT",
       "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3);",
       "COMMIT",
       true,
       {"The connection to the server was lost at the end of the run's one transaction",
        "after its COMMIT was sent and before the answer came",
        "Whether the 4 statements that ran (of 4) were committed cannot be known"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MysqlScratch db;
    db.sql("CREATE TABLE t (x INT) ENGINE=InnoDB");
    auto r = request(db.profile(), db.name());
    r.sql = c.script;
    r.autocommit = true;
    std::optional<std::string> error;
    {
      // The last statement waits until the read lock is taken, after the
      // rows went and before the COMMIT.
      std::optional<test::MysqlCommitsHeldAfter> held;
      if (c.hold_commits) {
        held.emplace();
        r.sql = std::string(c.script) + " " + held->statement() + ";";
      }
      test::KilledMysqlSession killer(db.name(), c.cut);
      error = failure_of(r);
      EXPECT_TRUE(killer.join()) << killer.error();
      if (held) {
        EXPECT_TRUE(held->join()) << held->error();
      }
    }
    ASSERT_TRUE(error.has_value());
    for (const std::string& part : c.says)
      EXPECT_NE(error->find(part), std::string::npos) << *error;
    // Cut before its COMMIT ended, the transaction kept nothing.
    EXPECT_EQ(fixtures::mysql_value(db, "SELECT COUNT(*) FROM t"), "0");
  }
}

}  // namespace
}  // namespace quorsql::restore
