// A large copy of a table into another database: it reads the source as
// it stood when the copy began, without holding its rows against another
// session's UPDATE, and answers how many rows it copied.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/sources.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "schema/copies.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::schema {
namespace {

using namespace std::chrono_literals;
using test::MysqlScratch;

std::string count(const MysqlScratch& db, const std::string& sql) {
  return catalog::mysql_rows(db.profile(), db.name(), sql).rows.at(0).at(0).value_or("NULL");
}

TEST(CopyTableSnapshot, AnUpdateOfTheSourceNeverWaitsForTheCopyAndTheCountIsAnswered) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  MysqlScratch dst;
  src.sql("CREATE TABLE big (id INT PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB");
  src.sql("INSERT INTO big SELECT seq, 0 FROM seq_1_to_1000000");
  auto copying = std::async(std::launch::async, [&] {
    return copy_table(src.profile(), src.name(), "big", dst.name(), "big");
  });
  // Once the copy has stored a row, its read of the source has its snapshot;
  // another session then updates source rows. A copy that locked the rows
  // it reads would keep that update waiting past a second. The statement
  // showing in PROCESSLIST is too early: InnoDB takes the snapshot at the
  // first row read.
  auto connect_to = [](const std::string& database) {
    auto o = test::mysql_server_options();
    o.database = database;
    return engines::mysql::Connection::connect(o);
  };
  auto other = connect_to(src.name());
  auto watcher = connect_to(dst.name());
  watcher->execute("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  const auto until = std::chrono::steady_clock::now() + 30s;
  bool running = false;
  while (!running && std::chrono::steady_clock::now() < until) {
    try {
      running = watcher->query_value("SELECT EXISTS (SELECT 1 FROM big)") ==
                std::optional<std::string>("1");
    } catch (const Error&) {
      // The copy has not made its table yet.
    }
    if (!running) std::this_thread::sleep_for(2ms);
  }
  if (!running) {
    try {
      copying.get();
    } catch (const std::exception& e) {
      FAIL() << "the copy failed: " << e.what();
    }
  }
  ASSERT_TRUE(running) << "the copy never stored a row";
  other->execute("SET SESSION innodb_lock_wait_timeout = 1");
  // A row the copy has read already, and one it has yet to read.
  std::string update_error;
  for (const char* id : {"1", "999999"}) {
    try {
      other->execute(std::string("UPDATE big SET v = 1 WHERE id = ") + id);
    } catch (const Error& e) {
      update_error += e.text();
    }
  }
  const uint64_t copied = copying.get();
  EXPECT_EQ(update_error, "");
  EXPECT_EQ(copied, 1000000u);
  EXPECT_EQ(count(dst, "SELECT COUNT(*) FROM big"), "1000000");
  // The copy holds the source as it stood when it began.
  EXPECT_EQ(count(dst, "SELECT SUM(v) FROM big"), "0");
  EXPECT_EQ(count(src, "SELECT SUM(v) FROM big"), "2");
}

}  // namespace
}  // namespace quorsql::schema
