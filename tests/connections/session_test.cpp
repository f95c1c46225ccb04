// A job's session means the same on MariaDB, PostgreSQL and SQLite: what a
// committed transaction keeps, what a failure inside one keeps, what a
// failed savepoint undoes, and what a transaction the server ended leaves
// (nothing, and no statement after it). Over the HTTP tunnel a transaction
// cannot span requests and is refused before anything runs.
#include "connections/session.hpp"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connections/connect_options.hpp"
#include "connections/connection_lost.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "core/error.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "support/forced_deadlock.hpp"
#include "support/killed_backend.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::connections {
namespace {

using records::DbType;

// A tmpfs of `size` on a folder of its own while the object lives, so an
// SQLite file on it meets a full disk.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const char* size) {
    const std::string options = std::string("size=") + size + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  std::string file(const char* name) const { return (dir_ / name).string(); }

 private:
  testenv::TempDir dir_;
  bool mounted_ = false;
};

// Where a case runs: a database of its own on one engine, holding `items`
// with rows 1=a and 2=b.
class Place {
 public:
  explicit Place(DbType engine) : engine_(engine) {
    switch (engine) {
      case DbType::mariadb:
        my_.emplace();
        profile_ = my_->profile();
        database_ = my_->name();
        break;
      case DbType::postgres:
        pg_.emplace();
        profile_ = pg_->profile();
        database_ = pg_->name();
        break;
      default:
        // Small enough to fill within a transaction, large enough for the
        // file and its journal otherwise.
        disk_ = std::make_unique<SmallTmpfs>("512k");
        profile_.id = test::unique_name("sqlite-profile-");
        profile_.db_type = DbType::sqlite;
        profile_.host = disk_->file("items.db");
        if (disk_->mounted())
          engines::sqlite::Database::open(profile_.host,
                                          engines::sqlite::OpenMode::read_write_create);
        break;
    }
  }
  bool ready() const { return !disk_ || disk_->mounted(); }
  // The engine's placeholder for the `n`th value.
  std::string mark(int n) const {
    return engine_ == DbType::postgres ? "$" + std::to_string(n) : std::string("?");
  }
  void create() {
    const char* text = engine_ == DbType::mariadb ? "VARCHAR(8000)" : "TEXT";
    auto s = open();
    s->execute(std::string("CREATE TABLE items (id INT PRIMARY KEY, v ") + text + ")" +
               (engine_ == DbType::mariadb ? " ENGINE=InnoDB" : ""));
    s->execute("INSERT INTO items VALUES (1, 'a'), (2, 'b')");
  }
  std::unique_ptr<Session> open() const { return Session::open(profile_, database_); }
  // The rows as a session opened afterwards reads them.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& r : open()->rows("SELECT id, v FROM items ORDER BY id").rows)
      out.push_back(*r[0] + "=" + r[1]->substr(0, 8));
    return out;
  }
  DbType engine() const { return engine_; }
  const std::string& database() const { return database_; }
  const records::Connection& profile() const { return profile_; }

 private:
  DbType engine_;
  std::optional<test::MysqlScratch> my_;
  std::optional<test::PgScratch> pg_;
  std::unique_ptr<SmallTmpfs> disk_;
  records::Connection profile_;
  std::string database_;
};

class SessionTransactions : public ::testing::TestWithParam<DbType> {
 protected:
  void SetUp() override {
    if (GetParam() == DbType::mariadb) QUORSQL_REQUIRE_SERVER(mysql);
    if (GetParam() == DbType::postgres) QUORSQL_REQUIRE_SERVER(postgres);
    place_ = std::make_unique<Place>(GetParam());
    if (!place_->ready()) {
      if (testenv::in_ci()) FAIL() << "cannot mount a tmpfs (the tests run as root)";
      GTEST_SKIP() << "cannot mount a tmpfs";
    }
    place_->create();
  }
  std::unique_ptr<Place> place_;
};

// What a call threw: the Error, and whether it was a TransactionEnded or
// a CommitUnanswered.
struct Failure {
  Error error;
  bool ended = false;
  bool commit_unanswered = false;
};

