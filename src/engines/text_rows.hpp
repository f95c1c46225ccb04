// The form in which catalog and listing statements come back on every engine
// and road: column names and rows of optional texts (none for SQL NULL).
// Catalog cells are names, type words and counts, which every engine sends
// as text, so one form serves the pools and the HTTP tunnel alike.
// Plain values; one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::engines {

using TextCell = std::optional<std::string>;
using TextRow = std::vector<TextCell>;

struct TextRows {
  std::vector<std::string> columns;
  std::vector<TextRow> rows;

  // Position of the first column whose name equals `name` ignoring ASCII
  // case; none when there is no such column.
  std::optional<size_t> find(std::string_view name) const;
};

// The cell at `i`, none when the row is shorter.
const TextCell& cell_at(const TextRow& row, size_t i);
// The cell at `i` as text; the empty text for NULL or a short row.
std::string text_at(const TextRow& row, size_t i);
// The cell under the column `name` (ASCII case ignored); none when the
// column or the cell is missing or NULL.
TextCell cell_named(const TextRows& rows, const TextRow& row, std::string_view name);
std::string text_named(const TextRows& rows, const TextRow& row, std::string_view name);

}  // namespace quorsql::engines
