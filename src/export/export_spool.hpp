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

#include "query/result_cache.hpp"
#include "query/spooler.hpp"

namespace quorsql::exports {

// Owns the file: the destructor closes it and deletes the files.
class ExportSpool {
 public:
  // Creates the file and its table. Throws the cache's Error unchanged.
  ExportSpool();
  ~ExportSpool();
  ExportSpool(const ExportSpool&) = delete;
  ExportSpool& operator=(const ExportSpool&) = delete;

  const std::filesystem::path& path() const { return path_; }
  query::CacheFile& cache() { return *cache_; }
  // Closes the file and deletes the files now; never fails. Idempotent.
  void remove();

 private:
  std::filesystem::path path_;
  std::unique_ptr<query::CacheFile> cache_;
};

// Removes spool files no live export holds. Answers how many it removed.
size_t remove_stale_export_spools();
// The same, only on the first call of a run; every export calls it, with
// a spool or without.
void remove_stale_export_spools_once();

// Writes the row texts to a spool on the calling thread, a batch of 500 at
// a time, one transaction per batch; throws the cache's Error.
class SpoolWriter final : public query::CacheRowWriter {
 public:
  explicit SpoolWriter(query::CacheFile& cache) : cache_(cache) {}

  // A file carries every byte of a byte column.
  engines::BytesText bytes_text() const override { return engines::BytesText::hex; }
  // Writes the partly filled batch. Call after the last row.
  void finish() { flush(); }

 private:
  void write_batch(query::RowTexts batch, uint64_t) override {
    query::result_cache_insert_texts(cache_, batch);
  }

  query::CacheFile& cache_;
};

}  // namespace quorsql::exports
