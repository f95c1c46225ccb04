#include "query/spooler.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/json_writer.hpp"
#include "records/codec.hpp"

namespace quorsql::query {
namespace {

struct QueryProgress {
  std::string query_id;
  uint64_t rows = 0;
};

}  // namespace
}  // namespace quorsql::query

namespace quorsql::records {

template <>
struct RecordDesc<query::QueryProgress> {
  using Self = query::QueryProgress;
  static constexpr std::string_view name = "QueryProgress";
  static constexpr auto fields = std::make_tuple(QUORSQL_FIELD(query_id), QUORSQL_FIELD(rows));
};

}  // namespace quorsql::records

namespace quorsql::query {

std::string progress_payload(std::string_view cache_id, uint64_t rows) {
  core::JsonWriter w;
  records::write_record(w, QueryProgress{std::string(cache_id), rows});
  return w.take();
}

struct Spooler::Writer {
  struct Batch {
    RowTexts rows;
    uint64_t rows_after = 0;  // rows written once this batch is in
  };

  Writer(std::string_view id, CacheFile& f) : cache_id(id), file(f) {
    thread = std::thread([this] { run(); });
  }

  // Waits while the queue is full. Throws the writer's error.
  void push(Batch b) {
    std::unique_lock lock(mutex);
    has_room.wait(lock, [&] { return queue.size() < kQueuedBatches || error; });
    if (error) std::rethrow_exception(error);
    queue.push_back(std::move(b));
    has_work.notify_one();
  }

  // Writes what is queued, then ends the thread. Throws the writer's error.
  void drain() {
    {
      std::lock_guard lock(mutex);
      closing = true;
      has_work.notify_one();
    }
    if (thread.joinable()) thread.join();
    if (error) std::rethrow_exception(error);
  }

  // Drops what is queued and ends the thread: the run failed.
  void abandon() noexcept {
    {
      std::lock_guard lock(mutex);
      queue.clear();
      closing = true;
      has_work.notify_one();
    }
    if (thread.joinable()) thread.join();
  }

  void run() {
    for (;;) {
      Batch b;
      {
        std::unique_lock lock(mutex);
        has_work.wait(lock, [&] { return !queue.empty() || closing; });
        if (queue.empty()) return;
        b = std::move(queue.front());
        queue.pop_front();
        has_room.notify_one();
        if (error) continue;  // after a failure only the reader's exit matters
      }
      try {
        result_cache_insert_texts(file, b.rows);
      } catch (...) {
        std::lock_guard lock(mutex);
        error = std::current_exception();
        has_room.notify_all();
        continue;
      }
      if (b.rows_after % kProgressEvery == 0) {
        try {
          core::emit_event("query_progress", progress_payload(cache_id, b.rows_after));
        } catch (const std::exception&) {
          // A window that cannot take the event does not stop the run.
        }
        // A growing run makes room by the older caches nobody is reading.
        trim_result_caches(result_cache_budget());
      }
    }
  }

  std::string cache_id;
  CacheFile& file;
  std::mutex mutex;
  std::condition_variable has_work, has_room;
  std::deque<Batch> queue;
  bool closing = false;
  std::exception_ptr error;
  std::thread thread;
};

// Room for a quarter of the byte mark before the buffer grows; a batch
// after the first starts with the room the one before it took.
constexpr size_t kBatchBytes = kBatchFlushBytes / 4;

CacheRowWriter::CacheRowWriter() { batch_.reserve(kBatchRows, kBatchBytes); }

void CacheRowWriter::set_columns(std::vector<std::string> names, std::vector<std::string> types) {
  if (has_columns_) return;
  columns_ = std::move(names);
  types_ = std::move(types);
  has_columns_ = true;
}

void CacheRowWriter::begin_row() {
  row_ = &batch_.begin_row();
  row_->push_back('[');
  col_ = 0;
}

void CacheRowWriter::cell(std::optional<std::string_view> text) {
  if (col_++ != 0) row_->push_back(',');
  if (text)
    core::append_json_string(*row_, *text);
  else
    row_->append("null");
}

void CacheRowWriter::plain_cell(std::string_view text) {
  // One append of the whole cell: a number is a few bytes, so its quotes
  // and comma are laid out beside it in a small buffer first.
  char buf[64];
  if (text.size() + 3 > sizeof buf) {
    if (col_++ != 0) row_->push_back(',');
    row_->push_back('"');
    row_->append(text);
    row_->push_back('"');
    return;
  }
  char* p = buf;
  if (col_++ != 0) *p++ = ',';
  *p++ = '"';
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '"';
  row_->append(buf, static_cast<size_t>(p - buf));
}

void CacheRowWriter::bytes_cell(size_t n) {
  batch_.mark_bytes(col_, n);
  cell(engines::bytes_size_text(n));
}

void CacheRowWriter::end_row() {
  row_->push_back(']');
  row_ = nullptr;
  batch_.end_row();
  row_ended();
}

void CacheRowWriter::add_row(const Row& row) {
  append_row_text(batch_.begin_row(), row);
  batch_.end_row();
  row_ended();
}

void CacheRowWriter::row_ended() {
  ++rows_;
  // A batch that ends on a multiple of kProgressEvery lets the writer
  // report exactly the rows it has written.
  if (batch_.size() == kBatchRows || batch_.bytes() >= kBatchFlushBytes ||
      rows_ % kProgressEvery == 0)
    flush();
}

void CacheRowWriter::flush() {
  if (batch_.empty()) return;
  RowTexts full;
  full.reserve(kBatchRows, std::max(kBatchBytes, batch_.bytes() + batch_.bytes() / 8));
  std::swap(full, batch_);
  write_batch(std::move(full), rows_);
}

Spooler::Spooler(std::string cache_id, CacheFile& file)
    : cache_id_(std::move(cache_id)), writer_(std::make_unique<Writer>(cache_id_, file)) {}

Spooler::~Spooler() {
  if (writer_) writer_->abandon();
}

void Spooler::throw_if_stopped() const {
  for (const auto& [stop, why] : stops_)
    if (stop->load()) throw Error(why);
}

void Spooler::write_batch(RowTexts batch, uint64_t rows_after) {
  throw_if_stopped();
  writer_->push(Writer::Batch{std::move(batch), rows_after});
}

void Spooler::finish() {
  flush();
  throw_if_stopped();
  auto writer = std::move(writer_);
  writer->drain();
}

}  // namespace quorsql::query
