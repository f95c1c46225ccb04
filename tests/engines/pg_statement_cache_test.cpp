// Named statements kept on a PostgreSQL session: prepared once per text,
// bounded with their server statements deallocated, and never used after the
// session they were prepared on has changed.
#include "engines/postgres/pg_statement_cache.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "pg_test_session.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::postgres {
namespace {

constexpr StatementUse kKept = StatementUse::kept;

TEST(PgStatementCacheBook, KeepsNamesInOrderOfUseAndNeverReusesOne) {
  StatementCache cache(2);
  EXPECT_EQ(cache.find("a"), nullptr);
  const std::string a = cache.new_name(), b = cache.new_name(), c = cache.new_name();
  EXPECT_NE(a, b);
  cache.keep("a", a);
  cache.keep("b", b);
  ASSERT_NE(cache.find("a"), nullptr);  // "b" is now the least recently used
  cache.keep("c", c);
  EXPECT_EQ(cache.find("b"), nullptr);
  EXPECT_EQ(*cache.find("a"), a);
  EXPECT_EQ(cache.take_closing(), std::vector<std::string>{b});
  EXPECT_EQ(cache.closing(), 0u);

  cache.forget("a", false);  // gone from the server already
  cache.forget("c");
  EXPECT_EQ(cache.take_closing(), std::vector<std::string>{c});

  cache.keep("a", a);
  cache.renew(3);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.take_closing(), std::vector<std::string>{a});
  cache.keep("a", cache.new_name());
  cache.renew(3);
  EXPECT_EQ(cache.size(), 1u);
  cache.clear();
  EXPECT_EQ(cache.size() + cache.closing(), 0u);
}

class PgStatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(postgres);
    ConnectOptions o = test_server_options();
    // One table per test: ctest runs the tests of this file at once.
    table_ = std::string("kept_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    conn_ = Connection::connect(o);
    conn_->execute("DROP TABLE IF EXISTS " + table_);
    conn_->execute("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, v TEXT)");
    conn_->execute("INSERT INTO " + table_ + " VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  }
  void TearDown() override {
    if (conn_) conn_->execute("DROP TABLE IF EXISTS " + table_);
  }

  // The texts of the session's prepared statements, in name order.
  std::vector<std::string> on_server() {
    std::vector<std::string> out;
    auto reader = conn_->query("SELECT statement FROM pg_prepared_statements ORDER BY name");
    while (auto row = reader.next()) out.emplace_back(*row->value(0));
    return out;
  }

  // "v" of every row the kept statement answers.
  std::vector<std::string> kept_rows(const std::string& sql, const TextParams& params = {}) {
    return result_texts(conn_->execute_params(sql, params, kKept));
  }

  std::string error_of(const std::string& sql, const TextParams& params, StatementUse use) {
    try {
      conn_->execute_params(sql, params, use);
    } catch (const Error& e) {
      return e.text();
    }
    return "(no error)";
  }

  std::string select_v() { return "SELECT v FROM " + table_ + " WHERE id = $1"; }

  std::string table_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(PgStatementCacheTest, PreparedOnceAndRunWithEachRunsValues) {
  EXPECT_EQ(kept_rows(select_v(), {"1"}), std::vector<std::string>{"one"});
  EXPECT_EQ(kept_rows(select_v(), {"3"}), std::vector<std::string>{"three"});
  const std::string update = "UPDATE " + table_ + " SET v = $1 WHERE id = $2";
  EXPECT_EQ(conn_->execute_params(update, {"uno", "1"}, kKept).affected(), 1u);
  EXPECT_EQ(conn_->execute_params(update, {"dos", "2"}, kKept).affected(), 1u);
  EXPECT_EQ(kept_rows(select_v(), {"2"}), std::vector<std::string>{"dos"});
  EXPECT_EQ(on_server(), (std::vector<std::string>{select_v(), update}));
  // One-off statements leave nothing on the server.
  conn_->execute_params(select_v(), {"1"});
  EXPECT_EQ(on_server().size(), 2u);
}

// A read row by row just before leaves the kept statement's answer whole:
// every row, NULLs, and the affected count of a statement that returns rows.
TEST_F(PgStatementCacheTest, RunsRightAfterARowByRowRead) {
  const std::string all =
      "SELECT v, NULLIF(v, 'two') AS w FROM " + table_ + " WHERE id >= $1 ORDER BY id";
  const std::string update = "UPDATE " + table_ + " SET v = $1 WHERE id = 1 RETURNING v";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(conn_->query_value("SELECT 7"), "7");
    EXPECT_EQ(kept_rows(all, {"1"}),
              (std::vector<std::string>{"one|one", "two|<null>", "three|three"}))
        << i;
    EXPECT_EQ(conn_->query_value("SELECT 8"), "8");
    const Result r = conn_->execute_params(update, {"one"}, kKept);
    EXPECT_EQ(r.affected(), 1u);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.row(0).value(0), "one");
  }
}

