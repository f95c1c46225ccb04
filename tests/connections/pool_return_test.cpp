// What a pool keeps of a connection given back, on the real servers: only
// one its engine says is idle. A connection cut mid statement, or left in an
// open or a failed transaction, by a job's session or a bare lease, is
// closed; the next lease works and holds no transaction, as the server says.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connections/pool_registry.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::connections {
namespace {

using test::unique_name;

// Runs `sleep` on a thread of its own and, once `sleeping()` shows the
// server running it, cuts its connection with `cut`. Answers the error the
// sleep threw ("" when it returned).
std::string cut_while_sleeping(const std::function<void()>& sleep,
                               const std::function<bool()>& sleeping,
                               const std::function<void()>& cut) {
  std::string error;
  std::thread t([&] {
    try {
      sleep();
    } catch (const Error& e) {
      error = e.text();
    }
  });
  for (int i = 0; i < 500 && !sleeping(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cut();
  t.join();
  return error;
}

// How the holder of the pool's one connection leaves it.
enum class Leave { cut, open_transaction, failed_transaction, busy };

struct Case {
  const char* name;
  bool job_session;  // through connections::Session, else a bare lease
  Leave leave;
};

constexpr Case kCases[] = {
    {"a job session cut mid statement", true, Leave::cut},
    {"a job session in an open transaction", true, Leave::open_transaction},
    {"a job session in a failed transaction", true, Leave::failed_transaction},
    {"a lease cut mid statement", false, Leave::cut},
    {"a lease in an open transaction", false, Leave::open_transaction},
    {"a lease in a failed transaction", false, Leave::failed_transaction},
};

// A statement sent whose result nobody read: libpq says busy, not idle.
constexpr Case kBusy = {"a lease given back mid statement", false, Leave::busy};

TEST(PoolReturn, PostgresKeepsOnlyAnIdleConnection) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto admin = engines::postgres::Connection::connect(test::pg_server_options());
  const std::string db = testenv::postgres_server().database;
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  cases.push_back(kBusy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const records::Connection profile = test::pg_profile(unique_name("pg-return-"));
    auto pool = get_pg_pool(profile, db);
    ASSERT_EQ(pool->size(), 1u);
    {
      std::unique_ptr<Session> session;
      std::optional<PgPool::Lease> lease;
      if (c.job_session)
        session = Session::open(profile, db);
      else
        lease.emplace(pool->acquire());
      engines::postgres::Connection& pg = c.job_session ? session->pg() : **lease;
      auto run = [&](const std::string& sql) {
        if (c.job_session)
          session->execute(sql);
        else
          pg.execute(sql);
      };
      const std::string pid = std::to_string(pg.backend_pid());
      switch (c.leave) {
        case Leave::cut: {
          const std::string error = cut_while_sleeping(
              [&] { run("SELECT pg_sleep(20)"); },
              [&] {
                return admin->query_value("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                          pid + " AND query LIKE '%pg_sleep%'") == "1";
              },
              [&] { admin->execute("SELECT pg_terminate_backend(" + pid + ")"); });
          EXPECT_NE(error, "");
          break;
        }
        case Leave::open_transaction:
          if (c.job_session)
            session->start_read_snapshot();
          else
            run("BEGIN");
          run("SELECT 1");
          break;
        case Leave::failed_transaction:
          if (c.job_session)
            session->start_read_snapshot();
          else
            run("BEGIN");
          EXPECT_THROW(run("SELECT 1 / 0"), Error);
          break;
        case Leave::busy:
          ASSERT_EQ(PQsendQuery(pg.raw(), "SELECT pg_sleep(0.2)"), 1);
          EXPECT_EQ(pg.transaction_status(), PQTRANS_ACTIVE);
          break;
      }
    }
    // Nothing of it is kept for the next borrower.
    EXPECT_EQ(pool->size(), 0u);
    EXPECT_EQ(pool->idle_count(), 0u);
    {
      auto next = pool->acquire();
      EXPECT_FALSE(next->in_transaction());
      // now() is the transaction's start: only outside a block is it this
      // statement's.
      std::optional<std::string> fresh;
      EXPECT_NO_THROW(fresh = next->query_value("SELECT now() = statement_timestamp()"));
      EXPECT_EQ(fresh, "t");
    }
    close_pools(profile, db);
  }
}

TEST(PoolReturn, MysqlKeepsOnlyAnIdleConnection) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto admin = engines::mysql::Connection::connect(test::mysql_server_options());
  const std::string db = testenv::mysql_server().database;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const records::Connection profile = test::mysql_profile(unique_name("my-return-"));
    auto pool = get_mysql_pool(profile, db);
    ASSERT_EQ(pool->size(), 1u);
    {
      std::unique_ptr<Session> session;
      std::optional<MysqlPool::Lease> lease;
      std::string id;
      if (c.job_session) {
        session = Session::open(profile, db);
        id = *session->rows("SELECT CONNECTION_ID()").rows.at(0).at(0);
      } else {
        lease.emplace(pool->acquire());
        id = std::to_string((*lease)->thread_id());
      }
      auto run = [&](const std::string& sql) {
        if (c.job_session)
          session->execute(sql);
        else
          (*lease)->execute(sql);
      };
      switch (c.leave) {
        case Leave::cut: {
          const std::string error = cut_while_sleeping(
              [&] { run("SELECT SLEEP(20)"); },
              [&] {
                return admin->query_value(
                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
                           " AND INFO LIKE 'SELECT SLEEP%'") == "1";
              },
              [&] { admin->execute("KILL CONNECTION " + id); });
          EXPECT_NE(error, "");
          break;
        }
        case Leave::open_transaction:
          run("START TRANSACTION");
          run("SELECT 1");
          break;
        case Leave::failed_transaction:
          // A server error carries no status: the transaction outlives it.
          run("START TRANSACTION");
          EXPECT_THROW(run("SELECT * FROM no_such_table_here"), Error);
          break;
        case Leave::busy:
          GTEST_FAIL() << "every call of the MySQL connection reads its reply";
      }
    }
    EXPECT_EQ(pool->size(), 0u);
    EXPECT_EQ(pool->idle_count(), 0u);
    {
      auto next = pool->acquire();
      EXPECT_FALSE(next->in_transaction());
      EXPECT_EQ(next->query_value("SELECT @@in_transaction"), "0");
    }
    close_pools(profile, db);
  }
}

// A failed statement outside a transaction leaves the connection idle: it
// stays in the pool, so a typing error costs no new login.
TEST(PoolReturn, AFailedStatementOutsideATransactionKeepsTheConnection) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  {
    const records::Connection profile = test::mysql_profile(unique_name("my-kept-"));
    auto pool = get_mysql_pool(profile, testenv::mysql_server().database);
    unsigned long id = 0;
    {
      auto lease = pool->acquire();
      id = lease->thread_id();
      EXPECT_THROW(lease->execute("SELECT * FROM no_such_table_here"), Error);
    }
    EXPECT_EQ(pool->idle_count(), 1u);
    EXPECT_EQ(pool->acquire()->thread_id(), id);
    close_pools(profile, testenv::mysql_server().database);
  }
  {
    const records::Connection profile = test::pg_profile(unique_name("pg-kept-"));
    auto pool = get_pg_pool(profile, testenv::postgres_server().database);
    int pid = 0;
    {
      auto lease = pool->acquire();
      pid = lease->backend_pid();
      EXPECT_THROW(lease->execute("SELECT 1 / 0"), Error);
    }
    EXPECT_EQ(pool->idle_count(), 1u);
    EXPECT_EQ(pool->acquire()->backend_pid(), pid);
    close_pools(profile, testenv::postgres_server().database);
  }
}

TEST(PoolReturn, SqliteKeepsNoOpenTransaction) {
  testenv::TempDir dir;
  records::Connection profile;
  profile.id = unique_name("sqlite-return-");
  profile.db_type = records::DbType::sqlite;
  profile.host = (dir.path() / "return.db").string();
  engines::sqlite::Database::open(profile.host, engines::sqlite::OpenMode::read_write_create);
  auto pool = get_sqlite_pool(profile);
  ASSERT_EQ(pool->size(), 1u);
  {
    auto lease = pool->acquire();
    lease->execute("BEGIN");
    lease->execute("CREATE TABLE t (x INT)");
  }
  EXPECT_EQ(pool->size(), 0u);
  auto next = pool->acquire();
  EXPECT_FALSE(next->in_transaction());
  // The table of the transaction nobody committed is not there.
  EXPECT_EQ(next->query_value("SELECT count(*) FROM sqlite_master WHERE name = 't'"), "0");
  pool->close(false);
}

}  // namespace
}  // namespace quorsql::connections
