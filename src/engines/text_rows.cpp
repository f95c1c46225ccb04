/*
 * Reads cells by position or by column name, treating a missing column, a short row and SQL NULL
 * alike. The lookups by name resolve a position first and then go through cell_at.
 */
#include "engines/text_rows.hpp"

#include "core/text.hpp"

namespace quorsql::engines {

std::optional<size_t> TextRows::find(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (core::iequals_ascii(columns[i], name)) return i;
  return std::nullopt;
}

const TextCell& cell_at(const TextRow& row, size_t i) {
  // Static, because the returned reference must outlive the call.
  static const TextCell kNone;
  return i < row.size() ? row[i] : kNone;
}

std::string text_at(const TextRow& row, size_t i) { return cell_at(row, i).value_or(""); }

TextCell cell_named(const TextRows& rows, const TextRow& row, std::string_view name) {
  auto pos = rows.find(name);
  if (!pos) return std::nullopt;
  return cell_at(row, *pos);
}

std::string text_named(const TextRows& rows, const TextRow& row, std::string_view name) {
  return cell_named(rows, row, name).value_or("");
}

}  // namespace quorsql::engines
