// start_transaction()'s transaction on the pool road goes by what the
// server says after a failure inside it: one the server ended (a deadlock)
// is no longer open, and no call goes on in its place; one the server kept
// (a lock wait timeout) stays open with only the failed call undone.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connections/mysql/mysql_session.hpp"
#include "core/error.hpp"
#include "core/text_table.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "support/forced_deadlock.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::connections {
namespace {

constexpr int kDeadlock = 1213;
constexpr int kLockWaitTimeout = 1205;

// The call that meets the other user's lock on row 2 (answers its failure).
struct Call {
  const char* name;
  std::function<std::optional<Error>(MysqlSession&)> run;
};

std::optional<Error> failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  return std::nullopt;
}

const std::vector<Call>& calls() {
  static const std::vector<Call> all = {
      {"execute",
       [](MysqlSession& s) {
         return failure_of([&] { s.road_execute("UPDATE items SET v = 'job' WHERE id = 2"); });
       }},
      {"transaction",
       [](MysqlSession& s) {
         return failure_of([&] {
           s.road_transaction(std::vector<std::string>{"INSERT INTO items VALUES (11, 'nested')",
                                                       "UPDATE items SET v = 'job' WHERE id = 2"});
         });
       }},
      {"counted_transaction",
       [](MysqlSession& s) {
         MysqlCountedStatement c;
         c.statement.sql = "UPDATE items SET v = 'job' WHERE id = 2";
         c.expected = 1;
         return failure_of([&] { s.counted_transaction({c}); });
       }},
      {"write_batch",
       [](MysqlSession& s) {
         MysqlWriteReply r = s.write_batch({{"INSERT INTO items VALUES (11, 'nested')", {}},
                                            {"UPDATE items SET v = 'job' WHERE id = 2", {}}},
                                           1);
         return r.failure;
       }},
  };
  return all;
}

class SpanningTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    db_.emplace();
    db_->sql("CREATE TABLE items (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB");
    db_->sql("INSERT INTO items VALUES (1, 'a'), (2, 'b')");
  }
  // The rows as another session sees them.
  std::vector<std::string> rows() {
    MysqlSession look(db_->profile(), db_->name());
    std::vector<std::string> out;
    for (const auto& r : look.road_rows("SELECT id, v FROM items ORDER BY id").rows.rows)
      out.push_back(*r[0] + "=" + *r[1]);
    return out;
  }
  // The job's transaction: a row of its own and the lock on row 1.
  void begin(MysqlSession& s) {
    s.start_transaction();
    s.road_execute("INSERT INTO items VALUES (10, 'job')");
    s.road_execute("UPDATE items SET v = 'job' WHERE id = 1");
    ASSERT_TRUE(s.transaction_open());
  }
  std::optional<test::MysqlScratch> db_;
};

TEST_F(SpanningTransaction, OneTheServerEndedIsNotOpenAndNothingGoesOnInItsPlace) {
  for (const Call& call : calls()) {
    SCOPED_TRACE(call.name);
    MysqlSession s(db_->profile(), db_->name());
    begin(s);
    test::ForcedDeadlock other(records::DbType::mariadb, db_->name(),
                               "UPDATE items SET v = 'other' WHERE id = 2",
                               "UPDATE items SET v = 'other' WHERE id = 1");
    const std::optional<Error> failure = call.run(s);
    ASSERT_TRUE(other.join()) << "the deadlock was not forced";
    EXPECT_EQ(other.holder_error(), std::nullopt) << "the job was not the victim";
    ASSERT_TRUE(failure.has_value());
    // The server's own error, not a savepoint that went with it (1305).
    EXPECT_EQ(failure->code(), kDeadlock) << failure->text();
    EXPECT_FALSE(s.transaction_open());
    EXPECT_FALSE(s.in_transaction());
    // The server rolled the whole transaction back, the other user's too.
    EXPECT_EQ(rows(), (std::vector<std::string>{"1=a", "2=b"}));
  }
}

// A lock wait timeout leaves the transaction open (the server's default
// innodb_rollback_on_timeout): the failed call alone is undone, and the
// transaction goes on to its COMMIT.
TEST_F(SpanningTransaction, OneTheServerKeptStaysOpenWithTheFailedCallUndone) {
  for (const Call& call : calls()) {
    SCOPED_TRACE(call.name);
    MysqlSession s(db_->profile(), db_->name());
    s.road_execute("SET SESSION innodb_lock_wait_timeout = 1");
    begin(s);
    auto other = engines::mysql::Connection::connect([&] {
      auto o = test::mysql_server_options();
      o.database = db_->name();
      return o;
    }());
    other->execute("START TRANSACTION");
    other->execute("UPDATE items SET v = 'other' WHERE id = 2");
    const std::optional<Error> failure = call.run(s);
    other->execute("ROLLBACK");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code(), kLockWaitTimeout) << failure->text();
    ASSERT_TRUE(s.transaction_open());
    s.road_execute("COMMIT");
    EXPECT_FALSE(s.transaction_open());
    // write_batch stops at its failure without undoing the writes before it.
    const bool keeps_before = std::string(call.name) == "write_batch";
    std::vector<std::string> want = {"1=job", "2=b", "10=job"};
    if (keeps_before) want.push_back("11=nested");
    EXPECT_EQ(rows(), want);
    s.road_execute("SET SESSION innodb_lock_wait_timeout = DEFAULT");
    db_->sql("DELETE FROM items WHERE id >= 10");
    db_->sql("UPDATE items SET v = 'a' WHERE id = 1");
  }
}

// Calls one after another in one transaction: a failed call undoes its own
// statements only, never those of a call kept before it, in the bulk form
// (whose savepoint goes with its first execute) as in the text form.
TEST_F(SpanningTransaction, AFailedCallUndoesItselfAloneAfterKeptCalls) {
  const core::TextTable first({{"20", "bulk"}, {"21", "bulk"}});
  const core::TextTable second({{"22", "bulk"}, {"1", "clash"}});
  const std::string insert = "INSERT INTO items VALUES (?, ?)";
  struct Form {
    const char* name;
    bool bulk;
  };
  for (const Form form : {Form{"text", false}, Form{"bulk", true}}) {
    SCOPED_TRACE(form.name);
    MysqlSession s(db_->profile(), db_->name());
    if (form.bulk && !s.takes_bulk_execute()) continue;
    const auto call = [&](const core::TextTable& rows) {
      std::vector<MysqlStatement> statements;
      for (std::size_t r = 0; r < rows.rows(); ++r) {
        if (form.bulk)
          statements.push_back({insert, {}, &rows, r, r + 1});
        else
          statements.push_back(
              {insert, {std::string(*rows.cell(r, 0)), std::string(*rows.cell(r, 1))}});
      }
      s.road_transaction(statements);
    };
    begin(s);
    call(first);
    EXPECT_THROW(call(second), Error);
    ASSERT_TRUE(s.transaction_open());
    // Kept again after the failure, and undone alone by a second one.
    call(core::TextTable({{"23", "bulk"}}));
    EXPECT_THROW(call(second), Error);
    s.road_execute("COMMIT");
    EXPECT_EQ(rows(), (std::vector<std::string>{"1=job", "2=b", "10=job", "20=bulk", "21=bulk",
                                                "23=bulk"}));
    db_->sql("DELETE FROM items WHERE id >= 10");
    db_->sql("UPDATE items SET v = 'a' WHERE id = 1");
  }
}

}  // namespace
}  // namespace quorsql::connections
