#include "engines/mysql/mysql_stream.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>

#include "core/error.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"

namespace quorsql::engines::mysql {

void name_mysql_columns(std::span<const Column> columns, RowSink& out) {
  std::vector<std::string> names, types;
  std::vector<std::optional<ColumnOrigin>> origins;
  bool known = true;
  for (const Column& c : columns) {
    names.push_back(c.name);
    types.push_back(c.type_name);
    known = known && c.origin_known;
    if (c.org_table.empty())
      origins.emplace_back();
    else
      origins.push_back(ColumnOrigin{c.db, c.org_table, c.org_name});
  }
  out.set_columns(std::move(names), std::move(types));
  if (known) out.set_column_origins(std::move(origins));
}

namespace {

// Cell `i` by mysql_cell_view's rules, or as a byte value.
void spool_mysql_cell(const Row& row, size_t i, RowSink& out) {
  // One buffer for the cells that need a text of their own, on each thread.
  thread_local std::string scratch;
  // Most cells hold no bytes: one test sends them straight to their text.
  if (mysql_cell_holds_bytes(row, i)) {
    if (auto n = mysql_cell_size_shown(row, i, out.bytes_text())) {
      out.bytes_cell(*n);
      return;
    }
    if (out.bytes_text() == BytesText::text_when_utf8) {
      out.bytes_text_cell(*row.value(i));
      return;
    }
  }
  out.cell(mysql_cell_view(row, i, out.bytes_text(), scratch));
}

// The rows of one result: each column's number form is worked out once, so
// a number cell costs one look at its text on its way to the sink.
class RowSpool {
 public:
  // `own_integers`: the rows' integer texts are digits the reader wrote
  // itself from the binary values, so they need no second look.
  RowSpool(RowSink& out, bool own_integers) : out_(out), own_integers_(own_integers) {}

  void spool(const Row& row) {
    if (forms_.size() != row.size()) {
      forms_.clear();
      own_.clear();
      for (const Column& c : row.columns()) {
        MysqlNumberForm form = mysql_number_form(c);
        const bool integer =
            form == MysqlNumberForm::signed_integer || form == MysqlNumberForm::unsigned_integer;
        forms_.push_back(form);
        own_.push_back(own_integers_ && integer);
      }
    }
    if (!named_) {
      if (!out_.has_columns()) name_mysql_columns(row.columns(), out_);
      named_ = true;
    }
    out_.begin_row();
    for (size_t i = 0; i < forms_.size(); ++i) {
      if (forms_[i] != MysqlNumberForm::none) {
        const auto v = row.value(i);
        if (!v) {
          out_.cell(std::nullopt);
          continue;
        }
        if (own_[i] || mysql_is_own_number(forms_[i], *v)) {
          out_.plain_cell(*v);
          continue;
        }
      }
      spool_mysql_cell(row, i, out_);
    }
    out_.end_row();
  }

