// The row import whose transaction the engine ends by itself while the
// connection stays: a deadlock forced by a second user on MariaDB and
// PostgreSQL, a full disk under an SQLite file. The answer must say what
// the engine did, in its own words, and match the table afterwards: what it
// says is stored is exactly what the table holds, and no row is stored
// outside the transaction the import asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/sources.hpp"
#include "core/error.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "import/row_import.hpp"
#include "support/forced_deadlock.hpp"
#include "support/small_disk.hpp"
#include "support/testenv.hpp"

namespace quorsql::fault {
namespace {

namespace fs = std::filesystem;
using import::import_rows_run;
using import::ImportRowsRequest;

constexpr int kLockedId = 1000;  // the row the second user holds

// Varied text of about 1.5 KB, so that the rows outgrow SQLite's page cache
// and a small disk.
std::string value_of(int id) {
  std::string v;
  while (v.size() < 1500) v += std::to_string(id * 2654435761u + v.size() * 40503u);
  return v;
}

core::TextTable rows_from(int first, int count) {
  core::TextTable t;
  for (int id = first; id < first + count; ++id) {
    t.start_row();
    t.add_cell(std::to_string(id));
    t.add_cell(value_of(id));
  }
  return t;
}

using test::SmallDisk;

// The table's ids, read back on a connection of the test's own.
using Reader = std::function<std::vector<int>()>;

struct EndedCase {
  const char* name;
  DbType engine;
  // 2,000 rows outgrow SQLite's page cache, so the disk fills while they
  // are written; 1,000 fit in it, so it fills at the COMMIT.
  int rows;
  // A row whose NULL the column refuses, so that its group of rows fails
  // and its rows are written one by one: the second user's lock then meets
  // a single-row write. 0: none.
  int bad_id;
  // What the engine does with its transaction: ends it whole (the import
  // ends with nothing stored), or only the failed step (the import goes on).
  bool ends_whole;
  const char* cause;  // in the answer: the engine's own error
};

class ImportRolledBack : public FaultCases<EndedCase> {};

TEST_P(ImportRolledBack, TheAnswerMatchesTheTable) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const EndedCase& c = GetParam();

  ImportRowsRequest r;
  r.table = "t";
  r.columns = {"id", "v"};
  r.on_duplicate = "insert";
  r.rows = rows_from(1, c.rows);
  if (c.bad_id) {
    core::TextTable rows;
    for (int id = 1; id <= c.rows; ++id) {
      rows.start_row();
      rows.add_cell(std::to_string(id));
      if (id == c.bad_id)
        rows.add_null();
      else
        rows.add_cell(value_of(id));
    }
    r.rows = std::move(rows);
  }

  std::optional<FaultDb> server;
  std::optional<SmallDisk> disk;
  Reader ids;
  std::optional<test::ForcedDeadlock> deadlock;
  if (c.engine == DbType::sqlite) {
    disk.emplace("1m");
    if (!disk->mounted()) {
      if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the fault suite runs as root)";
      GTEST_SKIP() << "cannot mount a tmpfs";
    }
    const std::string file = (disk->path() / "full.db").string();
    engines::sqlite::Database::open(file, engines::sqlite::OpenMode::read_write_create)
        ->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    r.conn.id = "fault-full-disk";
    r.conn.db_type = DbType::sqlite;
    r.conn.host = file;
    ids = [file] {
      auto db = engines::sqlite::Database::open(file, engines::sqlite::OpenMode::read_write);
      auto st = db->prepare("SELECT id FROM t ORDER BY id");
      std::vector<int> out;
      while (st.step()) out.push_back(std::stoi(std::string(st.text(0))));
      return out;
    };
  } else {
    server.emplace(c.engine);
    server->admin_sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    r.conn = server->profile();
    r.database = server->name();
    ids = [&db = *server] {
      const auto rows =
          db.pg()
              ? catalog::pg_rows(db.profile(), db.name(), "SELECT id FROM t ORDER BY id").rows
              : catalog::mysql_rows(db.profile(), db.name(), "SELECT id FROM t ORDER BY id").rows;
      std::vector<int> out;
      for (const auto& row : rows) out.push_back(std::stoi(catalog::text_at(row, 0)));
      return out;
    };
    // The second user holds a row in the middle, then wants one the import
    // wrote before it.
    deadlock.emplace(c.engine, server->name(),
                     "INSERT INTO t (id, v) VALUES (" + std::to_string(kLockedId) + ", 'holder')",
                     "INSERT INTO t (id, v) VALUES (5, 'holder')");
  }

