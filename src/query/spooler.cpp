#include "query/spooler.hpp"

#include "core/events.hpp"
#include "core/json_writer.hpp"

namespace quorsql::query {

std::string progress_payload(std::string_view cache_id, uint64_t rows) {
  core::JsonWriter w;
  w.begin_object();
  w.key("query_id");
  w.value(cache_id);
  w.key("rows");
  w.value(rows);
  w.end_object();
  return w.take();
}

Spooler::Spooler(std::string cache_id, CachePool& pool)
    : cache_id_(std::move(cache_id)), pool_(pool) {
  batch_.reserve(kBatchRows);
}

void Spooler::set_columns(std::vector<std::string> names, std::vector<std::string> types) {
  if (has_columns_) return;
  columns_ = std::move(names);
  types_ = std::move(types);
  has_columns_ = true;
}

void Spooler::begin_row() {
  row_.clear();
  row_.push_back('[');
  first_cell_ = true;
}

void Spooler::cell(std::optional<std::string_view> text) {
  if (!first_cell_) row_.push_back(',');
  first_cell_ = false;
  if (text)
    core::append_json_string(row_, *text);
  else
    row_.append("null");
}

void Spooler::end_row() {
  row_.push_back(']');
  batch_.push_back(row_);
  ++rows_;
  if (batch_.size() == kBatchRows) {
    result_cache_insert_batch(pool_, batch_);
    batch_.clear();
  }
  // Every event follows a batch write, so each row it counts is on disk.
  if (rows_ % kProgressEvery == 0) {
    try {
      core::emit_event("query_progress", progress_payload(cache_id_, rows_));
    } catch (const std::exception&) {
      // A window that cannot take the event does not stop the run.
    }
  }
}

void Spooler::finish() {
  result_cache_insert_batch(pool_, batch_);
  batch_.clear();
}

}  // namespace quorsql::query
