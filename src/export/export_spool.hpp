// The export spool: a private SQLite file "quorsql_export_<id>.db" in the
// private temporary folder, in the form of the result cache (table
// `results`), that holds the rows of one export between the reader and the
// writer. Each export has its own spool; it is removed with its "-wal" and
// "-shm" files when the export ends, whatever the outcome. Spools that a
// crashed run left behind are removed when the first export of a run
// starts, whether it needs a spool or not.
//
// An ExportSpool belongs to one export; the batch writer is used from one
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engines/row_sink.hpp"
#include "query/result_cache.hpp"

namespace quorsql::exports {

inline constexpr size_t kSpoolBatchRows = 500;

// Owns the file: the destructor closes the pool and deletes the files.
class ExportSpool {
 public:
  // Creates the file and its table. Throws the cache's Error unchanged.
  ExportSpool();
  ~ExportSpool();
  ExportSpool(const ExportSpool&) = delete;
  ExportSpool& operator=(const ExportSpool&) = delete;

  const std::filesystem::path& path() const { return path_; }
  query::CachePool& pool() { return *pool_; }
  // Closes the pool and deletes the files now; never fails. Idempotent.
  void remove();

 private:
  std::filesystem::path path_;
  std::unique_ptr<query::CachePool> pool_;
};

// Removes spool files no live export holds. Answers how many it removed.
size_t remove_stale_export_spools();
// The same, only on the first call of a run; every export calls it, with
// a spool or without.
void remove_stale_export_spools_once();

// A RowSink that turns each row into its row text and writes the texts to
// a spool 500 at a time, one transaction per batch.
class SpoolWriter final : public engines::RowSink {
 public:
  explicit SpoolWriter(query::CachePool& pool) : pool_(pool) {}

  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override;
  bool has_columns() const override { return has_columns_; }
  void begin_row() override;
  void cell(std::optional<std::string_view> text) override;
  void end_row() override;
  uint64_t rows_total() const override { return rows_; }
  // A file carries every byte of a byte column.
  engines::BytesText bytes_text() const override { return engines::BytesText::hex; }

  // A whole row at once.
  void add_row(const query::Row& row);
  // Writes the partly filled batch. Call after the last row.
  void finish();

  std::vector<std::string>& columns() { return columns_; }
  std::vector<std::string>& column_types() { return types_; }

 private:
  void push(std::string text);

  query::CachePool& pool_;
  std::vector<std::string> batch_;
  std::string row_;
  bool first_cell_ = true;
  uint64_t rows_ = 0;
  bool has_columns_ = false;
  std::vector<std::string> columns_;
  std::vector<std::string> types_;
};

}  // namespace quorsql::exports
