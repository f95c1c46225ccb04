// A deletion of several rows, one transaction, that the server ends itself,
// its connection still alive: a deadlock a second user forces on MariaDB
// and PostgreSQL, a full disk under an SQLite file (its journal cannot be
// written). The answer carries the server's error and says that nothing was
// deleted, and the table holds exactly the rows it held before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "connections/connection_lost.hpp"
#include "core/error.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "grid/grid_ops.hpp"
#include "support/forced_deadlock.hpp"
#include "support/killed_backend.hpp"
#include "support/scratch_db.hpp"
#include "support/small_disk.hpp"
#include "support/testenv.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;

using test::SmallDisk;

// Every row of `t` as "id|v", in key order, read on a connection of the
// test's own.
std::vector<std::string> table_rows(const records::Connection& conn, const std::string& database) {
  const auto session = open_grid_session(conn, database);
  const Place s = place_of(*session, database);
  std::vector<std::string> out;
  for (const auto& r :
       rows_kept(s.session, "SELECT id, v FROM " + table_name(s, "t") + " ORDER BY id", {}).rows)
    out.push_back(r[0].value_or("<null>") + "|" + (r[1] ? r[1]->substr(0, 20) : "<null>"));
  return out;
}

// Fills what is left of the disk under `dir`.
void fill_disk(const std::filesystem::path& dir) {
  std::ofstream filler(dir / "filler", std::ios::binary);
  const std::string block(64 * 1024, '\0');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
  // What the last block could not write may still fit in small pieces.
  filler.clear();
  for (int i = 0; i < 4096 && filler.put('\0').flush(); ++i) {
  }
}

struct Case {
  const char* name;
  DbType engine;
  const char* server_text;  // a part of the server's own error
  bool tunnel = false;      // the MariaDB scratch reached through the HTTP tunnel
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DeleteRowsEndedByTheServer : public ::testing::TestWithParam<Case> {};

TEST_P(DeleteRowsEndedByTheServer, KeepEveryRowAndSaySo) {
  const Case& c = GetParam();
  std::unique_ptr<test::MysqlScratch> my;
  std::unique_ptr<test::PgScratch> pg;
  std::unique_ptr<SmallDisk> disk;
  records::Connection conn;
  std::string database;
  std::unique_ptr<test::ForcedDeadlock> deadlock;

  if (c.engine == DbType::sqlite) {
    disk = std::make_unique<SmallDisk>("1m");
    if (!disk->mounted()) {
      if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the tests run as root)";
      GTEST_SKIP() << "cannot mount a tmpfs";
    }
    const std::string path = (disk->path() / "grid.db").string();
    engines::sqlite::Database::open(path, engines::sqlite::OpenMode::read_write_create)
        ->execute(
            "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
            "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    conn.id = test::unique_name("profile-");
    conn.db_type = DbType::sqlite;
    conn.host = path;
    database = "ignored";
    fill_disk(disk->path());
  } else {
    const bool is_pg = c.engine == DbType::postgres;
    if (is_pg) {
      QUORSQL_REQUIRE_SERVER(postgres);
      pg = std::make_unique<test::PgScratch>();
      pg->sql("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
      pg->sql("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
      conn = pg->profile();
      database = pg->name();
    } else {
      QUORSQL_REQUIRE_SERVER(mysql);
      if (c.tunnel) QUORSQL_REQUIRE_SERVER(tunnel);
      my = std::make_unique<test::MysqlScratch>();
      my->sql("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(100)) ENGINE=InnoDB");
      my->sql("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
      conn = c.tunnel ? my->tunnel_profile() : my->profile();
      database = my->name();
    }
    // The second user holds row 2, which the deletion reaches after it
    // took row 1, and then asks for row 1.
    deadlock = std::make_unique<test::ForcedDeadlock>(c.engine, database,
                                                      "UPDATE t SET v = 'held' WHERE id = 2",
                                                      "UPDATE t SET v = 'held' WHERE id = 1");
  }
  const std::vector<std::string> before = table_rows(conn, database);
  ASSERT_EQ(before, (std::vector<std::string>{"1|a", "2|b", "3|c"}));

  std::optional<Error> failure;
  try {
    delete_rows(conn, database, "t", {"id"}, {{"1"}, {"2"}, {"3"}});
  } catch (const Error& e) {
    failure = e;
  }
  if (deadlock) {
    EXPECT_TRUE(deadlock->join()) << "the deadlock was not forced";
    EXPECT_EQ(deadlock->holder_error(), std::nullopt) << "the holder, not the deletion, was ended";
  }
  EXPECT_TRUE(failure.has_value()) << "the deletion went through";
  if (failure) {
    const std::string text = failure->text();
    EXPECT_NE(text.find(c.server_text), std::string::npos) << text;
    EXPECT_NE(text.find("Nothing was deleted."), std::string::npos) << text;
    switch (c.engine) {
      case DbType::postgres:
        EXPECT_TRUE(is_postgres_state(*failure, "40P01")) << text;
        break;
      case DbType::sqlite:
        EXPECT_EQ(failure->kind(), ErrorKind::sqlite) << text;
        EXPECT_EQ(failure->code() & 0xff, 13) << text;  // SQLITE_FULL
        break;
      default:
        EXPECT_TRUE(is_mysql_error(*failure, 1213)) << text;
        break;
    }
  }
  EXPECT_EQ(table_rows(conn, database), before);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, DeleteRowsEndedByTheServer,
    ::testing::Values(Case{"MariaDB", DbType::mariadb, "Deadlock found"},
                      Case{"PostgreSQL", DbType::postgres, "deadlock detected"},
                      Case{"SQLite", DbType::sqlite, "database or disk is full"},
                      Case{"Tunnel", DbType::mariadb, "Deadlock found", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A deletion whose connection is ended (KILL CONNECTION) inside its
// statement, before any COMMIT was sent: the server rolled it back with the
// connection, so the answer says nothing was deleted, not that it cannot
// be known.
TEST(DeleteRowsCutOnMariadb, BeforeItsCommitNothingWasDeleted) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch my;
  my.sql("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(100)) ENGINE=InnoDB");
  my.sql("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  // The server shows the trigger's statement as the one the deletion runs.
  const std::string sleep = "SET @s = SLEEP(30)";
  my.sql("CREATE TRIGGER slow BEFORE DELETE ON t FOR EACH ROW " + sleep);
  const std::vector<std::string> before = table_rows(my.profile(), my.name());
  std::optional<Error> failure;
  {
    test::KilledMysqlSession killer(my.name(), sleep);
    try {
      delete_rows(my.profile(), my.name(), "t", {"id"}, {{"1"}, {"2"}, {"3"}});
    } catch (const Error& e) {
      failure = e;
    }
    EXPECT_TRUE(killer.join()) << killer.error();
  }
  EXPECT_TRUE(failure.has_value()) << "the deletion went through";
  if (failure) {
    const std::string text = failure->text();
    EXPECT_TRUE(connections::mysql_connection_lost(*failure)) << text;
    EXPECT_NE(text.find("Nothing was deleted."), std::string::npos) << text;
  }
  EXPECT_EQ(table_rows(my.profile(), my.name()), before);
}

}  // namespace
}  // namespace quorsql::grid
