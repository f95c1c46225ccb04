// A PostgreSQL backend ended from a session of its own
// (pg_terminate_backend), as an administrator ends one: either at once, or
// from a thread of its own as soon as a backend of a database waits on a
// given event (the pg_sleep of a statement, or of a trigger its COMMIT
// runs), so the cut lands inside that statement. A test thread owns it.
// KilledMysqlSession does the same on MariaDB with KILL CONNECTION, and
// HeldMysqlCommits holds every COMMIT that wrote something until a killer
// has cut it (MariaDB has no trigger that runs at the COMMIT);
// MysqlCommitsHeldAfter takes that hold at a given point of a run.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/quote.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::test {

// The statements that make each row `when` names (e.g. "BEFORE INSERT ON t
// FOR EACH ROW") wait in a trigger's pg_sleep, for a KilledBackend to find;
// a DEFERRED `when` makes it a constraint trigger, whose wait comes at the
// COMMIT.
inline std::vector<std::string> slow_trigger_sql(const std::string& when) {
  const bool deferred = when.find("DEFERRED") != std::string::npos;
  return {
      "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN PERFORM pg_sleep(30); RETURN NEW; END $$",
      std::string("CREATE ") + (deferred ? "CONSTRAINT " : "") + "TRIGGER slow " + when +
          " EXECUTE FUNCTION slow()"};
}

// A thread of a test's own that runs `connect` once, then the check it
// gives every 10 ms for thirty seconds or until join(): the check answers
// nothing while it has not found its target, else whether it ended it.
class SeenAndEnded {
 public:
  using Check = std::function<std::optional<bool>()>;
  explicit SeenAndEnded(std::function<Check()> connect)
      : thread_([this, connect = std::move(connect)] {
          try {
            const Check check = connect();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!stop_ && std::chrono::steady_clock::now() < until) {
              if (const auto ended = check()) {
                ended_ = *ended;
                return;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          } catch (const Error& e) {
            error_ = e.text();
          }
        }) {}
  SeenAndEnded(const SeenAndEnded&) = delete;
  SeenAndEnded& operator=(const SeenAndEnded&) = delete;
  ~SeenAndEnded() { join(); }

  // True when the target was found and ended.
  bool join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return ended_;
  }
  // The thread's own failure, if it had one.
  const std::string& error() const { return error_; }

 private:
  std::atomic<bool> stop_{false};
  bool ended_ = false;
  std::string error_;
  std::thread thread_;
};

