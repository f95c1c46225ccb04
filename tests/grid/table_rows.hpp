// What a table holds, read back for the grid tests through the grid's own
// session: every row of a query, its cells joined by "|", NULL as "<null>".
#pragma once

#include <string>
#include <vector>

#include "grid/statements.hpp"

namespace quorsql::grid::testing {

inline std::vector<std::string> rows_of(const records::Connection& c, const std::string& d,
                                        const std::string& q) {
  const auto session = open_grid_session(c, d);
  const Place s = place_of(*session, d);
  std::vector<std::string> out;
  for (const auto& r : rows_kept(s.session, q, {}).rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + (r[i] ? *r[i] : "<null>");
    out.push_back(line);
  }
  return out;
}

}  // namespace quorsql::grid::testing
