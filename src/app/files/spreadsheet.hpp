// Given rows written as a spreadsheet file: an OpenDocument spreadsheet
// (ODS) or an XLSX workbook, by the exports' writers
// (export/spreadsheet.hpp), which write a temporary file beside `path` and
// rename it over `path` at the end, so a failed export leaves an earlier
// file untouched.
//
// Cells stay text unless their whole column is numeric: a column (by
// position) is numeric when it holds at least one value and every value in
// it is a plain decimal that a spreadsheet number keeps exactly
// (exports::is_exact_number_text). So "007", zip codes, long ids and "1e3"
// keep their text.
//
// Pure functions apart from that file; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/spreadsheet.hpp"

namespace quorsql::app::files {

using Cell = exports::Cell;
using Row = exports::Row;

// For each position up to the longest row: whether that column is numeric.
std::vector<bool> numeric_columns(const std::vector<Row>& rows);

// The document body content.xml: one table "Sheet1", the header row of
// string cells, then every item of every row (rows may be longer or
// shorter than the header), as exports::write_ods_package writes it.
std::string ods_content_xml(const std::vector<std::string>& columns, const std::vector<Row>& rows);

// The ODS package of exports::write_ods_package. Throws Error on failure.
void write_ods_package(const std::string& path, const std::vector<std::string>& columns,
                       const std::vector<Row>& rows);

// One worksheet: bold header row of the column names, then the rows; items
// beyond the header's width are not written. Throws Error, and writes
// nothing, when the data exceeds what XLSX can hold (16,384 columns,
// 1,048,576 rows, 32,767 characters in a cell) instead of writing a
// shortened workbook; all rows are checked before the file is begun.
void write_xlsx_file(const std::string& path, const std::vector<std::string>& columns,
                     const std::vector<Row>& rows);

// The given rows written to `path`: an ODS package when `format` is "ods",
// else an XLSX workbook. Throws Error as the writers do.
void export_query_result(const std::string& path, const std::vector<std::string>& columns,
                         const std::vector<Row>& rows, const std::optional<std::string>& format);

}  // namespace quorsql::app::files
