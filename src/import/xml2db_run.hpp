// The XML/JSON import: the analysis behind `xml2db_analyze` and the run
// behind `xml2db_execute` (analysis again, target database, old tables
// dropped, new tables created, rows copied, indexes and foreign keys
// added), reporting each step in `xml2db-progress` events.
//
// Rows are buffered per table by an ImportSink and written through the row
// import (bounded transactions of multi-row INSERTs, the HTTP tunnel for a
// MySQL-family profile that has one); SQL Server gets literal INSERTs of
// 200 rows. Every call blocks its thread (a worker of the command pool);
// runs share nothing but the connection pools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import/row_statements.hpp"
#include "import/xml2db_model.hpp"
#include "records/connection.hpp"
#include "records/long_results.hpp"
#include "records/options.hpp"

namespace quorsql::import {

// The model of the file for `engine`; `prefix` is already normalised.
// Throws the scan's Error texts.
Xml2DbModel analyze_import_file(const std::string& path, std::string_view prefix,
                                records::DbType engine);

// The answer of `xml2db_analyze` as JSON text: root, elements_scanned,
// tables, ddl.
std::string xml2db_analyze(const std::string& path, records::DbType engine,
                           const records::Xml2DbOptions& options);

// Rows of one import, buffered per model table and written when a table's
// buffer holds `batch_size` rows. One thread.
class ImportSink {
 public:
  // A batch size of 0 is taken as 1. REQUIRES: `conn` and `model` outlive
  // the sink.
  ImportSink(const records::Connection& conn, std::string database, const Xml2DbModel& model,
             std::uint32_t batch_size);

  // Buffers the row; writes the table's buffer when it is full. Throws the
  // write's Error; the failed flush's rows are not counted.
  void push_import_row(std::size_t table, ImportRow cells);
  void flush_import_table(std::size_t table);
  // Every table in model order; stops at the first failure.
  void flush_import_tables();

  std::uint64_t written(std::size_t table) const { return written_[table]; }
  std::uint64_t pending(std::size_t table) const { return pending_[table].size(); }

 private:
  const records::Connection& conn_;
  std::string database_;
  const Xml2DbModel& model_;
  std::size_t batch_size_;
  std::vector<std::vector<ImportRow>> pending_;
  std::vector<std::uint64_t> written_;
};

using records::Xml2DbTableResult;

// The body of `xml2db_execute`. Throws Error with the failing step's text;
// tables created and rows written before it stay.
std::vector<Xml2DbTableResult> xml2db_run(const std::string& path, const records::Connection& conn,
                                          const std::string& database,
                                          const records::Xml2DbOptions& options);

// The answer of `xml2db_execute`: [{table, rows_inserted, error}, ...].
std::string xml2db_results_json(const std::vector<Xml2DbTableResult>& results);

}  // namespace quorsql::import
