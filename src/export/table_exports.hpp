// The exports of one table that do not go through the export writer: the
// SQL script of a table view (INSERT statements, optionally after the
// table's CREATE script) read straight from the database, and the fixed
// layouts of the whole-table export (comma-separated text, JSON, XML, XLSX,
// ODS) read through an export spool.
//
// Run on the calling thread; every file appears at its path only once it is
// complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engines/table_ddl_record.hpp"
#include "export/table_view.hpp"
#include "records/connection.hpp"
#include "records/grid_filter.hpp"
#include "records/options.hpp"

namespace quorsql::exports {

inline constexpr const char* kNoInsertableColumns = "No insertable columns to export.";

// The insertable columns of `ddl` that `requested` names (ASCII case
// ignored), in table order; every insertable column when `requested` is
// empty.
std::vector<std::string> chosen_insert_columns(const engines::TableDdl& ddl,
                                               const std::vector<std::string>& requested);

// Follows the header of a script whose rows came over the HTTP tunnel in
// pages by their place: the table has no key the pages could follow in the
// view's sort.
inline constexpr const char* kPagesByPlaceNote =
    "-- The rows were read over the HTTP tunnel in pages by their place, each in a request of "
    "its own with no snapshot across them: rows changed while they were read may be missing "
    "here or here twice.\n\n";

// The header of the table view SQL script.
std::string table_view_sql_header(const std::string& table, const std::string& database,
                                  uint64_t rows, const std::string& time);

// Writes the view's rows as INSERT statements and answers their number,
// with the warning of rows read in pages by their place (also said in the
// script's header). Throws "No insertable columns to export.", or the
// filter's, script's, driver's, session's or file's Error unchanged.
ExportedRows export_table_view_sql(const TableView& view, const std::filesystem::path& path,
                                   const records::ExportOptions& options);

// The whole table in the fixed layout of `format` ("json", "xlsx", "ods",
// "xml"; anything else comma-separated text). Every row is exported.
// Answers the warnings of the read (pages_by_place_warning), in order.
std::vector<std::string> export_table(const records::Connection& conn, const std::string& database,
                                      const std::string& table, const std::string& format,
                                      const std::filesystem::path& path);

}  // namespace quorsql::exports
