// A database of a fault test's own on the fault servers (fault_servers.hpp),
// reached by a fresh admin connection per statement, as the server may have
// gone in between. Used by one test thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/sources.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "records/connection.hpp"
#include "support/scratch_db.hpp"
#include "support/server_profiles.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::fault {

using records::DbType;

// One admin session on the fault server of `engine`, in `database` (none:
// the server's own). What it holds, a lock or an open transaction, goes
// with it or with its server. Used by one thread.
class AdminSession {
 public:
  AdminSession(DbType engine, const std::optional<std::string>& database) {
    if (engine == DbType::postgres) {
      auto o = test::pg_server_options();
      if (database) o.database = database;
      pg_ = engines::postgres::Connection::connect(o);
    } else {
      auto o = test::mysql_server_options();
      o.database = database;
      my_ = engines::mysql::Connection::connect(o);
    }
  }
  void execute(const std::string& sql) {
    if (pg_)
      pg_->execute(sql);
    else
      my_->execute(sql);
  }
  std::optional<std::string> query_value(const std::string& sql) {
    return pg_ ? pg_->query_value(sql) : my_->query_value(sql);
  }

 private:
  std::unique_ptr<engines::postgres::Connection> pg_;
  std::unique_ptr<engines::mysql::Connection> my_;
};

// How long a case waits for its run to get half way. A minute and a half:
// an import's first block after a restart of the server has taken 14 s and
// over 30 on a build machine with no other test running, for a reason not
// known yet (the failure then says what the server was doing).
inline constexpr std::chrono::seconds kHalfwayWait{90};

