// Scratch databases on the real servers of scripts/testenv, for the tests
// of every module: each test gets a database with a unique name (and, on
// SQLite, a file of its own) and drops it afterwards, closing the cached
// pools of that database first. Also the plain profiles of the test servers,
// as the user interface would send them. One test thread per object.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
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

// The pid alone repeats once pids wrap in a long run, and a test killed on
// its time limit leaves its database behind under that name.
inline std::string unique_name(const char* prefix) {
  static std::atomic<int> n{0};
  static const std::string run = [] {
    char tag[9];
    std::snprintf(tag, sizeof tag, "%06x",
                  static_cast<unsigned>(std::random_device{}() & 0xffffffu));
    return std::string(tag);
  }();
  return std::string(prefix) + std::to_string(getpid()) + "_" + run + "_" + std::to_string(++n);
}

namespace scratch_detail {

// The names in `dir`, sorted; none when it cannot be read from here (a
// server on another machine).
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string listed(const std::vector<std::string>& names) {
  if (names.empty()) return "nothing";
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace scratch_detail

// Drops the scratch database `name` on the MariaDB test server and never
// throws: it runs in destructors, where a throw ends the whole test program.
// MariaDB refuses DROP DATABASE (errno 39) while the database's folder holds
// a file it does not own as a table there (a trigger file or #sql file a
// cut statement left); a second session's table appears the same way. So a
// refused drop is retried, on a fresh session, as is; then once more after
// the files still in the folder are removed, when the folder is on this
// machine. A drop that needed that is noted on stderr; one that still fails
// fails the test, naming what was left behind.
inline void drop_mysql_scratch(engines::mysql::Connection* admin, const std::string& name) {
  namespace fs = std::filesystem;
  const std::string drop = "DROP DATABASE IF EXISTS `" + name + "`";
  std::string refused;
  try {
    if (admin == nullptr) throw Error("no admin session");
    admin->execute(drop);
    return;
  } catch (const std::exception& e) {
    refused = e.what();
  }
  fs::path folder;
  std::vector<std::string> removed;
  try {
    engines::mysql::ConnectOptions o = mysql_server_options();
    o.database.reset();
    auto fresh = engines::mysql::Connection::connect(o);
    try {
      fresh->execute(drop);
      std::cerr << "[scratch] " << name << " dropped on a second try after: " << refused << "\n";
      return;
    } catch (const Error& e) {
      refused += std::string("; again: ") + e.what();
    }
    if (auto dir = fresh->query_value("SELECT @@datadir")) folder = fs::path(*dir) / name;
    for (const auto& f : scratch_detail::names_in(folder)) {
      std::error_code ec;
      if (fs::remove(folder / f, ec)) removed.push_back(f);
    }
    fresh->execute(drop);
    std::cerr << "[scratch] " << name << " dropped after removing "
              << scratch_detail::listed(removed)
              << " from its folder; the first drop said: " << refused << "\n";
  } catch (const std::exception& e) {
    ADD_FAILURE() << "scratch database " << name << " is left on the server: " << refused
                  << "; the retry said: " << e.what() << "; removed "
                  << scratch_detail::listed(removed) << "; its folder "
                  << (folder.empty()
                          ? std::string("is unknown")
                          : folder.string() + " holds " +
                                scratch_detail::listed(scratch_detail::names_in(folder)));
  }
}

// Drops the scratch database `name` on the PostgreSQL test server, closing
// its sessions; never throws (see drop_mysql_scratch), fails the test when
// the database stays.
inline void drop_pg_scratch(const std::string& name) {
  const std::string drop = "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)";
  std::string refused;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      engines::postgres::Connection::connect(pg_server_options())->execute(drop);
      if (attempt > 0)
        std::cerr << "[scratch] " << name << " dropped on a second try after: " << refused << "\n";
      return;
    } catch (const std::exception& e) {
      refused += (refused.empty() ? "" : "; then: ") + std::string(e.what());
    }
  }
  ADD_FAILURE() << "scratch database " << name << " is left on the server: " << refused;
}

// A MariaDB database of its own; `sql` runs statements in it as the admin.
class MysqlScratch {
 public:
  // On the test server, or with `port` on another of its accounts (the one
  // that folds table names: testenv::MysqlServer::folding_port).
  explicit MysqlScratch(unsigned port = 0) : name_(unique_name("qcat_")) {
    engines::mysql::ConnectOptions o = mysql_server_options();
    o.database.reset();
    if (port) o.port = static_cast<uint16_t>(port);
    admin_ = engines::mysql::Connection::connect(o);
    admin_->execute("CREATE DATABASE `" + name_ + "`");
    admin_->execute("USE `" + name_ + "`");
    profile_ = server_profile(DbType::mariadb, unique_name("profile-"));
    profile_.database = name_;
    if (port) profile_.port = static_cast<uint16_t>(port);
  }
  ~MysqlScratch() {
    connections::close_pools(profile_, name_);
    drop_mysql_scratch(admin_.get(), name_);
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
    drop_pg_scratch(name_);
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
