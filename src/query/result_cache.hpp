// The result cache: every row-returning run spools its rows into a private
// SQLite file "quorsql_<id>.db" in core::private_temp_dir(), in blocks of
// rows, read row by row through the view
//   results (_row_id, data, bytes, _block, _pos)
// where `data` is the row text of row_text.hpp, _row_id n is the n-th row,
// and `bytes` the row's byte marks (parse_byte_marks), NULL when it has
// none: the cells that show a byte value by its size ("<binary {n} bytes>")
// instead of its bytes, so a text reading the same stays a text.
// Pages find their first block by its last row's id, so their cost does not
// grow with the offset. kCacheOrder reads the view in row order without
// sorting it whole.
//
// The registry of open caches is process-wide and internally synchronised:
// any thread may register, look up, fetch and close at once. A CacheFile is
// used by one run at a time but locks internally, so sharing it is safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/window_session.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "query/row_text.hpp"

namespace quorsql::query {

// ORDER BY of the view `results` for the rows in their order.
inline constexpr std::string_view kCacheOrder = "_block, _pos";

// 24 lower-case hex digits: nanoseconds since the epoch (16, zero-padded; 0
// before 1970) and a random 32-bit number (8, zero-padded).
std::string new_cache_id();

// core::private_temp_dir() / "quorsql_<id>.db".
std::filesystem::path cache_file_path(std::string_view cache_id);

// Deletes a cache file with its "-wal", "-shm" and "-journal" files; a
// missing file is no error and a failure is ignored.
void remove_cache_files(const std::filesystem::path& path);

// Removes the cache files that earlier runs of the program left behind in
// the private temp folder. A file that a live process still holds open
// (every open cache keeps an advisory lock on its file) is left alone.
// Answers the number of cache files removed.
size_t remove_stale_cache_files();

// The row texts of one batch laid end to end in one buffer, so that a batch
// costs one allocation and not one per row, and is freed whole by the thread
// that writes it. A plain value: whoever holds it may use it.
class RowTexts {
 public:
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The text of row `i`. REQUIRES: i < size().
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(data_).substr(begin, ends_[i] - begin);
  }
  size_t bytes() const { return data_.size(); }

  // The text after the last whole row: a row is written into it, then
  // end_row() makes it the next row. Whatever a row left there before it
  // was ended goes with the next begin_row().
  std::string& begin_row() {
    const size_t end = ends_.empty() ? 0 : ends_.back();
    // A row left open is rare: the common case only looks.
    if (data_.size() != end) data_.resize(end);
    if (!marks_.empty() && marks_.back()[0] >= ends_.size()) drop_open_marks();
    return data_;
  }
  void end_row() { ends_.push_back(data_.size()); }
  // Marks cell `col` of the open row as a byte value of `bytes` bytes shown
  // by its size. REQUIRES: begin_row() came first.
  void mark_bytes(size_t col, uint64_t bytes) { marks_.push_back({ends_.size(), col, bytes}); }
  // The marks of the whole rows, as [row, column, bytes] in row order.
  std::span<const std::array<uint64_t, 3>> marks() const {
    size_t n = marks_.size();
    while (n > 0 && marks_[n - 1][0] >= ends_.size()) --n;
    return {marks_.data(), n};
  }
  void push(std::string_view text) {
    begin_row().append(text);
    end_row();
  }
  void reserve(size_t rows, size_t bytes) {
    ends_.reserve(rows);
    data_.reserve(bytes);
  }

 private:
  // The marks of a row that was begun and never ended.
  void drop_open_marks() {
    while (!marks_.empty() && marks_.back()[0] >= ends_.size()) marks_.pop_back();
  }

  std::string data_;
  std::vector<size_t> ends_;
  std::vector<std::array<uint64_t, 3>> marks_;
};

// A page of cached rows with the marks of its byte cells, as [row in the
// page, column, bytes]: the `binary_cells` of a query result.
struct CachePage {
  std::vector<Row> rows;
  std::vector<std::vector<uint64_t>> binary_cells;
};

// One open cache file: its SQLite connection and, opened for writing, the
// lock that marks it in use and the block being written. Not copyable;
// closing it (the destructor) closes the connection.
class CacheFile {
 public:
  ~CacheFile();
  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::unique_ptr<CacheFile> result_cache_open(const std::filesystem::path&);
  friend std::unique_ptr<CacheFile> result_cache_open_read_only(const std::filesystem::path&);
  friend void result_cache_insert_batch(CacheFile&, const std::vector<std::string>&);
  friend void result_cache_insert_texts(CacheFile&, const RowTexts&);
  friend CachePage read_marked_cache_page(CacheFile&, uint64_t, uint64_t);
  CacheFile() = default;
  static std::unique_ptr<CacheFile> open_file(const std::filesystem::path& path, bool writable);
  template <typename Texts>
  void insert_texts(const Texts& rows, std::span<const std::array<uint64_t, 3>> marks);

