// A database of a fault test's own on the fault servers (fault_servers.hpp),
// reached by a fresh admin connection per statement, as the server may have
// gone in between. Used by one test thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/sources.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "records/connection.hpp"
#include "support/scratch_db.hpp"
#include "support/server_profiles.hpp"

namespace quorsql::fault {

using records::DbType;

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
    if (pg()) {
      auto o = test::pg_server_options();
      if (inside) o.database = name_;
      engines::postgres::Connection::connect(o)->execute(sql);
    } else {
      auto o = test::mysql_server_options();
      o.database.reset();
      if (inside) o.database = name_;
      engines::mysql::Connection::connect(o)->execute(sql);
    }
  }
  // Makes what the server has committed survive a kill: the test servers
  // commit PostgreSQL transactions without waiting for their log.
  void settle() {
    if (pg()) admin_sql("CHECKPOINT", false);
  }
  // One number the program's own reader reads on the profile's road.
  std::uint64_t number(const std::string& sql) {
    const auto rows = pg() ? catalog::pg_rows(profile(), name_, sql).rows
                           : catalog::mysql_rows(profile(), name_, sql).rows;
    return std::stoull(catalog::text_at(rows.at(0), 0));
  }
  // A number read on a fresh admin connection; nullopt while the server is down.
  std::optional<std::uint64_t> try_admin_number(const std::string& sql) {
    try {
      return number(sql);
    } catch (const Error&) {
      return std::nullopt;
    }
  }
  // Waits up to 30 s for `sql`'s number to reach `at_least`.
  bool wait_for(const std::string& sql, std::uint64_t at_least) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (try_admin_number(sql).value_or(0) >= at_least) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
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
  const std::string& name() const { return name_; }

 private:
  DbType engine_;
  std::string name_;
};

}  // namespace quorsql::fault
