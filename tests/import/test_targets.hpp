// Test databases for the import tests: MariaDB on the pool and through the
// HTTP tunnel, PostgreSQL and SQLite, each with setup SQL run as the admin
// and rows read back with NULL kept apart from the empty text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "records/connection.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::import::testing {

using Cells = std::vector<catalog::TextCell>;

struct Target {
  records::Connection profile;
  std::string database;
  std::function<void(const std::string&)> sql;
  std::function<std::vector<Cells>(const std::string&)> rows;
  std::shared_ptr<void> keep;
};

inline Target make_target(const std::string& kind) {
  using test::MysqlScratch;
  using test::PgScratch;
  using test::SqliteScratch;
  Target t;
  if (kind == "mariadb" || kind == "tunnel") {
    auto db = std::make_shared<MysqlScratch>();
    t.profile = kind == "tunnel" ? db->tunnel_profile() : db->profile();
    t.database = db->name();
    t.sql = [db](const std::string& s) { db->sql(s); };
    t.rows = [db](const std::string& s) {
      return catalog::mysql_rows(db->profile(), db->name(), s).rows;
    };
    t.keep = db;
  } else if (kind == "postgres") {
    auto db = std::make_shared<PgScratch>();
    t.profile = db->profile();
    t.database = db->name();
    t.sql = [db](const std::string& s) { db->sql(s); };
    t.rows = [db](const std::string& s) {
      return catalog::pg_rows(db->profile(), db->name(), s).rows;
    };
    t.keep = db;
  } else {
    auto db = std::make_shared<SqliteScratch>();
    t.profile = db->profile();
    t.sql = [db](const std::string& s) { db->sql(s); };
    t.rows = [db](const std::string& s) {
      const auto session = catalog::open_session(db->profile(), "");
      return session->rows(s).rows;
    };
    t.keep = db;
  }
  return t;
}

}  // namespace quorsql::import::testing