class KilledBackend {
 public:
  // Ends backend `pid` now and waits until the server has let it go.
  // Answers false when it did not go within ten seconds.
  static bool now(int pid) {
    auto c = engines::postgres::Connection::connect(pg_server_options());
    const engines::postgres::TextParams p{std::to_string(pid)};
    c->execute_params("SELECT pg_terminate_backend($1::int)", p);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      const auto left =
          c->execute_params("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int", p);
      if (left.row(0).value(0) == "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Ends the first backend of `database` seen waiting on `wait_event`
  // (e.g. "PgSleep") within thirty seconds.
  KilledBackend(std::string database, std::string wait_event)
      : watch_([database = std::move(database), wait_event = std::move(wait_event)] {
          auto c = std::shared_ptr(engines::postgres::Connection::connect(pg_server_options()));
          return [c, p = engines::postgres::TextParams{database,
                                                       wait_event}]() -> std::optional<bool> {
            const auto found = c->execute_params(
                "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND wait_event = $2 "
                "AND pid <> pg_backend_pid() LIMIT 1",
                p);
            if (found.size() == 0) return std::nullopt;
            return now(std::stoi(std::string(*found.row(0).value(0))));
          };
        }) {}

  // True when a backend was found and ended.
  bool join() { return watch_.join(); }
  // The killer's own failure, if it had one.
  const std::string& error() const { return watch_.error(); }

 private:
  SeenAndEnded watch_;
};

// A MariaDB session ended from a connection of its own (KILL
// CONNECTION): at once, or from a thread of its own as soon as a session
// of a database runs a statement of a given text (a COMMIT that
// HeldMysqlCommits holds, an INSERT whose trigger sleeps).
class KilledMysqlSession {
 public:
  // Ends session `id` now and waits until the server has let it go.
  // Answers false when it did not go within ten seconds.
  static bool now(uint64_t id) {
    auto c = engines::mysql::Connection::connect(mysql_server_options());
    c->execute("KILL CONNECTION " + std::to_string(id));
    const std::string left =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (c->query_value(left) == "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Ends the first session of `database` seen running `statement` within
  // thirty seconds.
  KilledMysqlSession(const std::string& database, const std::string& statement)
      : watch_([find = "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = " +
                       engines::mysql_quote_literal(database) +
                       " AND INFO = " + engines::mysql_quote_literal(statement) +
                       " AND ID <> CONNECTION_ID() LIMIT 1"] {
          auto c = std::shared_ptr(engines::mysql::Connection::connect(mysql_server_options()));
          return [c, find]() -> std::optional<bool> {
            const auto id = c->query_value(find);
            if (!id) return std::nullopt;
            return now(std::stoull(*id));
          };
        }) {}

  // True when a session was found and ended.
  bool join() { return watch_.join(); }
  // The killer's own failure, if it had one.
  const std::string& error() const { return watch_.error(); }

 private:
  SeenAndEnded watch_;
};

// Waits up to thirty seconds for a session of the server to run
// `statement`; answers whether one did.
inline bool mysql_statement_seen(const std::string& statement) {
  auto look = engines::mysql::Connection::connect(mysql_server_options());
  const std::string find = "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = " +
                           engines::mysql_quote_literal(statement);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (look->query_value(find)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Every COMMIT of a transaction that wrote waits while this lives (FLUSH
// TABLES WITH READ LOCK on a connection of its own), and then goes on.
// Every other session of the server waits too, and the lock itself waits
// for their statements: beside other tests it held the shared server for
// minutes once a killer missed, so it takes only a server of its own.
class HeldMysqlCommits {
 public:
  HeldMysqlCommits() : c_(connect_alone()) { c_->execute("FLUSH TABLES WITH READ LOCK"); }
  ~HeldMysqlCommits() {
    try {
      c_->execute("UNLOCK TABLES");
    } catch (const Error&) {
      // Closing the connection lets go of the lock too.
    }
  }
  HeldMysqlCommits(const HeldMysqlCommits&) = delete;
  HeldMysqlCommits& operator=(const HeldMysqlCommits&) = delete;

 private:
  static std::unique_ptr<engines::mysql::Connection> connect_alone() {
    if (!testenv::on_a_server_of_its_own())
      throw std::runtime_error(testenv::server_of_its_own_message());
    return engines::mysql::Connection::connect(mysql_server_options());
  }

  std::unique_ptr<engines::mysql::Connection> c_;
};

// Every COMMIT of a transaction that wrote waits from a point of a run on:
// the run's statement `statement()` waits on a user lock held here, the
// read lock of HeldMysqlCommits is taken once a session is seen waiting
// there, and only then does that statement return. So the run's COMMIT,
// which comes after it, always finds the read lock, however slowly the
// lock is taken. The read lock goes with this object.
class MysqlCommitsHeldAfter {
 public:
  MysqlCommitsHeldAfter()
      : gate_(engines::mysql::Connection::connect(mysql_server_options())),
        name_(engines::mysql_quote_literal("quorsql_commit_gate_" + std::to_string(::getpid()) +
                                           "_" + std::to_string(next_gate()++))) {
    if (gate_->query_value("SELECT GET_LOCK(" + name_ + ", 0)") != "1")
      throw std::runtime_error("the commit gate's user lock is taken");
    holder_ = std::thread([this] {
      try {
        if (mysql_statement_seen(statement())) held_.emplace();
      } catch (const std::exception& e) {
        error_ = e.what();
      }
      // Let the run go on even when the read lock could not be taken; its
      // test then fails on what it checks, not on a run left waiting.
      try {
        gate_->execute("DO RELEASE_LOCK(" + name_ + ")");
      } catch (const Error&) {
        // Closing the connection lets go of the user lock too.
      }
    });
  }
  ~MysqlCommitsHeldAfter() {
    if (holder_.joinable()) holder_.join();
  }
  MysqlCommitsHeldAfter(const MysqlCommitsHeldAfter&) = delete;
  MysqlCommitsHeldAfter& operator=(const MysqlCommitsHeldAfter&) = delete;

  // The statement to put in the run, before its COMMIT.
  std::string statement() const { return "SELECT GET_LOCK(" + name_ + ", 60)"; }
  // Waits until the read lock was taken (or could not be); answers whether it was.
  bool join() {
    if (holder_.joinable()) holder_.join();
    return held_.has_value();
  }
  // Why the read lock was not taken, if it was not.
  const std::string& error() const { return error_; }

 private:
  static std::atomic<unsigned>& next_gate() {
    static std::atomic<unsigned> n{0};
    return n;
  }

  std::unique_ptr<engines::mysql::Connection> gate_;
  std::string name_;
  std::optional<HeldMysqlCommits> held_;
  std::string error_;
  std::thread holder_;
};

}  // namespace quorsql::test