  std::optional<records::ImportRowsResult> result;
  std::string answer;
  try {
    result = import_rows_run(r);
  } catch (const Error& e) {
    answer = e.text();
  }
  if (deadlock) {
    ASSERT_TRUE(deadlock->join()) << "the import never waited for the held row: " << answer;
  }
  const std::vector<int> stored = ids();
  if (c.ends_whole) {
    ASSERT_FALSE(result) << "the import went on past its end: inserted " << result->inserted;
    EXPECT_NE(answer.find(c.cause), std::string::npos) << answer;
    EXPECT_EQ(answer.find("connection to the server was lost"), std::string::npos) << answer;
    EXPECT_TRUE(std::regex_search(answer, std::regex("no row was stored", std::regex::icase)))
        << answer;
    EXPECT_EQ(stored.size(), 0u) << answer;
  } else {
    // The failed step's rows are named with the engine's text, or were
    // written again once the other user let go; the rest are stored.
    ASSERT_TRUE(result) << answer;
    std::set<int> failed;
    const std::regex red(R"(Red (\d+): ([\s\S]*))");
    for (const auto& e : result->errors) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(e, m, red)) << e;
      const int id = std::stoi(m[1]);
      if (id != c.bad_id) {
        EXPECT_NE(m[2].str().find(c.cause), std::string::npos) << e;
      }
      failed.insert(id);
    }
    if (c.bad_id) {
      EXPECT_TRUE(failed.count(c.bad_id)) << "the bad row was stored";
    }
    std::vector<int> expected;
    for (int id = 1; id <= c.rows; ++id)
      if (!failed.count(id)) expected.push_back(id);
    EXPECT_EQ(result->inserted, stored.size());
    EXPECT_EQ(stored, expected);
  }
  if (server) {
    // MariaDB refreshes its list of transactions at most every 100 ms: the
    // one read while the import waited may still be what it shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(server->open_transactions(), 0u);
    // The same profile takes the next import at once.
    ImportRowsRequest next = r;
    next.rows = rows_from(100001, 10);
    const records::ImportRowsResult again = import_rows_run(next);
    EXPECT_EQ(again.inserted, 10u);
    EXPECT_TRUE(again.errors.empty());
  }
}

// The server goes away in the middle of the COMMIT (a deferred trigger ends
// the session): whether it committed cannot be known from here, and the
// answer says so instead of "no row was stored".
TEST(ImportCommitUnanswered, SaysTheRowsMayOrMayNotBeStored) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  FaultDb server(DbType::postgres);
  server.admin_sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  server.admin_sql(
      "CREATE FUNCTION end_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
      "pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); RETURN NULL; END $$");
  server.admin_sql(
      "CREATE CONSTRAINT TRIGGER end_at_commit AFTER INSERT ON t DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION end_session()");
  ImportRowsRequest r;
  r.conn = server.profile();
  r.database = server.name();
  r.table = "t";
  r.columns = {"id", "v"};
  r.on_duplicate = "insert";
  r.rows = rows_from(1, 100);
  std::string answer;
  try {
    import_rows_run(r);
  } catch (const Error& e) {
    answer = e.text();
  }
  EXPECT_NE(answer.find("may or may not be stored"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("no row was stored"), std::string::npos) << answer;
  // Here the server ended before it committed: what it holds is one of the
  // two outcomes the answer allows.
  const auto rows =
      catalog::pg_rows(server.profile(), server.name(), "SELECT count(*) FROM t").rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(catalog::text_at(rows[0], 0), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ImportRolledBack,
    ::testing::Values(
        EndedCase{"mariadb_deadlock", DbType::mariadb, 2000, 0, true, "1213"},
        EndedCase{"mariadb_deadlock_row_by_row", DbType::mariadb, 2000, 10, true, "1213"},
        EndedCase{"postgres_deadlock", DbType::postgres, 2000, 0, false, "deadlock detected"},
        EndedCase{"postgres_deadlock_row_by_row", DbType::postgres, 2000, 10, false,
                  "deadlock detected"},
        EndedCase{"sqlite_disk_full", DbType::sqlite, 2000, 0, true, "database or disk is full"},
        EndedCase{"sqlite_disk_full_at_commit", DbType::sqlite, 1000, 0, true,
                  "database or disk is full"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorsql::fault
