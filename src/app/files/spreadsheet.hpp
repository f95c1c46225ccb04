// Given rows written as a spreadsheet file: an OpenDocument spreadsheet
// (ODS, a ZIP package written with libzip) or an XLSX workbook (libxlsxwriter).
//
// Cells stay text unless their whole column is numeric: a column (by
// position) is numeric when it holds at least one value and every value in
// it is a plain decimal that a spreadsheet number keeps exactly (optional
// "-", no superfluous leading zero, at most 15 significant digits, no
// exponent). So "007", zip codes, long ids and "1e3" keep their text.
//
// Both writers write a temporary file beside `path` and rename it over
// `path` at the end, so a failed export leaves an earlier file untouched.
// Pure functions apart from that file; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::app::files {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// True when `text` is a plain decimal as above.
bool is_exact_number_text(std::string_view text);
// For each position up to the longest row: whether that column is numeric.
std::vector<bool> numeric_columns(const std::vector<Row>& rows);
// The shortest text that reads back to `v`, never in exponent form; "NaN",
// "inf", "-inf" for the special values.
std::string plain_number_text(double v);

// The document body content.xml: one table "Sheet1", the header row of
// string cells, then every item of every row (rows may be longer or
// shorter than the header). Text is escaped (& < > "), and characters that
// XML 1.0 cannot carry (control characters other than tab, LF, CR) become
// U+FFFD so the file stays readable.
std::string ods_content_xml(const std::vector<std::string>& columns, const std::vector<Row>& rows);

// The ODS package: "mimetype" (stored), "META-INF/manifest.xml" and
// "content.xml" (deflated), in that order. Throws Error on failure.
void write_ods_package(const std::string& path, const std::vector<std::string>& columns,
                       const std::vector<Row>& rows);

// One worksheet: bold header row of the column names, then the rows, every
// item written (a row longer than the header keeps its extra items). Throws
// Error, and writes nothing, when the data exceeds what XLSX can hold
// (16,384 columns, 1,048,576 rows, 32,767 characters in a cell) instead of
// writing a shortened workbook.
void write_xlsx_file(const std::string& path, const std::vector<std::string>& columns,
                     const std::vector<Row>& rows);

// The given rows written to `path`: an ODS package when `format` is "ods",
// else an XLSX workbook. Throws Error as the writers do.
void export_query_result(const std::string& path, const std::vector<std::string>& columns,
                         const std::vector<Row>& rows, const std::optional<std::string>& format);

}  // namespace quorsql::app::files
