// Scratch databases on the real servers of scripts/testenv, for the tests
// of every module: each test gets a database with a unique name (and, on
// SQLite, a file of its own) and drops it afterwards, closing the cached
// pools of that database first. Also the plain profiles of the test servers,
// as the user interface would send them. One test thread per object.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <unistd.h>

#include "connections/pool_registry.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "records/connection.hpp"
#include "support/server_profiles.hpp"
#include "support/testenv.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::test {

using records::Connection;
using records::DbType;

// Connect options of the test server's own account and default database,
// for a session of the test's own beside the program's pools.
inline engines::mysql::ConnectOptions mysql_server_options() {
  const auto& s = testenv::mysql_server();
  engines::mysql::ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = s.user;
  o.password = s.password;
  o.database = s.database;
  return o;
}

inline engines::postgres::ConnectOptions pg_server_options() {
  const auto& s = testenv::postgres_server();
  engines::postgres::ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = s.user;
  o.password = s.password;
  o.database = s.database;
  return o;
}

inline std::string unique_name(const char* prefix) {
  static std::atomic<int> n{0};
  return std::string(prefix) + std::to_string(getpid()) + "_" + std::to_string(++n);
}

// A MariaDB database of its own; `sql` runs statements in it as the admin.
class MysqlScratch {
 public:
  MysqlScratch() : name_(unique_name("qcat_")) {
    engines::mysql::ConnectOptions o = mysql_server_options();
    o.database.reset();
    admin_ = engines::mysql::Connection::connect(o);
    admin_->execute("CREATE DATABASE `" + name_ + "`");
    admin_->execute("USE `" + name_ + "`");
    profile_ = server_profile(DbType::mariadb, unique_name("profile-"));
    profile_.database = name_;
  }
  ~MysqlScratch() {
    connections::close_pools(profile_, name_);
    admin_->execute("DROP DATABASE IF EXISTS `" + name_ + "`");
  }
  void sql(const std::string& statement) { admin_->execute(statement); }
  const std::string& name() const { return name_; }
  const Connection& profile() const { return profile_; }
  // The same account and database through the test server's HTTP tunnel.
  Connection tunnel_profile() const {
    Connection c = testenv::tunnel_profile();
    c.id = profile_.id + "-tunnel";
    c.database = name_;
    return c;
  }

 private:
  std::string name_;
  Connection profile_;
  std::unique_ptr<engines::mysql::Connection> admin_;
};

// A PostgreSQL database of its own, owned by the test user.
class PgScratch {
 public:
  PgScratch() : name_(unique_name("qcat_")), options_(pg_server_options()) {
    engines::postgres::Connection::connect(options_)->execute("CREATE DATABASE \"" + name_ + "\"");
    options_.database = name_;
    db_ = engines::postgres::Connection::connect(options_);
    profile_ = server_profile(DbType::postgres, unique_name("profile-"));
    profile_.database = name_;
  }
  ~PgScratch() {
    connections::close_pools(profile_, name_);
    db_.reset();
    options_.database = testenv::postgres_server().database;
    engines::postgres::Connection::connect(options_)->execute("DROP DATABASE IF EXISTS \"" + name_ +
                                                              "\" WITH (FORCE)");
  }
  void sql(const std::string& statement) { db_->execute(statement); }
  const std::string& name() const { return name_; }
  const Connection& profile() const { return profile_; }

 private:
  std::string name_;
  engines::postgres::ConnectOptions options_;
  std::unique_ptr<engines::postgres::Connection> db_;
  Connection profile_;
};

// An SQLite file of its own in a fresh temporary folder.
class SqliteScratch {
 public:
  SqliteScratch() {
    const std::string path = (dir_ / "catalog.db").string();
    db_ = engines::sqlite::Database::open(path, engines::sqlite::OpenMode::read_write_create);
    profile_.id = unique_name("profile-");
    profile_.db_type = DbType::sqlite;
    profile_.host = path;
  }
  void sql(const std::string& statements) { db_->execute(statements); }
  const Connection& profile() const { return profile_; }

 private:
  testenv::TempDir dir_;
  std::unique_ptr<engines::sqlite::Database> db_;
  Connection profile_;
};

}  // namespace quorsql::test