std::optional<Failure> failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const TransactionEnded& e) {
    return Failure{e, true};
  } catch (const CommitUnanswered& e) {
    return Failure{e, false, true};
  } catch (const Error& e) {
    return Failure{e, false};
  }
  return std::nullopt;
}

bool ended(const std::optional<Failure>& f) { return f && f->ended; }
std::string text_of(const std::optional<Failure>& f) {
  return f ? f->error.text() : std::string("no failure");
}

TEST_P(SessionTransactions, ACommittedTransactionKeepsItsRows) {
  {
    auto s = place_->open();
    EXPECT_TRUE(s->holds_across_requests());
    s->transaction([&] {
      s->execute("INSERT INTO items VALUES (3, " + place_->mark(1) + ")", {"c"});
      s->execute("UPDATE items SET v = 'z' WHERE id = 1");
      EXPECT_TRUE(s->in_transaction());
    });
    EXPECT_FALSE(s->in_transaction());
  }
  EXPECT_EQ(place_->rows(), (std::vector<std::string>{"1=z", "2=b", "3=c"}));
}

// A statement the server refuses (a duplicate key) undoes the whole
// transaction, and the session takes the next job.
TEST_P(SessionTransactions, AFailingStatementInsideKeepsNothing) {
  {
    auto s = place_->open();
    const auto failure = failure_of([&] {
      s->transaction([&] {
        s->execute("INSERT INTO items VALUES (3, 'c')");
        s->execute("UPDATE items SET v = 'z' WHERE id = 1");
        s->execute("INSERT INTO items VALUES (2, 'again')");
        ADD_FAILURE() << "the duplicate key went through";
      });
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(s->in_transaction());
    s->transaction([&] { s->execute("INSERT INTO items VALUES (4, 'd')"); });
  }
  EXPECT_EQ(place_->rows(), (std::vector<std::string>{"1=a", "2=b", "4=d"}));
}

TEST_P(SessionTransactions, AFailedSavepointUndoesOnlyItsOwnRows) {
  {
    auto s = place_->open();
    s->transaction([&] {
      s->execute("INSERT INTO items VALUES (3, 'c')");
      const auto failure = failure_of([&] {
        s->savepoint([&] {
          s->execute("INSERT INTO items VALUES (4, 'd')");
          s->execute("UPDATE items SET v = 'z' WHERE id = 1");
          s->execute("INSERT INTO items VALUES (2, 'again')");
        });
      });
      ASSERT_TRUE(failure.has_value());
      EXPECT_FALSE(ended(failure)) << text_of(failure);
      s->record_failure(failure->error);
      EXPECT_FALSE(s->lost(failure->error));
      EXPECT_TRUE(s->in_transaction());
      // A savepoint that works keeps its rows in the transaction.
      s->savepoint([&] { s->execute("INSERT INTO items VALUES (5, 'e')"); });
    });
  }
  EXPECT_EQ(place_->rows(), (std::vector<std::string>{"1=a", "2=b", "3=c", "5=e"}));
}

// The server ends the job's transaction by itself: a deadlock the job loses
// (MariaDB, PostgreSQL) or a disk that fills (SQLite). The job is told with
// the server's error, even where its work swallowed the failure; nothing
// of the transaction stays, and no statement runs after it in its place.
TEST_P(SessionTransactions, OneTheServerEndedEndsTheJobAndKeepsNothing) {
  const DbType engine = place_->engine();
  const bool sqlite = engine == DbType::sqlite;
  std::optional<test::ForcedDeadlock> other;
  std::optional<Failure> first, later, failure;
  bool first_lost = false;
  {
    auto s = place_->open();
    failure = failure_of([&] {
      s->transaction([&] {
        s->execute("INSERT INTO items VALUES (10, 'job')");
        first = failure_of([&] {
          if (sqlite) {
            const std::string big(4000, 'x');
            for (int id = 100; id < 2000; ++id)
              s->execute("INSERT INTO items VALUES (?, ?)", {std::to_string(id), big});  // SQLite
            return;
          }
          s->execute("UPDATE items SET v = 'job' WHERE id = 1");
          other.emplace(engine, place_->database(), "UPDATE items SET v = 'other' WHERE id = 2",
                        "UPDATE items SET v = 'other' WHERE id = 1");
          s->execute("UPDATE items SET v = 'job' WHERE id = 2");
        });
        if (first) {
          s->record_failure(first->error);
          first_lost = s->lost(first->error);
        }
        later = failure_of([&] { s->execute("INSERT INTO items VALUES (11, 'after')"); });
      });
    });
    if (other) {
      EXPECT_TRUE(other->join()) << "the deadlock was not forced";
      EXPECT_EQ(other->holder_error(), std::nullopt) << "the job was not the victim";
    }
    ASSERT_TRUE(first.has_value()) << "the server did not end the transaction";
    EXPECT_TRUE(first_lost);
    EXPECT_TRUE(ended(later)) << text_of(later);
    ASSERT_TRUE(ended(failure)) << text_of(failure);
    const Error& end = failure->error;
    switch (engine) {
      case DbType::mariadb:
        EXPECT_EQ(end.code(), 1213) << end.text();
        break;
      case DbType::postgres:
        EXPECT_EQ(end.sqlstate(), "40P01") << end.text();
        break;
      default:
        EXPECT_EQ(end.code() & 0xff, 13) << end.text();  // SQLITE_FULL
        break;
    }
    EXPECT_FALSE(s->in_transaction());
    // The job's session goes on, outside any transaction.
    s->execute("UPDATE items SET v = 'next' WHERE id = 2");
  }
  EXPECT_EQ(place_->rows(), (std::vector<std::string>{"1=a", "2=next"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, SessionTransactions,
                         ::testing::Values(DbType::mariadb, DbType::postgres, DbType::sqlite),
                         [](const auto& info) {
                           return std::string(info.param == DbType::mariadb    ? "mariadb"
                                              : info.param == DbType::postgres ? "postgres"
                                                                               : "sqlite");
                         });

// A PostgreSQL run sent in one round trip inside the session's bracket
// keeps nothing of itself when it fails: outside a transaction the session
// takes the next statement; inside one only the run is undone, and the
// transaction goes on and keeps its own rows.
TEST(SessionRunInBracket, AFailedRunIsUndoneAlone) {
  QUORSQL_REQUIRE_SERVER(postgres);
  Place place(DbType::postgres);
  place.create();
  using engines::postgres::RunStatement;
  const RunStatement failing[] = {{"INSERT INTO items VALUES (5, 'e')"},
                                  {"INSERT INTO items VALUES (2, 'again')"}};
  {
    auto s = place.open();
    const auto outside = failure_of([&] { s->run_in_bracket(s->pipeline_bracket(), failing); });
    ASSERT_TRUE(outside.has_value());
    EXPECT_EQ(outside->error.sqlstate(), "23505") << text_of(outside);
    s->record_failure(outside->error);
    EXPECT_FALSE(s->lost(outside->error));
    EXPECT_FALSE(s->in_transaction());
    s->transaction([&] {
      s->execute("INSERT INTO items VALUES (3, 'c')");
      const auto inside = failure_of([&] { s->run_in_bracket(s->pipeline_bracket(), failing); });
      ASSERT_TRUE(inside.has_value());
      EXPECT_FALSE(ended(inside)) << text_of(inside);
      s->record_failure(inside->error);
      EXPECT_FALSE(s->lost(inside->error));
      EXPECT_TRUE(s->in_transaction());
      const RunStatement works[] = {{"INSERT INTO items VALUES (4, 'd')"},
                                    {"SELECT count(*) FROM items"}};
      const auto r = s->run_in_bracket(s->pipeline_bracket(), works);
      ASSERT_EQ(r.size(), 2u);
      EXPECT_EQ(r[1]->row(0).value(0), "4");
    });
  }
  EXPECT_EQ(place.rows(), (std::vector<std::string>{"1=a", "2=b", "3=c", "4=d"}));
}

// A PostgreSQL job session whose backend the server ended (an
// administrator's pg_terminate_backend) can no longer learn whether a
// transaction is open: in_transaction() throws the lost connection's error
// rather than answering "none", until a statement takes a new connection.
// A cut inside the COMMIT is told apart as a COMMIT without an answer. The
// rows afterwards show what the server kept.
TEST(SessionLostConnection, TheTransactionStateIsUnknownNotNone) {
  QUORSQL_REQUIRE_SERVER(postgres);
  enum class Cut { outside, inside, at_commit };
  struct Case {
    const char* name;
    Cut cut;
    std::vector<std::string> held;
  };
  const Case cases[] = {
      {"between statements, outside a transaction", Cut::outside, {"1=a", "2=b", "3=c", "5=e"}},
      {"between statements of a transaction", Cut::inside, {"1=a", "2=b", "5=e"}},
      {"inside the transaction's COMMIT", Cut::at_commit, {"1=a", "2=b", "5=e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place place(DbType::postgres);
    place.create();
    {
      auto s = place.open();
      const auto ask = [&] { return failure_of([&] { (void)s->in_transaction(); }); };
      // The failure of the cut, what in_transaction() answered right after
      // it, and what lost() said of the failure once recorded.
      std::optional<Failure> cut, asked, whole;
      bool lost = false;
      const auto cut_idle = [&] {
        ASSERT_TRUE(test::KilledBackend::now(s->pg().backend_pid()));
        // The server's goodbye arrived before any statement.
        const auto before = ask();
        EXPECT_TRUE(before.has_value()) << "in_transaction() answered on an ended backend";
        if (before) {
          EXPECT_TRUE(pg_connection_lost(before->error)) << text_of(before);
        }
        cut = failure_of([&] { s->execute("INSERT INTO items VALUES (4, 'd')"); });
        asked = ask();
        if (cut) {
          s->record_failure(cut->error);
          lost = s->lost(cut->error);
        }
      };
      switch (c.cut) {
        case Cut::outside:
          s->execute("INSERT INTO items VALUES (3, 'c')");
          cut_idle();
          break;
        case Cut::inside:
          whole = failure_of([&] {
            s->transaction([&] {
              s->execute("INSERT INTO items VALUES (3, 'c')");
              cut_idle();
            });
          });
          ASSERT_TRUE(cut.has_value());
          EXPECT_TRUE(ended(cut)) << text_of(cut);
          EXPECT_TRUE(ended(whole)) << text_of(whole);
          break;
        case Cut::at_commit: {
          // A deferred trigger that sleeps holds the COMMIT long enough to
          // be cut inside it.
          s->execute(
              "CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS "
              "$$ BEGIN PERFORM pg_sleep(30); RETURN NULL; END $$");
          s->execute(
              "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON items DEFERRABLE "
              "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()");
          test::KilledBackend killer(place.database(), "PgSleep");
          cut = failure_of(
              [&] { s->transaction([&] { s->execute("INSERT INTO items VALUES (3, 'c')"); }); });
          EXPECT_TRUE(killer.join()) << killer.error();
          asked = ask();
          EXPECT_TRUE(cut && cut->commit_unanswered) << text_of(cut);
          s->record_failure(cut->error);
          lost = s->lost(cut->error);
          break;
        }
      }
      ASSERT_TRUE(cut.has_value());
      EXPECT_TRUE(pg_connection_lost(cut->error)) << text_of(cut);
      EXPECT_TRUE(lost);
      EXPECT_TRUE(asked.has_value()) << "in_transaction() answered on a lost connection";
      if (asked) {
        EXPECT_TRUE(pg_connection_lost(asked->error)) << text_of(asked);
      }
      // Still unknown after record_failure() let the connection go; the next
      // statement, or pipeline, takes a new one, on which nothing is open.
      EXPECT_TRUE(ask().has_value());
      if (c.cut == Cut::at_commit) s->execute("DROP TRIGGER slow_commit ON items");
      const engines::postgres::RunStatement next[] = {{"INSERT INTO items VALUES (5, 'e')"}};
      s->run_in_bracket(s->pipeline_bracket(), next);
      EXPECT_FALSE(s->in_transaction());
    }
    EXPECT_EQ(place.rows(), c.held);
  }
}

// The same on MariaDB, its session ended with KILL CONNECTION: asked after
// the loss, the session says it cannot know, and says the transaction's
// work was not committed only where no COMMIT was sent; nothing of a
// transaction runs on a new connection, and the next statement after it
// does.
TEST(SessionLostConnection, MariadbTransactionStateIsUnknownNotNone) {
  QUORSQL_REQUIRE_SERVER_OF_ITS_OWN();
  QUORSQL_REQUIRE_SERVER(mysql);
  enum class Cut { outside, inside, in_statement, at_commit };
  struct Case {
    const char* name;
    Cut cut;
    bool said_uncommitted;  // asked right after the cut
    std::vector<std::string> held;
  };
  const Case cases[] = {
      {"between statements, outside a transaction",
       Cut::outside,
       false,
       {"1=a", "2=b", "3=c", "4=d", "5=e"}},
      {"between statements of a transaction", Cut::inside, true, {"1=a", "2=b", "5=e"}},
      {"inside a statement of a transaction", Cut::in_statement, false, {"1=a", "2=b", "5=e"}},
      {"inside the transaction's COMMIT", Cut::at_commit, false, {"1=a", "2=b", "5=e"}},
  };
  // The server shows the trigger's statement as the one its session runs.
  constexpr const char* kSleep = "SET @s = SLEEP(30)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place place(DbType::mariadb);
    place.create();
    {
      auto s = place.open();
      const auto ask = [&] { return failure_of([&] { (void)s->in_transaction(); }); };
      const auto session_id = [&] { return s->mysql().server_session_id().value_or(0); };
      const uint64_t first = session_id();
      // The failure of the cut, of the whole transaction, and what
      // in_transaction() answered right after the cut.
      std::optional<Failure> cut, whole, asked;
      switch (c.cut) {
        case Cut::outside:
          s->execute("INSERT INTO items VALUES (3, 'c')");
          ASSERT_TRUE(test::KilledMysqlSession::now(first));
          asked = ask();
          // Outside a transaction the next statement takes a new connection.
          s->execute("INSERT INTO items VALUES (4, 'd')");
          break;
        case Cut::inside:
          whole = failure_of([&] {
            s->transaction([&] {
              s->execute("INSERT INTO items VALUES (3, 'c')");
              ASSERT_TRUE(test::KilledMysqlSession::now(first));
              asked = ask();
              // Never on a new connection, outside the transaction.
              cut = failure_of([&] { s->execute("INSERT INTO items VALUES (4, 'd')"); });
            });
          });
          EXPECT_TRUE(ended(cut)) << text_of(cut);
          break;
        case Cut::in_statement: {
          s->execute(std::string("CREATE TRIGGER slow BEFORE INSERT ON items FOR EACH ROW ") +
                     kSleep);
          test::KilledMysqlSession killer(place.database(), kSleep);
          whole = failure_of([&] {
            s->transaction([&] {
              cut = failure_of([&] { s->execute("INSERT INTO items VALUES (4, 'd')"); });
              asked = ask();
            });
          });
          EXPECT_TRUE(killer.join()) << killer.error();
          EXPECT_TRUE(ended(cut)) << text_of(cut);
          break;
        }
        case Cut::at_commit: {
          // The COMMIT waits for the read lock long enough to be cut inside.
          std::optional<test::HeldMysqlCommits> held;
          test::KilledMysqlSession killer(place.database(), "COMMIT");
          cut = failure_of([&] {
            s->transaction([&] {
              s->execute("INSERT INTO items VALUES (3, 'c')");
              held.emplace();
            });
          });
          EXPECT_TRUE(killer.join()) << killer.error();
          held.reset();
          asked = ask();
          EXPECT_TRUE(cut && cut->commit_unanswered) << text_of(cut);
          break;
        }
      }
      if (c.cut != Cut::outside) {
        EXPECT_TRUE(cut.has_value());
        if (cut) {
          EXPECT_TRUE(mysql_connection_lost(cut->error)) << text_of(cut);
          s->record_failure(cut->error);
          EXPECT_TRUE(s->lost(cut->error));
        }
      }
      if (c.cut == Cut::inside || c.cut == Cut::in_statement) {
        EXPECT_TRUE(ended(whole)) << text_of(whole);
      }
      EXPECT_TRUE(asked.has_value()) << "in_transaction() answered on a lost connection";
      if (asked) {
        EXPECT_TRUE(mysql_connection_lost(asked->error)) << text_of(asked);
        EXPECT_EQ(text_of(asked).find("was not committed") != std::string::npos, c.said_uncommitted)
            << text_of(asked);
      }
      // Still unknown until a statement takes a new connection, on which
      // nothing is open.
      if (c.cut != Cut::outside) {
        EXPECT_TRUE(ask().has_value());
      }
      if (c.cut == Cut::in_statement) s->execute("DROP TRIGGER slow");
      s->execute("INSERT INTO items VALUES (5, 'e')");
      EXPECT_NE(session_id(), first);
      EXPECT_FALSE(s->in_transaction());
    }
    EXPECT_EQ(place.rows(), c.held);
  }
}

// A MariaDB session's own transaction of several statements, its
// connection ended with KILL CONNECTION: cut inside a statement it throws
// the lost connection's error (the server rolled it back); cut inside its
// COMMIT, CommitUnanswered. The next call goes on a new connection.
TEST(MysqlSessionLostConnection, ATransactionSaysWhetherItsCommitWasSent) {
  QUORSQL_REQUIRE_SERVER_OF_ITS_OWN();
  QUORSQL_REQUIRE_SERVER(mysql);
  struct Case {
    const char* name;
    const char* cut;  // the statement the killer ends
    bool commit_unanswered;
  };
  const Case cases[] = {
      {"inside a statement", "SELECT SLEEP(30)", false},
      // The last statement waits until the read lock is taken, so the
      // COMMIT waits for it.
      {"inside the COMMIT", "COMMIT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place place(DbType::mariadb);
    place.create();
    MysqlSession s(place.profile(), place.database());
    const uint64_t first = s.server_session_id().value_or(0);
    std::optional<test::MysqlCommitsHeldAfter> held;
    if (c.commit_unanswered) held.emplace();
    const std::string last = held ? held->statement() : std::string("SELECT SLEEP(30)");
    test::KilledMysqlSession killer(place.database(), c.cut);
    const auto cut = failure_of([&] {
      (void)s.road_transaction(std::vector<std::string>{"INSERT INTO items VALUES (3, 'c')", last});
    });
    EXPECT_TRUE(killer.join()) << killer.error();
    if (held) {
      EXPECT_TRUE(held->join()) << held->error();
    }
    held.reset();
    EXPECT_TRUE(cut.has_value());
    if (cut) {
      EXPECT_TRUE(mysql_connection_lost(cut->error)) << text_of(cut);
      EXPECT_EQ(cut->commit_unanswered, c.commit_unanswered) << text_of(cut);
    }
    EXPECT_NE(s.server_session_id().value_or(0), first);
    EXPECT_EQ(place.rows(), (std::vector<std::string>{"1=a", "2=b"}));
  }
}

// Over the tunnel every request is a server session of its own: a
// transaction is refused whole, before its work runs.
TEST(SessionOverTunnel, ATransactionIsRefusedBeforeAnythingRuns) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  test::MysqlScratch db;
  db.sql("CREATE TABLE items (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB");
  auto s = Session::open(db.tunnel_profile(), db.name());
  EXPECT_FALSE(s->holds_across_requests());
  EXPECT_TRUE(s->carries_bytes());  // bytes that are not UTF-8 go as Base64
  for (const bool as_savepoint : {false, true}) {
    bool ran = false;
    auto work = [&] {
      ran = true;
      s->execute("INSERT INTO items VALUES (1, 'a')");
    };
    const auto failure =
        failure_of([&] { as_savepoint ? s->savepoint(work) : s->transaction(work); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error.text(), std::string(kTunnelSpanningTransaction));
    EXPECT_FALSE(ran);
  }
  // A statement of its own goes through, so the refusal was the road's.
  s->execute("INSERT INTO items VALUES (2, 'b')");
  const auto rows = s->rows("SELECT id FROM items ORDER BY id").rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "2");
}

}  // namespace
}  // namespace quorsql::connections
