// A run in one transaction that goes on after failures, when the server
// ends that transaction by itself with the connection alive (a deadlock, a
// full disk): the answer and the events must say what the tables hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "restore/run.hpp"
#include "restore_support.hpp"
#include "support/forced_deadlock.hpp"
#include "support/scratch_db.hpp"
#include "support/small_disk.hpp"
#include "support/testenv.hpp"

namespace quorsql::restore {
namespace {

using fixtures::Events;
using fixtures::request;

using test::SmallDisk;

// What a run answered and sent, and what the tables held after it.
struct Seen {
  std::optional<RestoreResult> result;
  std::optional<std::string> error;
  std::vector<std::string> events;
  std::string held;  // the log table's ids in order
};

struct Case {
  const char* name;
  // The run's answer is an error naming the server's failure; else the
  // count of statements done.
  std::optional<std::string> error_has;
  uint64_t success = 0;
  // Events sent: every statement reached, and the one that failed.
  std::size_t events = 0;
  std::size_t failed_index = 0;
  std::string held;
};

void expect_case(const Case& c, const Seen& s) {
  SCOPED_TRACE(c.name);
  if (c.error_has) {
    ASSERT_TRUE(s.error) << "answered " << s.result->success << " of " << s.result->total;
    EXPECT_NE(s.error->find(*c.error_has), std::string::npos) << *s.error;
    EXPECT_NE(s.error->find("rolled back"), std::string::npos) << *s.error;
  } else {
    ASSERT_TRUE(s.result) << *s.error;
    EXPECT_EQ(s.result->success, c.success);
  }
  ASSERT_EQ(s.events.size(), c.events);
  for (std::size_t k = 0; k < s.events.size(); ++k) {
    const bool ok = s.events[k].find(R"("ok":true)") != std::string::npos;
    EXPECT_EQ(ok, k != c.failed_index) << s.events[k];
    EXPECT_NE(s.events[k].find(R"({"index":)" + std::to_string(k) + ","), std::string::npos)
        << s.events[k];
  }
  EXPECT_EQ(s.held, c.held);
}

Seen run(const RestoreRequest& r, const std::function<std::string()>& held) {
  Events events;
  Seen s;
  try {
    s.result = run_restore(r);
  } catch (const Error& e) {
    s.error = std::string(e.text());
  }
  s.events = events.take();
  s.held = held();
  return s;
}

// Statement 3 waits for the row another session holds, which then asks
// for the job's row: the server ends one of the two transactions.
constexpr const char* kDeadlockScript =
    "UPDATE t SET v = 1 WHERE id = 1;\n"
    "INSERT INTO log VALUES (1);\n"
    "UPDATE t SET v = 1 WHERE id = 2;\n"
    "INSERT INTO log VALUES (2);\n"
    "INSERT INTO log VALUES (3);\n";

TEST(RestoreTransactionEnd, AnswerAndEventsSayWhatTheTablesHold) {
  std::vector<std::function<void()>> engines;

  // MariaDB rolls the whole transaction back: nothing may stay, and
  // nothing may run after it on its own.
  engines.push_back([] {
    QUORSQL_REQUIRE_SERVER(mysql);
    test::MysqlScratch db;
    db.sql("CREATE TABLE t (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
    db.sql("INSERT INTO t VALUES (1, 0), (2, 0)");
    db.sql("CREATE TABLE log (id INT) ENGINE=InnoDB");
    auto r = request(db.profile(), db.name());
    r.sql = kDeadlockScript;
    r.autocommit = true;
    r.continue_on_error = true;
    test::ForcedDeadlock deadlock(records::DbType::mariadb, db.name(),
                                  "UPDATE t SET v = 2 WHERE id = 2",
                                  "UPDATE t SET v = 2 WHERE id = 1");
    Seen s = run(r, [&] {
      return fixtures::mysql_value(db,
                                   "SELECT CONCAT(IFNULL(GROUP_CONCAT(id ORDER BY id), ''), "
                                   "'/', (SELECT v FROM t WHERE id = 1)) FROM log");
    });
    ASSERT_TRUE(deadlock.join());
    ASSERT_FALSE(deadlock.holder_error()) << *deadlock.holder_error();
    expect_case({"mariadb", "1213", 0, 3, 2, "/0"}, s);
  });

  // PostgreSQL undoes the failed statement alone (its savepoint), the
  // transaction goes on and commits the rest.
  engines.push_back([] {
    QUORSQL_REQUIRE_SERVER(postgres);
    test::PgScratch db;
    db.sql("CREATE TABLE t (id INT PRIMARY KEY, v INT)");
    db.sql("INSERT INTO t VALUES (1, 0), (2, 0)");
    db.sql("CREATE TABLE log (id INT)");
    auto r = request(db.profile(), db.name());
    r.sql = kDeadlockScript;
    r.autocommit = true;
    r.continue_on_error = true;
    test::ForcedDeadlock deadlock(records::DbType::postgres, db.name(),
                                  "UPDATE t SET v = 2 WHERE id = 2",
                                  "UPDATE t SET v = 2 WHERE id = 1");
    Seen s = run(r, [&] {
      return fixtures::pg_value(db,
                                "SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') "
                                "|| '/' || (SELECT v FROM t WHERE id = 1) FROM log");
    });
    ASSERT_TRUE(deadlock.join());
    ASSERT_FALSE(deadlock.holder_error()) << *deadlock.holder_error();
    expect_case({"postgres", std::nullopt, 4, 5, 2, "1,2,3/1"}, s);
  });

  // SQLite rolls the transaction back when the disk is full.
  engines.push_back([] {
    SmallDisk disk("1m");
    if (!disk.mounted()) {
      if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the tests run as root)";
      GTEST_SKIP() << "cannot mount a tmpfs";
    }
    const std::string path = (disk.path() / "full.db").string();
    engines::sqlite::Database::open(path, engines::sqlite::OpenMode::read_write_create)
        ->execute("CREATE TABLE log (id INT); CREATE TABLE big (b BLOB)");
    records::Connection profile;
    profile.id = test::unique_name("profile-");
    profile.db_type = records::DbType::sqlite;
    profile.host = path;
    auto r = request(profile, "");
    r.sql =
        "INSERT INTO log VALUES (1);\n"
        "INSERT INTO log VALUES (2);\n"
        "INSERT INTO big VALUES (randomblob(4000000));\n"
        "INSERT INTO log VALUES (3);\n"
        "INSERT INTO log VALUES (4);\n";
    r.autocommit = true;
    r.continue_on_error = true;
    Seen s = run(r, [&] {
      auto db = engines::sqlite::Database::open(path, engines::sqlite::OpenMode::read_write);
      return db->query_value("SELECT coalesce(group_concat(id, ','), '') FROM log").value_or("");
    });
    expect_case({"sqlite", "full", 0, 3, 2, ""}, s);
  });

  for (const auto& engine : engines) engine();
}

}  // namespace
}  // namespace quorsql::restore