 private:
  RowSink& out_;
  bool own_integers_;
  std::vector<MysqlNumberForm> forms_;
  std::vector<uint8_t> own_;  // per column: an integer text of the reader's own
  bool named_ = false;
};

}  // namespace

void spool_mysql_row(const Row& row, RowSink& out) {
  if (!out.has_columns()) name_mysql_columns(row.columns(), out);
  out.begin_row();
  for (size_t i = 0; i < row.size(); ++i) spool_mysql_cell(row, i, out);
  out.end_row();
}

namespace {

// A batch of raw rows goes to the thread that makes their texts after this
// many rows or bytes; at most kQueuedRaw of them wait for it. Large
// batches: waking the other thread costs more than a row.
constexpr size_t kRawRows = 16384;
constexpr size_t kRawBytes = 512 * 1024;
constexpr size_t kQueuedRaw = 4;
// Rows of long values make batches of their own: past this many bytes
// waiting, one batch at a time, so they are not held twice over.
constexpr size_t kQueuedRawBytes = kQueuedRaw * kRawBytes;

// Reading the server and making the rows' texts overlap: this thread only
// fetches and copies each row's values, a thread of its own makes their
// texts and hands them to `out`. A failure of either side ends both; the
// rows read before a read failure still reach `out`, as they would one by
// one.
void spool_apart(MysqlPreparedReader& reader, RowSink& out) {
  std::mutex mutex;
  std::condition_variable has_work, has_room;
  std::deque<MysqlRawRows> queue;
  size_t queued_bytes = 0;
  std::vector<MysqlRawRows> spare;  // emptied batches, for their room
  bool closing = false;
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  // The maker's own copy: beside the reader's locals, which change on every
  // row, it would share their cache lines.
  std::thread maker([&, texts = reader.raw_texts()]() mutable {
    RowSpool spool(out, true);
    for (;;) {
      MysqlRawRows batch;
      {
        std::unique_lock lock(mutex);
        has_work.wait(lock, [&] { return !queue.empty() || closing; });
        if (queue.empty()) return;
        batch = std::move(queue.front());
        queue.pop_front();
        queued_bytes -= batch.bytes();
        has_room.notify_one();
      }
      try {
        for (size_t r = 0, n = batch.size(); r < n; ++r) spool.spool(texts.row(batch, r));
      } catch (...) {
        std::lock_guard lock(mutex);
        failure = std::current_exception();
        failed = true;
        queue.clear();
        queued_bytes = 0;
        has_room.notify_all();
        return;
      }
      batch.clear();
      std::lock_guard lock(mutex);
      spare.push_back(std::move(batch));
    }
  });
  MysqlRawRows batch;
  // Hands the batch over; false when the maker has failed.
  auto hand_over = [&] {
    std::unique_lock lock(mutex);
    has_room.wait(lock, [&] {
      return queue.empty() || (queue.size() < kQueuedRaw && queued_bytes < kQueuedRawBytes) ||
             failure;
    });
    if (failure) return false;
    queued_bytes += batch.bytes();
    queue.push_back(std::move(batch));
    has_work.notify_one();
    batch = MysqlRawRows();
    if (!spare.empty()) {
      batch = std::move(spare.back());
      spare.pop_back();
    }
    return true;
  };
  auto join = [&] {
    {
      std::lock_guard lock(mutex);
      closing = true;
      has_work.notify_one();
    }
    maker.join();
  };
  try {
    while (!failed.load(std::memory_order_relaxed) && reader.next_raw(batch))
      if ((batch.size() >= kRawRows || batch.bytes() >= kRawBytes) && !hand_over()) break;
    if (!batch.empty()) hand_over();
  } catch (...) {
    if (!batch.empty()) hand_over();
    join();
    throw;
  }
  join();
  if (failure) std::rethrow_exception(failure);
}

template <typename Reader>
void spool_all(Reader& reader, RowSink& out, EmptyResult empty) {
  if constexpr (std::is_same_v<Reader, MysqlPreparedReader>) {
    if (out.takes_rows_on_any_thread() && !reader.columns().empty()) {
      spool_apart(reader, out);
    } else {
      RowSpool spool(out, true);
      while (auto row = reader.next()) spool.spool(*row);
    }
  } else {
    RowSpool spool(out, false);
    while (auto row = reader.next()) spool.spool(*row);
  }
  if (empty == EmptyResult::columns && !out.has_columns() && !reader.columns().empty())
    name_mysql_columns(reader.columns(), out);
}

}  // namespace

StatementAnswer stream_mysql_rows(Connection& conn, std::string_view sql, RowSink& out) {
  return stream_mysql_rows(conn, sql, {}, out);
}

StatementAnswer stream_mysql_rows(Connection& conn, std::string_view sql, const TextParams& params,
                                  RowSink& out, EmptyResult empty) {
  try {
    MysqlPreparedReader reader(conn, sql, params);
    spool_all(reader, out, empty);
    if (!reader.columns().empty()) return {true, 0};
    return {false, reader.affected()};
  } catch (const Error& e) {
    // 1295: this statement has no prepared form; the text protocol gives the
    // same rows with the same cell texts.
    if (!params.empty() || out.rows_total() != 0 || !is_mysql_error(e, 1295)) throw;
  }
  RowReader reader = conn.query(sql);
  // Read before the rows: the count belongs to the statement just answered.
  const auto affected = static_cast<uint64_t>(mysql_affected_rows(conn.raw()));
  spool_all(reader, out, empty);
  if (!reader.columns().empty()) return {true, 0};
  return {false, affected};
}

}  // namespace quorsql::engines::mysql
