// A deadlock forced on a job's transaction, as a second user of the same
// database would cause one: a session of its own takes a row lock first
// (`first_sql`, in its own transaction), waits until another session of
// the server waits for that lock (the job), then asks for a lock the job
// holds (`then_sql`). The server finds the cycle and ends one of the two
// transactions with its deadlock error (MariaDB 1213, PostgreSQL 40P01):
// - MariaDB rolls back the lighter transaction, so the holder first makes
//   itself heavy (it updates `heavy_rows` rows of a table of its own);
// - PostgreSQL ends the session whose deadlock_timeout runs out first once
//   the cycle is there: the job's, as the holder sets its own far longer.
// The holder then rolls back, so none of its rows stay. Runs on a thread
// of its own from construction to join(); a test thread owns it.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/quote.hpp"
#include "records/connection.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::test {

class ForcedDeadlock {
 public:
  // `database`: the database the job writes in. `first_sql` takes the lock
  // the job will wait for; `then_sql` wants one the job holds by then.
  ForcedDeadlock(records::DbType engine, std::string database, std::string first_sql,
                 std::string then_sql, int heavy_rows = 20000)
      : engine_(engine),
        database_(std::move(database)),
        first_sql_(std::move(first_sql)),
        then_sql_(std::move(then_sql)),
        heavy_rows_(heavy_rows) {
    if (pg()) {
      pg_ = engines::postgres::Connection::connect(pg_options());
      // The server looks for a cycle once per wait, when its
      // deadlock_timeout runs out. The job's sessions on this database
      // look after 5 s, by when the holder waits too on a loaded machine;
      // the holder's own look comes far later, so the job is the victim.
      pg_->execute("ALTER DATABASE " + engines::quote_ident(records::DbType::postgres, database_) +
                   " SET deadlock_timeout = '5s'");
      pg_->execute("SET deadlock_timeout = '60s'");
    } else
      my_ = engines::mysql::Connection::connect(my_options());
    // The lock is held before the job starts, so the job always meets it.
    if (pg()) {
      pg_->execute("BEGIN");
      pg_->execute(first_sql_);
      holder_id_ = std::to_string(pg_->backend_pid());
    } else {
      my_->execute(
          "CREATE TABLE IF NOT EXISTS quorsql_heavy (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
      my_->execute("START TRANSACTION");
      // InnoDB rolls back the transaction that changed fewer rows.
      my_->execute("INSERT INTO quorsql_heavy SELECT seq, seq FROM seq_1_to_" +
                   std::to_string(heavy_rows_));
      my_->execute(first_sql_);
      holder_id_ = std::to_string(my_->thread_id());
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ForcedDeadlock() {
    join();
    if (pg()) try {
        pg_->execute("ALTER DATABASE " +
                     engines::quote_ident(records::DbType::postgres, database_) +
                     " RESET deadlock_timeout");
      } catch (const Error&) {
        // The database goes with the test that made it.
      }
  }
  ForcedDeadlock(const ForcedDeadlock&) = delete;
  ForcedDeadlock& operator=(const ForcedDeadlock&) = delete;

  // Waits for the holder to end; true when the job was seen waiting and
  // the holder asked for the job's lock (the deadlock was forced).
  bool join() {
    if (thread_.joinable()) thread_.join();
    return fired_;
  }
  // What the holder's own `then_sql` answered: none when it ran (the job
  // was the victim), else the holder's error.
  const std::optional<std::string>& holder_error() const { return holder_error_; }

 private:
  bool pg() const { return engine_ == records::DbType::postgres; }
  engines::postgres::ConnectOptions pg_options() const {
    auto o = pg_server_options();
    o.database = database_;
    return o;
  }
  engines::mysql::ConnectOptions my_options() const {
    auto o = mysql_server_options();
    o.database = database_;
    return o;
  }
  // True while another session waits for a lock the holder holds: a wait
  // of any other test on the server must not fire the deadlock early.
  bool someone_waits() {
    if (pg()) {
      auto watcher = engines::postgres::Connection::connect(pg_options());
      auto n = watcher->query_value("SELECT count(*) FROM pg_stat_activity WHERE " + holder_id_ +
                                    " = ANY (pg_blocking_pids(pid))");
      return n && *n != "0";
    }
    auto watcher = engines::mysql::Connection::connect(my_options());
    auto n = watcher->query_value(
        "SELECT COUNT(*) FROM information_schema.INNODB_LOCK_WAITS w JOIN "
        "information_schema.INNODB_TRX b ON b.trx_id = w.blocking_trx_id WHERE "
        "b.trx_mysql_thread_id = " +
        holder_id_);
    if (n && *n != "0") return true;
    // A prepared statement outside a transaction waits without showing in
    // INNODB_TRX: a write of the database that has run for a second waits.
    n = watcher->query_value(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND DB "
        "= DATABASE() AND TIME >= 1 AND (INFO LIKE 'INSERT%' OR INFO LIKE 'UPDATE%' OR INFO LIKE "
        "'DELETE%')");
    return n && *n != "0";
  }
  void run() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    try {
      while (!someone_waits()) {
        if (std::chrono::steady_clock::now() > until) {
          roll_back();
          return;
        }
        // MariaDB refreshes INNODB_TRX only when it was last read more than
        // 100 ms before: polled faster, it never shows the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(pg() ? 20 : 150));
      }
      fired_ = true;
      try {
        if (pg())
          pg_->execute(then_sql_);
        else
          my_->execute(then_sql_);
      } catch (const Error& e) {
        holder_error_ = e.text();
      }
    } catch (const Error& e) {
      holder_error_ = e.text();
    }
    roll_back();
  }
  void roll_back() {
    try {
      if (pg())
        pg_->execute("ROLLBACK");
      else
        my_->execute("ROLLBACK");
    } catch (const Error&) {
    }
  }

  records::DbType engine_;
  std::string database_, first_sql_, then_sql_;
  int heavy_rows_;
  std::string holder_id_;  // the holder's server session (thread id or backend pid)
  std::unique_ptr<engines::mysql::Connection> my_;
  std::unique_ptr<engines::postgres::Connection> pg_;
  std::thread thread_;
  std::atomic<bool> fired_{false};
  std::optional<std::string> holder_error_;
};

}  // namespace quorsql::test
