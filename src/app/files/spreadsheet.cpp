/*
 * Writes rows already held in memory as ODS or XLSX. The writers are given the column names, one
 * numeric flag per column and a source that yields the rows. The flags depend on every value of a
 * column, so the rows are read through once for them before any writer starts. XLSX output has one
 * step more, a check against the format's limits, which must come before the writer is called.
 */
#include "app/files/spreadsheet.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/utf8.hpp"

namespace quorsql::app::files {

namespace {

// This command has every row at hand, so it refuses an oversized sheet
// before a file is begun, with texts that name the rows it was given.
void check_xlsx_limits(const std::vector<std::string>& columns, const std::vector<Row>& rows) {
  const std::size_t width = columns.size();
  if (width > exports::kXlsxMaxColumns)
    throw Error::format("An XLSX sheet holds at most {} columns; these rows have {}",
                        exports::kXlsxMaxColumns, width);
  // The header takes one sheet row, so 1,048,575 data rows still fit and one more is refused.
  if (rows.size() + 1 > exports::kXlsxMaxRows)
    throw Error::format("An XLSX sheet holds at most {} rows; these rows need {} with the header",
                        exports::kXlsxMaxRows, rows.size() + 1);
  auto check_cell = [](std::string_view text, std::size_t row, std::size_t col) {
    if (core::utf8_code_points(text) > exports::kXlsxMaxCellChars)
      throw Error::format(
          "An XLSX cell holds at most {} characters; the text in row {}, column {} is longer",
          exports::kXlsxMaxCellChars, row, col);
  };
  for (std::size_t c = 0; c < width; ++c) check_cell(columns[c], 1, c + 1);
  // Only cells that will be written are measured: items past the header's width and null cells are
  // skipped. Rows are reported as the sheet numbers them, so the first data row, r = 0, is row 2.
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < std::min(rows[r].size(), width); ++c)
      if (rows[r][c]) check_cell(*rows[r][c], r + 2, c + 1);
}

}  // namespace

std::vector<bool> numeric_columns(const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const Row& r : rows) width = std::max(width, r.size());
  // Two flags are needed because a column of nulls never meets a value that would clear `numeric`.
  // For the rows {"1", null} and {"x", null, "2.5"} only the third column ends up numeric: "x"
  // clears the first and the second was never seen.
  std::vector<bool> seen(width, false), numeric(width, true);
  for (const Row& r : rows) {
    for (std::size_t c = 0; c < r.size(); ++c) {
      if (!r[c]) continue;
      seen[c] = true;
      if (numeric[c] && !exports::is_exact_number_text(*r[c])) numeric[c] = false;
    }
  }
  for (std::size_t c = 0; c < width; ++c) numeric[c] = numeric[c] && seen[c];
  return numeric;
}

std::string ods_content_xml(const std::vector<std::string>& columns, const std::vector<Row>& rows) {
  return exports::ods_content_xml(columns, numeric_columns(rows), exports::rows_source(rows));
}

void write_ods_package(const std::string& path, const std::vector<std::string>& columns,
                       const std::vector<Row>& rows) {
  exports::write_ods_package(path, columns, numeric_columns(rows), exports::rows_source(rows));
}

void write_xlsx_file(const std::string& path, const std::vector<std::string>& columns,
                     const std::vector<Row>& rows) {
  check_xlsx_limits(columns, rows);
  exports::write_xlsx_file(path, columns, numeric_columns(rows), exports::rows_source(rows));
}

void export_query_result(const std::string& path, const std::vector<std::string>& columns,
                         const std::vector<Row>& rows, const std::optional<std::string>& format) {
  // The match is exact: a missing format, "ODS" in capitals or any unknown word gives XLSX.
  if (format && *format == "ods")
    write_ods_package(path, columns, rows);
  else
    write_xlsx_file(path, columns, rows);
}

}  // namespace quorsql::app::files
