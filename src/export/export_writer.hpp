// The one writer behind the exports of a table view, a cached query result
// and given rows: it reads the rows of a result cache or an export spool
// (an SQLite file with the table `results`, one compact JSON array of
// strings and nulls per row) with one streamed query and writes delimited
// text, JSON, XML, SQL, XLSX or ODS. The text formats hold one row at a
// time; the spreadsheets write rows as they are read too.
//
// The file appears at its path only once it is complete; a failure leaves
// an earlier file untouched. Runs on the calling thread; the cache file is
// only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/connection.hpp"
#include "records/grid_filter.hpp"
#include "records/options.hpp"

namespace quorsql::exports {

// Writes every cached row in `options.format` and answers the number of
// data rows written. `column_types` may be shorter than `columns`; the SQL
// format and the spreadsheets read it to tell numeric columns. `table_name`
// names the table of the SQL format when `sqlTable` is blank. Throws Error
// with the sink's, the database layer's, the JSON reader's or the
// workbook writer's text, unprefixed.
uint64_t export_from_cache(const std::vector<std::string>& columns,
                           const std::vector<std::string>& column_types,
                           const std::string& table_name, const std::filesystem::path& path,
                           const std::optional<records::CacheSort>& sort,
                           const std::filesystem::path& cache_file, records::DbType engine,
                           const records::ExportOptions& options);

// Per column: its type names a numeric type (is_numeric_type_name).
std::vector<bool> numeric_flags(const std::vector<std::string>& column_types, size_t columns);

}  // namespace quorsql::exports
