// Writes the rows of one run into its result cache: each row becomes its row
// text as the engine hands over its cells, 500 texts make one batch (one
// transaction), and every 10,000 rows a "query_progress" event tells the
// user interface the running count. At most one batch is held in memory.
//
// A Spooler belongs to one run and one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/row_sink.hpp"
#include "query/result_cache.hpp"

namespace quorsql::query {

inline constexpr size_t kBatchRows = 500;
inline constexpr uint64_t kProgressEvery = 10000;

class Spooler final : public engines::RowSink {
 public:
  Spooler(std::string cache_id, CachePool& pool);

  // The column names and type names, taken from the first row (or from a
  // reply that lists them without rows). Ignored once set.
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override;
  bool has_columns() const override { return has_columns_; }

  // Adds one row cell by cell: begin_row, cell per column, end_row.
  void begin_row() override;
  void cell(std::optional<std::string_view> text) override;
  void end_row() override;
  // Writes what is left of the batch. REQUIRES: called once, after the last row.
  void finish();

  uint64_t rows_total() const override { return rows_; }
  const std::string& cache_id() const { return cache_id_; }
  std::vector<std::string>& columns() { return columns_; }
  std::vector<std::string>& column_types() { return types_; }

 private:
  std::string cache_id_;
  CachePool& pool_;
  std::vector<std::string> batch_;
  std::string row_;
  bool first_cell_ = true;
  uint64_t rows_ = 0;
  bool has_columns_ = false;
  std::vector<std::string> columns_;
  std::vector<std::string> types_;
};

// The payload of "query_progress": {"query_id":"...","rows":N}.
std::string progress_payload(std::string_view cache_id, uint64_t rows);

}  // namespace quorsql::query