TEST_F(PgStatementCacheTest, LeastRecentlyUsedIsDeallocatedWhenFull) {
  const size_t cap = StatementCache::kDefaultCapacity;
  auto text = [&](size_t i) {
    return "SELECT v FROM " + table_ + " WHERE id = $1 + " + std::to_string(i);
  };
  for (size_t i = 0; i < cap; ++i) kept_rows(text(i), {"1"});
  kept_rows(text(0), {"1"});  // used again: the newest
  kept_rows(select_v(), {"1"});
  EXPECT_EQ(conn_->statements().size(), cap);
  // The least recently used, "+ 1", went with that last run.
  const auto texts = on_server();
  EXPECT_EQ(texts.size(), cap);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), text(1)), 0);
  EXPECT_EQ(kept_rows(text(1), {"1"}), std::vector<std::string>{"two"});
}

TEST_F(PgStatementCacheTest, SessionChangesStartAfresh) {
  kept_rows(select_v(), {"1"});
  conn_->reset_session();
  EXPECT_EQ(conn_->statements().size(), 0u);
  EXPECT_TRUE(on_server().empty());
  EXPECT_EQ(kept_rows(select_v(), {"2"}), std::vector<std::string>{"two"});

  // Deallocated behind the cache's back: prepared again.
  conn_->execute("DEALLOCATE ALL");
  EXPECT_EQ(kept_rows(select_v(), {"3"}), std::vector<std::string>{"three"});
  EXPECT_EQ(on_server(), std::vector<std::string>{select_v()});

  // A new generation of table definitions: the old statements go with the
  // next run, which prepares its own again.
  conn_->statements().renew(77);
  EXPECT_EQ(kept_rows(select_v(), {"1"}), std::vector<std::string>{"one"});
  EXPECT_EQ(on_server(), std::vector<std::string>{select_v()});
  EXPECT_EQ(conn_->statements().closing(), 0u);
}

TEST_F(PgStatementCacheTest, ChangedTableGivesItsNewColumns) {
  const std::string all = "SELECT * FROM " + table_ + " WHERE id = $1";
  EXPECT_EQ(kept_rows(all, {"1"}), std::vector<std::string>{"1|one"});
  conn_->execute("ALTER TABLE " + table_ + " ADD COLUMN extra INT DEFAULT 5");
  const Result r = conn_->execute_params(all, {"1"}, kKept);
  ASSERT_EQ(r.columns().size(), 3u);
  EXPECT_EQ(r.columns()[2].name, "extra");
  EXPECT_EQ(r.row(0).value(2), "5");
}

TEST_F(PgStatementCacheTest, InsideATransactionNothingIsRetriedOrDeallocated) {
  const std::string all = "SELECT * FROM " + table_ + " WHERE id = $1";
  kept_rows(all, {"1"});
  conn_->statements().renew(78);  // the old name now waits
  kept_rows(all, {"1"});
  conn_->execute("BEGIN");
  kept_rows(select_v(), {"1"});  // a new name; nothing deallocated yet
  conn_->statements().forget(select_v());
  kept_rows(select_v(), {"1"});
  EXPECT_EQ(conn_->statements().closing(), 1u);
  conn_->execute("ALTER TABLE " + table_ + " ADD COLUMN extra INT DEFAULT 5");
  // The stale plan fails the transaction, as a client's own statement would.
  EXPECT_NE(error_of(all, {"1"}, kKept).find("cached plan must not change result type"),
            std::string::npos);
  EXPECT_EQ(conn_->transaction_status(), PQTRANS_INERROR);
  conn_->execute("ROLLBACK");
  EXPECT_EQ(kept_rows(all, {"1"}), std::vector<std::string>{"1|one"});
  EXPECT_EQ(conn_->statements().closing(), 0u);
  EXPECT_EQ(on_server().size(), 2u);
}