  std::filesystem::path path_;
  std::unique_ptr<engines::sqlite::Database> db_;
  // Prepared on the first batch; finalized before the database closes.
  std::optional<engines::sqlite::Statement> insert_;
  std::optional<engines::sqlite::Statement> insert_mark_;
  // The _row_id the next row written gets.
  uint64_t next_row_ = 1;
  // The block being written, kept between batches for its room.
  std::string block_, block_ends_;
  int lock_fd_ = -1;
  std::unique_ptr<std::mutex> mutex_;
};

// Opens or creates the cache file (its rollback journal kept in memory, no
// write-ahead log) and creates the table
// when missing; existing rows are kept. Throws Error with the database
// layer's text on failure.
std::unique_ptr<CacheFile> result_cache_open(const std::filesystem::path& path);

// Opens an existing cache file for reading only. Throws Error on failure.
std::unique_ptr<CacheFile> result_cache_open_read_only(const std::filesystem::path& path);

// Appends the row texts in order inside one transaction (a RowTexts with
// the marks of its byte cells); an empty list does nothing. On failure the
// batch is rolled back (earlier batches stay) and
// Error carries the statement's text.
void result_cache_insert_batch(CacheFile& file, const std::vector<std::string>& rows);
// The same for a batch laid end to end.
void result_cache_insert_texts(CacheFile& file, const RowTexts& rows);

// At most `limit` rows with _row_id > `after_row_id`, in order. Throws
// Error with the query's or the JSON parser's text; never a partial page.
std::vector<Row> read_cache_page(CacheFile& file, uint64_t after_row_id, uint64_t limit);
// The same rows with the marks of their byte cells.
CachePage read_marked_cache_page(CacheFile& file, uint64_t after_row_id, uint64_t limit);

// A registered cache: what paging and the exports need to read it.
struct CachedResult {
  std::filesystem::path path;
  std::vector<std::string> columns;
  std::vector<std::string> column_types;
  uint64_t rows_total = 0;
};

// Inserts or replaces the entry of `cache_id` (a replaced entry's file is
// not touched), then trims the folder to result_cache_budget(). With a
// `window` the cache is that window's: it is closed when the window session
// ends, and a window that has ended already gets nothing registered (the
// answer is then false; the caller removes the file).
bool register_cached_result(const std::string& cache_id, CachedResult entry,
                            const std::shared_ptr<core::WindowSession>& window = nullptr);

// A copy of the entry, or nullopt when the id is not registered. Counts as
// a use of the cache (the budget removes the least recently used first).
std::optional<CachedResult> find_cached_result(std::string_view cache_id);

// The byte budget of the cache folder: QUORSQL_RESULT_CACHE_MB mebibytes
// (a whole number above 0), else kDefaultCacheBudgetMb.
inline constexpr uint64_t kDefaultCacheBudgetMb = 2048;
uint64_t result_cache_budget();

// While the files of the private temp folder together hold more than
// `budget_bytes`, closes the registered cache used least recently that no
// page read is using at the moment. Caches still being written are not
// registered and so never removed; neither is `keep`. Answers the number
// of caches closed. Never throws.
size_t trim_result_caches(uint64_t budget_bytes, std::string_view keep = {});

// Why the id has no cache: "Query cache not found", or, for one of the last
// caches the budget closed, that the budget closed it and how to see the
// rows again.
std::string missing_cache_text(std::string_view cache_id);

// `limit` rows after skipping `offset` of the registered cache, read through
// a read-only connection of its own. Throws Error(missing_cache_text(id))
// for an id that is not registered, and the database layer's text when the
// file cannot be read.
std::vector<Row> fetch_query_rows(std::string_view cache_id, uint64_t offset, uint64_t limit);
// The same rows with the marks of their byte cells.
CachePage fetch_query_page(std::string_view cache_id, uint64_t offset, uint64_t limit);

// Forgets the id and deletes its file with "-wal" and "-shm". An unknown id
// is no error. A page read still in progress keeps its open file to the end.
void close_query(std::string_view cache_id);

}  // namespace quorsql::query
