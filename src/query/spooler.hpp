// Writes rows into a result cache. CacheRowWriter, shared with the export
// spool, writes each row's text as the engine hands over its cells, into
// one buffer that is one batch (one transaction): kBatchRows texts, fewer
// when they reach kBatchFlushBytes or the row count a multiple of
// kProgressEvery. The Spooler
// writes the rows of one query run, and every 10,000 rows a
// "query_progress" event tells the user interface the running count.
//
// Reading the server and writing the cache overlap: full batches go through
// a bounded queue (kQueuedBatches) to a writer thread of the Spooler's own,
// which writes each batch and then, when the rows written reach a multiple
// of 10,000, emits the event, so every row an event counts is in the cache.
// A failed write is thrown when the next batch is handed over, or from
// finish().
//
// A CacheRowWriter, and a Spooler, belongs to one run: its RowSink calls and
// finish() come from one thread at a time. The cache file must outlive a Spooler; the
// destructor stops the writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/row_sink.hpp"
#include "query/result_cache.hpp"
#include "query/row_text.hpp"

namespace quorsql::query {

// Narrow rows come in large batches, so the hand-over to the writer and
// the transaction are paid seldom; wide ones are held to the byte mark, so
// the queue's memory does not grow with the width of a row.
inline constexpr size_t kBatchRows = 5000;
inline constexpr size_t kBatchFlushBytes = 256 * 1024;
inline constexpr uint64_t kProgressEvery = 10000;
// Full batches waiting for the writer; the reader waits when they are all taken.
inline constexpr size_t kQueuedBatches = 4;

inline constexpr const char* kWindowGone =
    "The window that ran this query has closed; the query was stopped and its rows removed.";

// The rows handed over, each as its row text, in batches of kBatchRows;
// what becomes of a full batch is the subclass's write_batch.
class CacheRowWriter : public engines::RowSink {
 public:
  // The column names and type names, taken from the first row (or from a
  // reply that lists them without rows). Ignored once set.
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override;
  bool has_columns() const override { return has_columns_; }

  // Adds one row cell by cell: begin_row, cell per column, end_row.
  void begin_row() override;
  void cell(std::optional<std::string_view> text) override;
  void plain_cell(std::string_view text) override;
  // Keeps the size text and marks the cell, so the cache tells it apart
  // from a text that reads the same.
  void bytes_cell(size_t n) override;
  void end_row() override;
  // Adds one whole row.
  void add_row(const Row& row);

  uint64_t rows_total() const override { return rows_; }
  std::vector<std::string>& columns() { return columns_; }
  std::vector<std::string>& column_types() { return types_; }

 protected:
  CacheRowWriter();
  // Hands the partly filled batch to write_batch, when it holds a row.
  void flush();

 private:
  // Takes one batch of row texts; `rows_after` counts every row handed
  // over so far, those of `batch` included. Throws to end the run.
  virtual void write_batch(RowTexts batch, uint64_t rows_after) = 0;
  // Counts the row just ended in `batch_`; a full batch is handed over.
  void row_ended();

  RowTexts batch_;
  // The text of the row being written: the open end of `batch_`.
  std::string* row_ = nullptr;
  size_t col_ = 0;  // cells of the open row
  uint64_t rows_ = 0;
  bool has_columns_ = false;
  std::vector<std::string> columns_;
  std::vector<std::string> types_;
};

class Spooler final : public CacheRowWriter {
 public:
  Spooler(std::string cache_id, CacheFile& file);
  ~Spooler() override;
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;

  // Writes what is left of the batch and waits until the writer has written
  // every batch; throws the first write's Error. REQUIRES: called once,
  // after the last row.
  void finish();

  // Once `stop` is set, the next handed-over batch (and finish) throws
  // Error(`why`) instead: nobody is left to read the rows. May be given
  // more than one stop.
  void stop_when(std::shared_ptr<const std::atomic<bool>> stop,
                 std::string_view why = kWindowGone) {
    stops_.emplace_back(std::move(stop), std::string(why));
  }

  // A result shows byte columns by their size, whatever the bytes.
  engines::BytesText bytes_text() const override { return engines::BytesText::size_only; }
  const std::string& cache_id() const { return cache_id_; }

 private:
  struct Writer;
  void write_batch(RowTexts batch, uint64_t rows_after) override;

  std::string cache_id_;
  std::unique_ptr<Writer> writer_;
  std::vector<std::pair<std::shared_ptr<const std::atomic<bool>>, std::string>> stops_;
  void throw_if_stopped() const;
};

// The payload of "query_progress": {"query_id":"...","rows":N}.
std::string progress_payload(std::string_view cache_id, uint64_t rows);

}  // namespace quorsql::query
