// The bodies of the export commands, callable without the command layer.
// Each answers the number of rows written; the file appears at its path
// only when complete. Safe from any worker thread: each call has its own
// spool or stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "export/table_view.hpp"
#include "query/row_text.hpp"
#include "records/connection.hpp"
#include "records/grid_filter.hpp"
#include "records/options.hpp"

namespace quorsql::exports {

inline constexpr const char* kQueryCacheNotFound = "Query cache not found";
inline constexpr const char* kByteMarkShape = "A byte mark is [row, column, bytes].";

// "sql" (exactly) reads the database straight into INSERT statements;
// delimited text, JSON, XML and XLSX (not from PostgreSQL) are written
// straight from the row stream; ODS and PostgreSQL's XLSX go through a
// spool and the export writer. Answers the rows written and the warnings of
// the read (pages_by_place_warning).
ExportedRows export_table_view(const TableView& view, const std::filesystem::path& path,
                               const records::ExportOptions& options);
// The rows written alone, for callers that hold the view's parts and show
// no warnings.
inline uint64_t export_table_view(const records::Connection& conn, const std::string& database,
                                  const std::string& table,
                                  const std::optional<records::GridFilter>& filter,
                                  const std::optional<records::GridSort>& sort,
                                  const std::vector<std::string>& columns,
                                  const std::filesystem::path& path,
                                  const records::ExportOptions& options) {
  return export_table_view(TableView{conn, database, table, filter, sort, columns}, path, options)
      .rows;
}

// The cells of given rows that show a byte value by its size, each
// [row, column, bytes] (from 0), as the window's pages mark them.
using ByteMarks = std::vector<std::vector<uint64_t>>;

// The rows handed over, through a spool, in the given order. A cell that
// `marks` names holds only the size of its bytes and is refused as a cached
// one is (kBytesNotKept); every other cell is data, whatever it reads.
// Without marks (a caller that holds none) a byte column's cell reading
// "<binary N bytes>" is taken for such a size. A mark
// that is not three numbers is refused; one naming no cell is ignored.
uint64_t export_rows(const std::vector<std::string>& columns,
                     const std::vector<std::string>& column_types,
                     const std::vector<query::Row>& rows, const std::filesystem::path& path,
                     const records::ExportOptions& options, records::DbType engine,
                     const std::string& table,
                     const std::optional<ByteMarks>& marks = std::nullopt);

// The cached result of an earlier execute_query run. Throws "Query cache
// not found" for an id that is not registered (exact match).
uint64_t export_query_from_cache(const std::string& query_id, const std::filesystem::path& path,
                                 const records::ExportOptions& options,
                                 const std::optional<records::CacheSort>& sort,
                                 records::DbType engine);

}  // namespace quorsql::exports
