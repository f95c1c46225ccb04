// One end of a copy in the tests: a profile and its database, and the
// rows of a query on it, read by the catalog's readers as texts.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/sources.hpp"
#include "connections/session.hpp"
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
    const auto db = catalog::open_session(s.profile, "");
    return db->rows(sql).rows;
  }
  return catalog::mysql_rows(s.profile, s.db, sql).rows;
}

inline bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

inline std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += s + "\n";
  return out;
}

}  // namespace quorsql::transfer::testing