TEST_F(PgStatementCacheTest, ErrorsReadAsForOneOffStatements) {
  struct Case {
    std::string sql;
    TextParams params;
  };
  const Case cases[] = {
      {"SELEC 1", {}},
      {"SELECT 1 / $1::int", {"0"}},
      {"INSERT INTO " + table_ + " VALUES ($1, $2)", {"1", "dup"}},
      {"SELECT $1::int", {"x"}},
  };
  for (const auto& c : cases) {
    const std::string once = error_of(c.sql, c.params, StatementUse::one_off);
    EXPECT_NE(once, "(no error)") << c.sql;
    EXPECT_EQ(error_of(c.sql, c.params, kKept), once) << c.sql;
    // The session stays usable in every way, pipeline mode left behind.
    EXPECT_EQ(conn_->query_value("SELECT 7"), "7");
    EXPECT_TRUE(conn_->ping());
  }
  EXPECT_EQ(conn_->statements().size(), 0u);
}

// A run of statements in one round trip: each answers as it would alone, a
// kept one prepared once; the first failure is the run's, nothing of the run
// stays and what follows it never runs; a stale kept statement runs again
// with the whole run.
TEST_F(PgStatementCacheTest, RunAnswersInOrderAndFailsWhole) {
  auto texts = [](const Result& r) {
    std::vector<std::string> out;
    for (size_t i = 0; i < r.size(); ++i) out.emplace_back(r.row(i).value(0).value_or("<null>"));
    return out;
  };
  const std::string count = "SELECT count(*) FROM " + table_ + " WHERE id >= $1";
  const std::string page = "SELECT v FROM " + table_ + " WHERE id >= $1 ORDER BY id";
  const TextParams from{"2"};
  for (StatementUse use : {StatementUse::one_off, kKept, kKept}) {
    // Right after a row-by-row read too.
    EXPECT_EQ(conn_->query_value("SELECT 7"), "7");
    const RunStatement run[] = {{count, &from, use}, {page, &from, use}};
    const auto r = conn_->execute_run(run);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(texts(*r[0]), std::vector<std::string>{"2"});
    EXPECT_EQ(texts(*r[1]), (std::vector<std::string>{"two", "three"}));
  }
  EXPECT_EQ(on_server(), (std::vector<std::string>{count, page}));

  // A column added after the statements were prepared: the run comes back
  // with the table as it is now.
  conn_->execute("ALTER TABLE " + table_ + " ADD COLUMN extra INT DEFAULT 5");
  const std::string all = "SELECT * FROM " + table_ + " WHERE id >= $1 ORDER BY id";
  const RunStatement first[] = {{count, &from, kKept}, {all, &from, kKept}};
  conn_->execute_run(first);
  conn_->execute("ALTER TABLE " + table_ + " DROP COLUMN extra");
  const auto again = conn_->execute_run(first);
  EXPECT_EQ(again.at(1)->columns().size(), 2u);
  EXPECT_EQ(texts(*again.at(0)), std::vector<std::string>{"2"});

  const std::string update = "UPDATE " + table_ + " SET v = 'changed' WHERE id = $1";
  const std::string insert = "INSERT INTO " + table_ + " VALUES ($1, 'late')";
  const TextParams one{"1"}, four{"4"}, zero{"0"};
  const RunStatement failing[] = {
      {update, &one, kKept}, {"SELECT 1 / $1::int", &zero, kKept}, {insert, &four, kKept}};
  std::string error = "(no error)";
  try {
    conn_->execute_run(failing);
  } catch (const Error& e) {
    error = e.text();
  }
  EXPECT_EQ(error, error_of("SELECT 1 / $1::int", zero, StatementUse::one_off));
  EXPECT_EQ(conn_->transaction_status(), PQTRANS_IDLE);
  EXPECT_EQ(kept_rows("SELECT v FROM " + table_ + " ORDER BY id"),
            (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace quorsql::engines::postgres
