// Connect options for the PostgreSQL of scripts/testenv, for tests that open
// their own session.
#pragma once

#include <string>
#include <vector>

#include "engines/postgres/pg_connection.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::engines::postgres {

inline ConnectOptions test_server_options() { return test::pg_server_options(); }

// Every row of `r`, its cells joined by "|" (NULL as "<null>").
inline std::vector<std::string> result_texts(const Result& r) {
  std::vector<std::string> out;
  for (size_t i = 0; i < r.size(); ++i) {
    std::string line;
    for (size_t j = 0; j < r.row(i).size(); ++j)
      line += (j ? "|" : "") + std::string(r.row(i).value(j).value_or("<null>"));
    out.push_back(line);
  }
  return out;
}

}  // namespace quorsql::engines::postgres
