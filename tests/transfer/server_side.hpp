// One end of a copy in the tests: a profile and its database, and the
// rows of a query on it, read by the catalog's readers as texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/sources.hpp"
#include "records/connection.hpp"

namespace quorsql::transfer::testing {

struct Side {
  records::Connection profile;
  std::string db;
};

using Rows = std::vector<std::vector<std::optional<std::string>>>;

inline Rows select(const Side& s, const std::string& sql) {
  if (s.profile.db_type == records::DbType::postgres)
    return catalog::pg_rows(s.profile, s.db, sql).rows;
  if (s.profile.db_type == records::DbType::sqlite) {
    catalog::SqliteSession db(s.profile);
    return db.rows(sql).rows;
  }
  return catalog::mysql_rows(s.profile, s.db, sql).rows;
}

}  // namespace quorsql::transfer::testing
