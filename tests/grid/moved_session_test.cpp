// The grid's statements on a pooled connection that the user's own SQL
// moved to another database or schema, or left inside a transaction, beside
// a same-named table there: only the grid's table changes, and the moved
// state never reaches the next borrower.
//
// Every run here is sequential, so the pool's idle connection (the one the
// user's SQL moved) is the one the next command takes; the tests check the
// pool holds a single connection where that matters.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/columns.hpp"
#include "catalog/sources.hpp"
#include "connections/connect_options.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_text_statement.hpp"
#include "engines/postgres/pg_text_rows.hpp"
#include "grid/clear_tables.hpp"
#include "grid/grid_ops.hpp"
#include "grid/history.hpp"
#include "grid/page_read.hpp"
#include "query/query_run.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

using test::MysqlScratch;
using test::PgScratch;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// "id|v" lines of a table, read on a connection of its own.
std::vector<std::string> lines(const catalog::TextRows& r) {
  std::vector<std::string> out;
  for (const auto& row : r.rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i].value_or("<null>");
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> first_row(const records::QueryResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.rows.at(0)) out.push_back(c.value_or("<null>"));
  return out;
}

const std::vector<std::string> kOtherRows = {"1|other", "2|other"};

// Runs every grid writer, truncate and clear on `conn`, whose pooled
// connection the caller has moved; `read` answers the grid table's rows
// (the caller checks the other table afterwards).
void run_grid_commands(const records::Connection& conn, const std::string& database,
                       const std::function<std::vector<std::string>(const std::string&)>& read,
                       bool check_columns) {
  auto page = query_table_data(conn, database, "t", 100, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(page.rows_total, 2u);
  EXPECT_EQ(page.rows.at(0).at(1), "home");

  EXPECT_EQ(save_row(conn, database, "t", {"v"}, {"edited"}, {"id"}, {"1"}, false).rows, 1u);
  EXPECT_EQ(save_row(conn, database, "t", {"id", "v"}, {"3", "new"}, {}, {}, true).rows, 1u);
  EXPECT_EQ(existing_pk_values(conn, database, "t", {"id"}, {{"2"}, {"3"}, {"9"}}),
            (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(save_query_row(conn, database, "t", {"id", "v"}, {"3", "new"}, {"v"}, {"newer"}).rows,
            1u);
  EXPECT_EQ(delete_rows(conn, database, "t", {"id"}, {{"2"}}).rows, 1u);
  EXPECT_EQ(read("SELECT id, v FROM t ORDER BY id"),
            (std::vector<std::string>{"1|edited", "3|newer"}));

  if (check_columns) {
    const auto cols = catalog::list_columns(conn, database, "t");
    ASSERT_EQ(cols.size(), 2u);  // the other table has a third column
    EXPECT_EQ(cols[1].name, "v");
  }

  table_operation(conn, database, "t", "empty");
  EXPECT_TRUE(read("SELECT id FROM t").empty());
  for (const char* op : {"empty", "truncate"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(save_row(conn, database, "t", {"id", "v"}, {"4", "x"}, {}, {}, true).rows, 1u);
    EXPECT_EQ(clear_tables(conn, database, {"t"}, op), 1u);
    EXPECT_TRUE(read("SELECT id FROM t").empty());
  }
  EXPECT_EQ(save_row(conn, database, "t", {"id", "v"}, {"5", "x"}, {}, {}, true).rows, 1u);
  table_operation(conn, database, "t", "truncate");
  EXPECT_TRUE(read("SELECT id FROM t").empty());
}

class MariadbMoved : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    home_ = std::make_unique<MysqlScratch>();
    other_ = std::make_unique<MysqlScratch>();
    home_->sql("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
    home_->sql("INSERT INTO t VALUES (1, 'home'), (2, 'home')");
    other_->sql("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20), extra INT)");
    other_->sql("INSERT INTO t (id, v) VALUES (1, 'other'), (2, 'other')");
  }
  const records::Connection& conn() { return home_->profile(); }
  const std::string& db() { return home_->name(); }
  // On a connection of its own, so the pool's moved one is left alone.
  std::vector<std::string> home_rows(const std::string& q) {
    auto c = engines::mysql::Connection::connect(connections::mysql_connect_options(conn(), db()));
    return lines(engines::mysql::run_text_statement(*c, q).rows);
  }
  std::vector<std::string> other_rows() {
    return lines(
        catalog::mysql_rows(other_->profile(), other_->name(), "SELECT id, v FROM t ORDER BY id"));
  }
  std::string use_other() { return "USE `" + other_->name() + "`"; }
  std::shared_ptr<connections::MysqlPool> pool() {
    return connections::get_mysql_pool(conn(), db());
  }

  std::unique_ptr<MysqlScratch> home_;
  std::unique_ptr<MysqlScratch> other_;
};

TEST_F(MariadbMoved, GridStatementsNameTheirDatabase) {
  // A connection moved by SQL that nothing reset: the names alone must
  // keep the grid on its own table.
  {
    auto lease = pool()->acquire();
    lease->execute(use_other());
  }
  ASSERT_EQ(pool()->size(), 1u);
  ASSERT_EQ(pool()->acquire()->query_value("SELECT DATABASE()"), other_->name());
  run_grid_commands(
      conn(), db(), [&](const std::string& q) { return home_rows(q); }, true);
  EXPECT_EQ(other_rows(), kOtherRows);
  EXPECT_EQ(pool()->acquire()->query_value("SELECT DATABASE()"), other_->name());

  // Row history names its database too.
  home_->sql("CREATE TABLE h (id INT PRIMARY KEY, v INT) WITH SYSTEM VERSIONING");
  home_->sql("INSERT INTO h VALUES (1, 10)");
  other_->sql("CREATE TABLE h (id INT PRIMARY KEY, v INT) WITH SYSTEM VERSIONING");
  other_->sql("INSERT INTO h VALUES (1, 20), (2, 20)");
  {
    auto lease = pool()->acquire();
    lease->execute(use_other());
  }
  auto hist = query_table_history(conn(), db(), "h", std::nullopt, 10, 0);
  EXPECT_EQ(hist.rows_total, 1u);
  ASSERT_EQ(hist.rows.size(), 1u);
  EXPECT_EQ(hist.rows[0].back(), "10");
}

TEST_F(MariadbMoved, EditorRunsComeBackReset) {
  auto run = [&](const std::string& sql) {
    return query::execute_query(conn(), db(), sql, std::nullopt, std::nullopt);
  };
  run(use_other());
  run("SET SESSION sql_mode = 'ANSI_QUOTES'");
  run("SET FOREIGN_KEY_CHECKS = 0");
  run("BEGIN");
  ASSERT_EQ(pool()->size(), 1u);
  // The same connection, at home again with the pool's own session.
  auto state =
      first_row(run("SELECT DATABASE(), @@in_transaction, @@foreign_key_checks, @@sql_mode LIKE "
                    "'%PIPES_AS_CONCAT%', @@sql_mode LIKE '%ANSI_QUOTES%', @@time_zone, "
                    "@@character_set_client"));
  EXPECT_EQ(state, (std::vector<std::string>{db(), "0", "1", "1", "0", "+00:00", "utf8mb4"}));

  // An editor transaction that ran an insert is never committed by the grid.
  {
    auto lease = pool()->acquire();
    lease.reset_on_return();  // as every editor run does
    lease->execute("BEGIN");
    lease->execute("INSERT INTO t VALUES (7, 'editor')");
  }
  EXPECT_EQ(save_row(conn(), db(), "t", {"v"}, {"grid"}, {"id"}, {"1"}, false).rows, 1u);
  EXPECT_EQ(home_rows("SELECT id, v FROM t ORDER BY id"),
            (std::vector<std::string>{"1|grid", "2|home"}));
  EXPECT_EQ(pool()->size(), 1u);
}

TEST_F(MariadbMoved, PoolWithoutADatabaseDropsAMovedConnection) {
  auto bare = connections::create_mysql_pool(conn(), "");
  {
    auto lease = bare->acquire();
    lease.reset_on_return();
    lease->execute(use_other());
  }
  // No statement leaves a database, so the connection went.
  EXPECT_EQ(bare->size(), 0u);
  EXPECT_EQ(bare->acquire()->query_value("SELECT DATABASE()"), std::nullopt);
  bare->close();
}

TEST_F(MariadbMoved, ConnectionWhoseChecksCannotBeRestoredIsClosed) {
  // A slow DELETE so the session can be killed under it: the checks then
  // cannot be switched back on, and the connection must not return idle.
  home_->sql("CREATE TABLE slow (id INT PRIMARY KEY)");
  home_->sql("INSERT INTO slow VALUES (1), (2), (3), (4), (5), (6)");
  home_->sql("CREATE TRIGGER slow_del BEFORE DELETE ON slow FOR EACH ROW SET @z = SLEEP(0.5)");
  EXPECT_EQ(clear_tables(conn(), db(), {"t"}, "empty"), 1u);  // warms the pool up
  const size_t before = pool()->size();
  ASSERT_GE(before, 1u);
  EXPECT_EQ(pool()->idle_count(), before);

  std::atomic<bool> killed{false};
  std::thread killer([&] {
    for (int i = 0; i < 100 && !killed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto ids = catalog::mysql_rows(other_->profile(), other_->name(),
                                     "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO "
                                     "LIKE 'SET @z = SLEEP%'");
      if (ids.rows.empty()) continue;
      other_->sql("KILL CONNECTION " + catalog::text_at(ids.rows[0], 0));
      killed = true;
    }
  });
  const std::string err = error_of([&] { clear_tables(conn(), db(), {"slow"}, "empty"); });
  killer.join();
  ASSERT_TRUE(killed);
  EXPECT_EQ(err.rfind("slow: ", 0), 0u) << err;
  EXPECT_EQ(pool()->size(), before - 1);
  EXPECT_EQ(pool()->idle_count(), before - 1);
}

class PostgresMoved : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(postgres);
    db_ = std::make_unique<PgScratch>();
    db_->sql("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
    db_->sql("INSERT INTO t VALUES (1, 'home'), (2, 'home')");
    db_->sql("CREATE SCHEMA other");
    db_->sql("CREATE TABLE other.t (id INT PRIMARY KEY, v TEXT, extra INT)");
    db_->sql("INSERT INTO other.t (id, v) VALUES (1, 'other'), (2, 'other')");
  }
  const records::Connection& conn() { return db_->profile(); }
  const std::string& db() { return db_->name(); }
  std::vector<std::string> rows(const std::string& q) {
    // A connection of its own, so the pool's moved one is left alone.
    auto c = engines::postgres::Connection::connect(connections::pg_connect_options(conn(), db()));
    return lines(engines::postgres::text_rows(*c, q));
  }
  std::shared_ptr<connections::PgPool> pool() { return connections::get_pg_pool(conn(), db()); }
  records::QueryResult run(const std::string& sql) {
    return query::execute_query(conn(), db(), sql, std::nullopt, std::nullopt);
  }

  std::unique_ptr<PgScratch> db_;
};

TEST_F(PostgresMoved, GridStatementsNameTheirSchema) {
  EXPECT_EQ(pool()->home(), "public");
  {
    auto lease = pool()->acquire();
    lease->execute("SET search_path TO other");
  }
  ASSERT_EQ(pool()->size(), 1u);
  ASSERT_EQ(pool()->acquire()->query_value("SELECT current_schema()"), "other");
  // The catalog's column reads follow current_schema() by rule, so only
  // the reset end keeps them at home; the grid's own statements are checked.
  run_grid_commands(
      conn(), db(), [&](const std::string& q) { return rows(q); }, false);
  EXPECT_EQ(rows("SELECT id, v FROM other.t ORDER BY id"), kOtherRows);
  EXPECT_EQ(pool()->acquire()->query_value("SELECT current_schema()"), "other");
}

TEST_F(PostgresMoved, EditorRunsComeBackReset) {
  const auto pid = first_row(run("SELECT pg_backend_pid()"));
  run("SET search_path TO other");
  run("SET statement_timeout = 1234");
  // The editor leaves a transaction open with an insert in it.
  run("BEGIN; INSERT INTO public.t VALUES (7, 'editor')");
  ASSERT_EQ(pool()->size(), 1u);
  EXPECT_EQ(first_row(run("SELECT pg_backend_pid(), current_schema(), "
                          "current_setting('statement_timeout'), current_setting('TimeZone')")),
            (std::vector<std::string>{pid[0], "public", "0", "UTC"}));
  EXPECT_TRUE(rows("SELECT id FROM t WHERE id = 7").empty());  // rolled back

  run("BEGIN; INSERT INTO public.t VALUES (8, 'editor')");
  EXPECT_EQ(save_row(conn(), db(), "t", {"v"}, {"grid"}, {"id"}, {"1"}, false).rows, 1u);
  EXPECT_EQ(rows("SELECT id, v FROM t ORDER BY id"),
            (std::vector<std::string>{"1|grid", "2|home"}));

  // A failed transaction is rolled back before the reset as well.
  EXPECT_NE(error_of([&] { run("SET search_path TO other; BEGIN; SELECT 1/0"); }), "(no error)");
  EXPECT_EQ(first_row(run("SELECT pg_backend_pid(), current_schema()")),
            (std::vector<std::string>{pid[0], "public"}));
}

TEST_F(PostgresMoved, StreamThatFailedHalfwayDropsItsConnection) {
  const auto pid = first_row(run("SELECT pg_backend_pid()"));
  EXPECT_EQ(first_row(run("SELECT pg_backend_pid()")), pid);
  const std::string err =
      error_of([&] { run("SELECT 1 / (g - 500) FROM generate_series(1, 1000) g"); });
  EXPECT_NE(err.find("division by zero"), std::string::npos) << err;
  EXPECT_NE(first_row(run("SELECT pg_backend_pid()")), pid);
}

TEST_F(PostgresMoved, TruncateNeverCascadesIntoOtherTables) {
  db_->sql("CREATE TABLE parent (id INT PRIMARY KEY)");
  db_->sql("CREATE TABLE child (id INT PRIMARY KEY, pid INT REFERENCES parent(id))");
  db_->sql("CREATE TABLE grandchild (id INT PRIMARY KEY, cid INT REFERENCES child(id))");
  db_->sql("INSERT INTO parent VALUES (1)");
  db_->sql("INSERT INTO child VALUES (1, NULL)");
  db_->sql("INSERT INTO grandchild VALUES (1, NULL)");
  const std::string err = error_of([&] { table_operation(conn(), db(), "parent", "truncate"); });
  EXPECT_EQ(err,
            "Nothing was truncated: \"parent\" is referred to from child, grandchild, and a "
            "table is truncated only together with every table that refers to it. Select those "
            "tables together with it and truncate them all, or empty it instead.");
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM parent), (SELECT COUNT(*) FROM child), "
                 "(SELECT COUNT(*) FROM grandchild)"),
            std::vector<std::string>{"1|1|1"});
  // Listed together, they truncate.
  EXPECT_EQ(clear_tables(conn(), db(), {"parent", "child", "grandchild"}, "truncate"), 3u);
  EXPECT_TRUE(rows("SELECT id FROM parent").empty());
}

}  // namespace
}  // namespace quorsql::grid
