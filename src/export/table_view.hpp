// One table as the data grid shows it: the rows its filter keeps, in its
// sort, with the chosen columns. A plain value; safe to copy between
// threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/connection.hpp"
#include "records/grid_filter.hpp"

namespace quorsql::exports {

struct TableView {
  records::Connection conn;
  std::string database;
  std::string table;
  std::optional<records::GridFilter> filter;
  std::optional<records::GridSort> sort;
  std::vector<std::string> columns;  // none: every column
};

// What an export of a view answers: the rows written, and what the user
// must know of them (pages_by_place_warning), in order.
struct ExportedRows {
  uint64_t rows = 0;
  std::vector<std::string> warnings;
};

}  // namespace quorsql::exports
