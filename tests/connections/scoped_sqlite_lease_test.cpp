/*
 * Checks, on a temporary SQLite file, that a lease opens a pool for one connection record and
 * closes that pool when its scope ends, whether normally or through an exception. The first test
 * keeps a shared pointer to the pool, so it can still ask about the pool after the lease is gone.
 * Leasing does not create a database: a path with no file behind it is an error.
 */
#include "connections/scoped_sqlite_lease.hpp"

#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/testenv.hpp"

namespace quorsql::connections {
namespace {

// The file and its table are made here through a creating open, because the lease itself refuses a
// missing file.
records::Connection sqlite_file(const testenv::TempDir& dir) {
  records::Connection conn;
  conn.db_type = records::DbType::sqlite;
  conn.host = (dir / "lease.db").string();
  engines::sqlite::Database::open(conn.host, engines::sqlite::OpenMode::read_write_create)
      ->execute("CREATE TABLE t(n INTEGER)");
  return conn;
}

TEST(ScopedSqliteLease, ClosesItsPoolAtTheEndAndAfterAnError) {
  testenv::TempDir dir;
  const records::Connection conn = sqlite_file(dir);
  std::shared_ptr<SqlitePool> pool;
  {
    ScopedSqliteLease db(conn);
    pool = db.pool();
    db->execute("INSERT INTO t VALUES (1)");
    EXPECT_FALSE(pool->is_closed());
  }
  EXPECT_TRUE(pool->is_closed());

  try {
    ScopedSqliteLease db(conn);
    pool = db.pool();
    db->execute("INSERT INTO missing VALUES (1)");
    ADD_FAILURE() << "the insert into a missing table succeeded";
  } catch (const Error&) {
  }
  EXPECT_TRUE(pool->is_closed());

  // A transaction left open ends with the lease: the next writer gets the lock.
  {
    ScopedSqliteLease db(conn);
    db->execute("BEGIN IMMEDIATE; INSERT INTO t VALUES (2)");
  }
  ScopedSqliteLease next(conn);
  next->execute("BEGIN IMMEDIATE");
  // The count is 1, from the first block: row 2 went away with its unfinished transaction.
  EXPECT_EQ(next->query_value("SELECT count(*) FROM t"), "1");
  next->execute("COMMIT");
}

TEST(ScopedSqliteLease, AMissingFileThrowsTheDriverText) {
  testenv::TempDir dir;
  records::Connection conn;
  conn.db_type = records::DbType::sqlite;
  conn.host = (dir / "none.db").string();
  try {
    ScopedSqliteLease db(conn);
    ADD_FAILURE() << "a missing file opened";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string_view(e.text()).starts_with("error returned from database: (code: 14) "))
        << e.text();
  }
}

}  // namespace
}  // namespace quorsql::connections