// Polls `reached` until it holds (true) or kHalfwayWait has passed (false).
inline bool wait_until(const std::function<bool()>& reached) {
  const auto deadline = std::chrono::steady_clock::now() + kHalfwayWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (reached()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A database of the test's own on the fault servers, reached by a fresh
// admin connection per statement, as the server may have gone in between.
class FaultDb {
 public:
  explicit FaultDb(DbType engine) : engine_(engine), name_(test::unique_name("qfault_")) {
    if (pg()) {
      admin_sql("CREATE DATABASE \"" + name_ + "\"", false);
    } else {
      admin_sql("CREATE DATABASE `" + name_ + "`", false);
    }
  }
  ~FaultDb() {
    try {
      connections::close_pools(profile(), name_);
      if (pg())
        admin_sql("DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)", false);
      else
        admin_sql("DROP DATABASE IF EXISTS `" + name_ + "`", false);
    } catch (const Error& e) {
      ADD_FAILURE() << "could not drop " << name_ << ": " << e.text();
    }
  }
  bool pg() const { return engine_ == DbType::postgres; }
  // Runs `sql` as the admin, in the database when `inside`.
  void admin_sql(const std::string& sql, bool inside = true) {
    AdminSession(engine_, inside ? std::optional<std::string>(name_) : std::nullopt).execute(sql);
  }
  // A session of the admin's in the database, for a lock the test holds.
  AdminSession session() const { return AdminSession(engine_, name_); }
  // Makes what the server has committed survive a kill: the test servers
  // commit PostgreSQL transactions without waiting for their log.
  void settle() {
    if (pg()) admin_sql("CHECKPOINT", false);
  }
  // One number the program's own reader reads on the profile's road.
  std::uint64_t number(const std::string& sql) {
    return std::stoull(catalog::text_at(rows(sql).at(0), 0));
  }
  // The rows the program's own reader reads on the profile's road.
  std::vector<catalog::TextRow> rows(const std::string& sql) {
    return pg() ? catalog::pg_rows(profile(), name_, sql).rows
                : catalog::mysql_rows(profile(), name_, sql).rows;
  }
  // A number read on a fresh admin connection; nullopt while the server is down.
  std::optional<std::uint64_t> try_admin_number(const std::string& sql) {
    try {
      return number(sql);
    } catch (const Error&) {
      return std::nullopt;
    }
  }
  // A number read as the admin in the database (who sees every session's
  // transaction); nullopt while the server is down.
  std::optional<std::uint64_t> try_admin_value(const std::string& sql) {
    try {
      const std::optional<std::string> v = session().query_value(sql);
      return v ? std::optional<std::uint64_t>(std::stoull(*v)) : std::nullopt;
    } catch (const Error&) {
      return std::nullopt;
    }
  }
  // Waits up to kHalfwayWait for `sql`'s number to reach `at_least`, read
  // on the profile's road or, `as_admin`, on an admin connection.
  bool wait_for(const std::string& sql, std::uint64_t at_least, bool as_admin = false) {
    return wait_until([&] {
      const auto n = as_admin ? try_admin_value(sql) : try_admin_number(sql);
      return n.value_or(0) >= at_least;
    });
  }
  // What the server's sessions in the database and its open transactions
  // are doing, as the admin sees them, for a case whose run did not get
  // half way; the failure when the server cannot be asked.
  std::string activity() {
    try {
      AdminSession s = session();
      if (pg())
        return s
            .query_value(
                "SELECT string_agg(concat_ws(' | ', pid, state, wait_event_type, wait_event, "
                "now() - query_start, left(query, 80)), '; ') FROM pg_stat_activity WHERE "
                "datname = current_database() AND pid <> pg_backend_pid()")
            .value_or("no session");
      const std::string sessions =
          s.query_value(
               "SELECT GROUP_CONCAT(CONCAT_WS(' | ', ID, COMMAND, TIME, STATE, LEFT(INFO, 80)) "
               "SEPARATOR '; ') FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
               "ID <> CONNECTION_ID()")
              .value_or("no session");
      const std::string transactions =
          s.query_value(
               "SELECT GROUP_CONCAT(CONCAT_WS(' | ', trx_mysql_thread_id, trx_state, "
               "trx_rows_modified, trx_operation_state) SEPARATOR '; ') FROM "
               "information_schema.INNODB_TRX")
              .value_or("none");
      return "sessions: " + sessions + "; transactions: " + transactions;
    } catch (const Error& e) {
      return std::string("the server could not be asked: ") + e.text();
    }
  }
  // Transactions left open on the server (in this database on PostgreSQL).
  std::uint64_t open_transactions() {
    return number(pg() ? "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                         "current_database() AND state LIKE 'idle in transaction%'"
                       : "SELECT COUNT(*) FROM information_schema.INNODB_TRX");
  }
  records::Connection profile() const {
    records::Connection c = test::server_profile(engine_, "fault-" + name_);
    c.database = name_;
    return c;
  }
  // The database through the HTTP tunnel (MariaDB only), as profile
  // `id_prefix` and the database's name, by the endpoint at `url`.
  records::Connection tunnel_profile(
      const std::string& id_prefix, const std::string& url = testenv::tunnel_endpoint().url) const {
    records::Connection c = testenv::tunnel_profile(url);
    c.id = id_prefix + name_;
    c.database = name_;
    return c;
  }
  const std::string& name() const { return name_; }

 private:
  DbType engine_;
  std::string name_;
};

// How a case reaches its fault server: straight, or MariaDB through the
// HTTP tunnel.
struct Road {
  const char* name;  // in the case's name
  DbType engine;
  bool tunnel;
  // The fault server it takes away: "mariadb" or "postgres".
  const char* server() const { return engine == DbType::postgres ? "postgres" : "mariadb"; }
  // `db`'s profile on this road; through the tunnel, as `id_prefix` and the
  // database's name.
  records::Connection profile(const FaultDb& db, const std::string& id_prefix) const {
    return tunnel ? db.tunnel_profile(id_prefix) : db.profile();
  }
};

inline constexpr Road kMariadbRoad{"mariadb", DbType::mariadb, false};
inline constexpr Road kPostgresRoad{"postgres", DbType::postgres, false};
inline constexpr Road kTunnelRoad{"tunnel", DbType::mariadb, true};

}  // namespace quorsql::fault

// At the top of a case on `road`, after QUORSQL_REQUIRE_FAULT_SERVERS():
// the tunnel's road needs its endpoint.
#define QUORSQL_REQUIRE_ROAD(road)                     \
  do {                                                 \
    if ((road).tunnel) QUORSQL_REQUIRE_SERVER(tunnel); \
  } while (false)
