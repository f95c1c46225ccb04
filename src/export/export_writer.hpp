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

#include <memory>
#include <string_view>

#include "records/connection.hpp"
#include "records/grid_filter.hpp"
#include "records/options.hpp"

namespace quorsql::exports {

class ExportSink;

// A cached or given row whose byte cell holds only the size of its bytes:
// the row's number (from 1) and the column.
inline constexpr const char* kBytesNotKept =
    "Row {}, column {}: this result keeps only the size of the bytes, not the bytes; export the "
    "table's rows instead to write them in full.";

// True for the formats that TextRowWriter writes (delimited text, JSON,
// XML): every format word but "sql", "xlsx" and "ods".
bool is_row_text_format(const records::ExportOptions& options);

// Delimited text, JSON or XML written from rows handed over cell by cell,
// so a reader can pass its rows straight on. Each row is formatted straight
// into the sink's text buffer; no cell costs an allocation. A row with fewer
// cells than columns is filled with NULL, cells past the last column are
// ignored. Belongs to one export and one thread.
class TextRowWriter {
 public:
  // Resolves the encoding label and creates the temporary file (the
  // sink's Errors). REQUIRES: is_row_text_format(options).
  TextRowWriter(const std::filesystem::path& path, const records::ExportOptions& options);
  ~TextRowWriter();
  TextRowWriter(const TextRowWriter&) = delete;
  TextRowWriter& operator=(const TextRowWriter&) = delete;

  // Writes the opening text (the header line of delimited text).
  // REQUIRES: called once, before the first row.
  void start(const std::vector<std::string>& columns);
  void begin_row();
  void cell(std::optional<std::string_view> text);
  void end_row();
  // Writes the closing text and publishes the file; answers the rows
  // written. REQUIRES: start() ran.
  uint64_t finish();

 private:
  enum class Kind { delimited, json, xml };
  void null_cell();

  const records::ExportOptions& options_;
  Kind kind_;
  std::unique_ptr<ExportSink> sink_;
  std::string delimiter_;
  bool one_byte_;                   // delimited text with a one-byte delimiter and quote
  std::vector<std::string> names_;  // header names, JSON keys or XML element names
  size_t width_ = 0;
  size_t at_ = 0;  // cells of the open row
  uint64_t rows_ = 0;
  bool written_ = false;  // delimited text: anything before this row
  std::string line_;      // the header line
};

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

// Per column: its type names a numeric type (engines::is_numeric_column_type).
std::vector<bool> numeric_flags(const std::vector<std::string>& column_types, size_t columns);

}  // namespace quorsql::exports
