#include "query/result_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/files.hpp"

namespace quorsql::query {
namespace fs = std::filesystem;

namespace {

// A row costs a copy into its block and a block costs one INSERT: an
// INSERT per row made the cache, not the server, the pace of a narrow
// result. A block is a JSON array of its rows' texts with the end of each
// row in `ends` (little-endian 32-bit offsets into `data`); `last_row` is
// the _row_id of its last row, so the block of row n is the first with
// last_row >= n. Only the rows with byte marks have a row in `marks`.
constexpr std::string_view kCreateBlocks =
    "CREATE TABLE IF NOT EXISTS blocks (last_row INTEGER PRIMARY KEY, first_row INTEGER NOT "
    "NULL, data TEXT NOT NULL, ends BLOB NOT NULL)";
constexpr std::string_view kCreateMarks =
    "CREATE TABLE IF NOT EXISTS marks (_row_id INTEGER PRIMARY KEY, bytes TEXT NOT NULL)";
// The row-per-row shape the exports read, sorted or not.
constexpr std::string_view kCreateResults =
    "CREATE VIEW IF NOT EXISTS results AS SELECT b.first_row + j.key AS _row_id, j.value AS "
    "data, m.bytes AS bytes, b.last_row AS _block, j.key AS _pos FROM blocks b CROSS JOIN "
    "json_each(b.data) j LEFT JOIN marks m ON m._row_id = b.first_row + j.key";
constexpr std::string_view kInsertBlock =
    "INSERT INTO blocks (last_row, first_row, data, ends) VALUES (?, ?, ?, ?)";
constexpr std::string_view kInsertMark = "INSERT INTO marks (_row_id, bytes) VALUES (?, ?)";
constexpr std::string_view kBlocksFrom =
    "SELECT first_row, data, ends FROM blocks WHERE last_row > ? ORDER BY last_row";
constexpr std::string_view kMarksIn =
    "SELECT _row_id, bytes FROM marks WHERE _row_id > ? AND _row_id <= ? ORDER BY _row_id";
constexpr std::string_view kLastRow = "SELECT coalesce(max(last_row), 0) FROM blocks";
// A block ends after this many bytes of row texts, so that one stays far
// below SQLite's limit on a value whatever the width of the rows.
constexpr size_t kBlockBytes = 256 * 1024;
// How long a connection waits for a lock the cache's writer holds.
constexpr int kBusyTimeoutMs = 30000;

uint32_t random_u32() {
  uint32_t v = 0;
  auto* p = reinterpret_cast<char*>(&v);
  size_t got = 0;
  while (got < sizeof v) {
    ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::format("Cannot draw a random number: {}", std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  return v;
}

// After a failed statement the transaction is undone; the statement's own
// error is the one reported, so a failing ROLLBACK adds nothing to it.
void roll_back(engines::sqlite::Database& db) noexcept {
  try {
    db.execute("ROLLBACK");
  } catch (const Error&) {
    // The statement's own error is the one reported; this adds nothing to it.
  }
}

// A shared advisory lock on a cache file tells remove_stale_cache_files of
// any process that the file is alive. flock locks are apart from SQLite's
// own fcntl locks, so the two never interfere.
int lock_cache_file(const fs::path& path, bool create) {
  int fd = ::open(path.c_str(), (create ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_SH) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool is_cache_file_name(std::string_view name) {
  constexpr std::string_view prefix = "quorsql_", suffix = ".db";
  if (name.size() != prefix.size() + 24 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), 24))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

constexpr int kSqliteFull = 13;  // SQLITE_FULL

struct Entry {
  CachedResult result;
  int lock_fd = -1;
  // Closes the cache when its window goes; dropped with the entry.
  core::WindowHook window_hook;
  uint64_t last_used = 0;  // ResultCacheRegistry::clock at the latest use
  int readers = 0;         // page reads in progress
};

struct ResultCacheRegistry {
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;
  uint64_t clock = 0;
  // The last caches the budget closed, oldest first, so that a window that
  // asks for one of them again learns why it is gone.
  std::deque<std::string> trimmed;
};
constexpr size_t kTrimmedRemembered = 256;

// REQUIRES: r.mutex held.
void forget(ResultCacheRegistry& r, std::map<std::string, Entry, std::less<>>::iterator it) {
  remove_cache_files(it->second.result.path);
  if (it->second.lock_fd >= 0) ::close(it->second.lock_fd);
  r.entries.erase(it);
}

uint64_t folder_bytes(const fs::path& dir) {
  std::error_code ec;
  uint64_t total = 0;
  for (const auto& item : fs::directory_iterator(dir, ec)) {
    const uintmax_t n = item.file_size(ec);
    if (!ec) total += n;
  }
  return total;
}

ResultCacheRegistry& registry() {
  static ResultCacheRegistry r;
  return r;
}

}  // namespace

std::string new_cache_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = since.count() < 0
                      ? uint64_t{0}
                      : static_cast<uint64_t>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return fmt::format("{:016x}{:08x}", ns, random_u32());
}

fs::path cache_file_path(std::string_view cache_id) {
  return core::private_temp_dir() / fmt::format("quorsql_{}.db", cache_id);
}

void remove_cache_files(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(fs::path(path.string() + "-wal"), ec);
  fs::remove(fs::path(path.string() + "-shm"), ec);
  fs::remove(fs::path(path.string() + "-journal"), ec);
}

size_t remove_stale_cache_files() {
  std::error_code ec;
  const fs::path dir = core::private_temp_dir();
  size_t removed = 0;
  for (const auto& item : fs::directory_iterator(dir, ec)) {
    const std::string name = item.path().filename().string();
    std::string db_name = name;
    for (std::string_view side : {"-wal", "-shm", "-journal"})
      if (name.ends_with(side)) db_name = name.substr(0, name.size() - side.size());
    if (!is_cache_file_name(db_name)) continue;
    const fs::path db = dir / db_name;
    if (db_name != name) {
      // A side file whose database is gone has no owner left.
      if (!fs::exists(db, ec)) fs::remove(item.path(), ec);
      continue;
    }
    int fd = ::open(db.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_cache_files(db);
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

CacheFile::~CacheFile() {
  insert_.reset();
  insert_mark_.reset();
  db_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<CacheFile> CacheFile::open_file(const fs::path& path, bool writable) {
  std::unique_ptr<CacheFile> file(new CacheFile());
  file->path_ = path;
  file->mutex_ = std::make_unique<std::mutex>();
  if (writable) {
    file->lock_fd_ = lock_cache_file(path, true);
    if (file->lock_fd_ < 0)
      throw Error::format("unable to open database file: {}: {}", path.string(),
                          std::strerror(errno));
  }
  using engines::sqlite::OpenMode;
  file->db_ = engines::sqlite::Database::open(
      path.string(), writable ? OpenMode::read_write_create : OpenMode::read_only);
  file->db_->set_busy_timeout(kBusyTimeoutMs);
  // Rows are appended in batches and read back by rowid ranges: a few pages
  // at a time. SQLite's default page cache (2 MB) only held the last rows
  // written in memory beside the file.
  file->db_->execute("PRAGMA cache_size=-512");
  if (writable) {
    // The file is private and temporary: nobody reads it while it is being
    // written, and a crash leaves nothing worth recovering, so neither a
    // write-ahead log nor a journal file is kept. The journal stays in
    // memory so that a failed batch still rolls back whole; a run that
    // fails is never registered and its file is removed.
    file->db_->execute("PRAGMA journal_mode=MEMORY");
    // A cache is rebuilt by running the query again, so a lost tail after a
    // power cut costs nothing; syncing every batch would dominate the run.
    file->db_->execute("PRAGMA synchronous=OFF");
    // A million rows are hundreds of megabytes: in pages of 16 KiB they go
    // to the file in a quarter of the writes of the default 4 KiB, for
    // about 2 MB more of memory (larger pages cost more than they save).
    // Takes effect on a new file only, before its first table.
    file->db_->execute("PRAGMA page_size=16384");
    file->db_->execute(kCreateBlocks);
    file->db_->execute(kCreateMarks);
    file->db_->execute(kCreateResults);
    engines::sqlite::Statement last = file->db_->prepare(kLastRow);
    if (last.step()) file->next_row_ = static_cast<uint64_t>(last.int64(0)) + 1;
  }
  return file;
}

std::unique_ptr<CacheFile> result_cache_open(const fs::path& path) {
  return CacheFile::open_file(path, true);
}

std::unique_ptr<CacheFile> result_cache_open_read_only(const fs::path& path) {
  return CacheFile::open_file(path, false);
}

namespace {

void put_u32(std::string& out, size_t v) {
  const auto u = static_cast<uint32_t>(v);
  const char b[4] = {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                     static_cast<char>((u >> 16) & 0xff), static_cast<char>(u >> 24)};
  out.append(b, 4);
}

uint32_t get_u32(std::string_view in, size_t i) {
  const auto* b = reinterpret_cast<const unsigned char*>(in.data()) + 4 * i;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

}  // namespace

// Texts: a vector of strings or RowTexts; `marks` as RowTexts::marks().
template <typename Texts>
void CacheFile::insert_texts(const Texts& rows, std::span<const std::array<uint64_t, 3>> marks) {
  if (rows.empty()) return;
  std::lock_guard lock(*mutex_);
  engines::sqlite::Database& db = *db_;
  if (!insert_) insert_.emplace(db.prepare_reused(kInsertBlock));
  if (!insert_mark_) insert_mark_.emplace(db.prepare_reused(kInsertMark));
  engines::sqlite::Statement& insert = *insert_;
  engines::sqlite::Statement& insert_mark = *insert_mark_;
  db.execute("BEGIN");
  try {
    size_t m = 0;
    std::string row_marks;
    std::string& data = block_;
    std::string& ends = block_ends_;
    size_t i = 0;
    while (i < rows.size()) {
      const uint64_t first = next_row_ + i;
      data.assign(1, '[');
      ends.clear();
      for (; i < rows.size() && (data.size() == 1 || data.size() < kBlockBytes); ++i) {
        if (data.size() > 1) data.push_back(',');
        data.append(rows[i]);
        put_u32(ends, data.size());
        row_marks.clear();
        for (; m < marks.size() && marks[m][0] == i; ++m)
          append_byte_mark(row_marks, marks[m][1], marks[m][2]);
        if (!row_marks.empty()) {
          insert_mark.reset();
          insert_mark.bind_int64(1, static_cast<int64_t>(next_row_ + i));
          insert_mark.bind_text_unowned(2, row_marks);
          insert_mark.step();
        }
      }
      data.push_back(']');
      insert.reset();
      insert.bind_int64(1, static_cast<int64_t>(next_row_ + i - 1));
      insert.bind_int64(2, static_cast<int64_t>(first));
      insert.bind_text_unowned(3, data);
      insert.bind_blob(4, ends);
      insert.step();
    }
    insert.reset();
    insert.clear_bindings();
    insert_mark.reset();
    insert_mark.clear_bindings();
    db.execute("COMMIT");
    next_row_ += rows.size();
  } catch (const Error& e) {
    insert.reset();
    insert.clear_bindings();
    insert_mark.reset();
    insert_mark.clear_bindings();
    roll_back(db);
    // The cache's own disk, not a database of the user's, is full.
    if (e.kind() == ErrorKind::sqlite && (e.code() & 0xff) == kSqliteFull)
      throw Error::format(
          "The result cache ran out of disk space in {} (the program's temporary folder); the "
          "rest of the rows could not be kept.",
          path().parent_path().string());
    throw;
  }
}

void result_cache_insert_batch(CacheFile& file, const std::vector<std::string>& rows) {
  file.insert_texts(rows, {});
}

void result_cache_insert_texts(CacheFile& file, const RowTexts& rows) {
  file.insert_texts(rows, rows.marks());
}

CachePage read_marked_cache_page(CacheFile& file, uint64_t after_row_id, uint64_t limit) {
  std::lock_guard lock(*file.mutex_);
  CachePage out;
  if (limit == 0) return out;
  // Row ids and limits beyond the signed range mean "everything".
  auto clamp = [](uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); };
  engines::sqlite::Statement blocks = file.db_->prepare(kBlocksFrom);
  blocks.bind_int64(1, clamp(after_row_id));
  uint64_t last = after_row_id;
  while (out.rows.size() < limit && blocks.step()) {
    const auto first = static_cast<uint64_t>(blocks.int64(0));
    const std::string_view data = blocks.text(1);
    const std::string_view ends = blocks.blob(2);
    const size_t n = ends.size() / 4;
    size_t i = after_row_id >= first ? static_cast<size_t>(after_row_id - first + 1) : 0;
    for (; i < n && out.rows.size() < limit; ++i) {
      const size_t begin = i == 0 ? 1 : get_u32(ends, i - 1) + 1;
      const size_t end = get_u32(ends, i);
      if (begin > end || end > data.size())
        throw Error::format("The result cache's block of row {} is damaged.", first + i);
      out.rows.push_back(parse_row_text(data.substr(begin, end - begin)));
      last = first + i;
    }
  }
  if (last == after_row_id) return out;
  engines::sqlite::Statement marks = file.db_->prepare(kMarksIn);
  marks.bind_int64(1, clamp(after_row_id));
  marks.bind_int64(2, clamp(last));
  while (marks.step()) {
    const auto at = static_cast<uint64_t>(marks.int64(0)) - after_row_id - 1;
    for (const ByteMark& mark : parse_byte_marks(marks.text(1)))
      out.binary_cells.push_back({at, mark.col, mark.bytes});
  }
  return out;
}

std::vector<Row> read_cache_page(CacheFile& file, uint64_t after_row_id, uint64_t limit) {
  return read_marked_cache_page(file, after_row_id, limit).rows;
}

bool register_cached_result(const std::string& cache_id, CachedResult entry,
                            const std::shared_ptr<core::WindowSession>& window) {
  // Hooked before the entry exists: a window that ends meanwhile closes it
  // as soon as it is in, and one that has ended is seen below.
  core::WindowHook hook;
  if (window) hook = window->on_end([id = cache_id] { close_query(id); });
  // The entry keeps the file marked alive once the run's own connection on it is gone.
  int fd = lock_cache_file(entry.path, false);
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (window && window->ended()) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    auto it = r.entries.find(cache_id);
    if (it != r.entries.end()) {
      if (it->second.lock_fd >= 0) ::close(it->second.lock_fd);
      r.entries.erase(it);
    }
    r.entries.emplace(cache_id, Entry{std::move(entry), fd, std::move(hook), ++r.clock, 0});
  }
  trim_result_caches(result_cache_budget(), cache_id);
  return true;
}

std::optional<CachedResult> find_cached_result(std::string_view cache_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(cache_id);
  if (it == r.entries.end()) return std::nullopt;
  it->second.last_used = ++r.clock;
  return it->second.result;
}

uint64_t result_cache_budget() {
  uint64_t mb = kDefaultCacheBudgetMb;
  if (const char* text = std::getenv("QUORSQL_RESULT_CACHE_MB")) {
    uint64_t v = 0;
    const char* end = text + std::strlen(text);
    auto res = std::from_chars(text, end, v);
    if (res.ec == std::errc() && res.ptr == end && v > 0 && v <= (UINT64_MAX >> 20)) mb = v;
  }
  return mb << 20;
}

size_t trim_result_caches(uint64_t budget_bytes, std::string_view keep) {
  fs::path dir;
  try {
    dir = core::private_temp_dir();
  } catch (const Error&) {
    return 0;  // no folder to measure: the caches in it fail on their own
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  size_t closed = 0;
  uint64_t total = folder_bytes(dir);
  while (total > budget_bytes) {
    auto oldest = r.entries.end();
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
      if (it->second.readers > 0 || it->first == keep) continue;
      if (oldest == r.entries.end() || it->second.last_used < oldest->second.last_used) oldest = it;
    }
    if (oldest == r.entries.end()) break;
    r.trimmed.push_back(oldest->first);
    if (r.trimmed.size() > kTrimmedRemembered) r.trimmed.pop_front();
    forget(r, oldest);
    ++closed;
    total = folder_bytes(dir);
  }
  return closed;
}

namespace {

// REQUIRES: r.mutex held.
std::string missing_text(const ResultCacheRegistry& r, std::string_view cache_id) {
  if (std::find(r.trimmed.begin(), r.trimmed.end(), cache_id) == r.trimmed.end())
    return "Query cache not found";
  return fmt::format(
      "This result was closed to keep the result cache within {} MiB "
      "(QUORSQL_RESULT_CACHE_MB); run the query again to see its rows.",
      result_cache_budget() >> 20);
}

}  // namespace

std::string missing_cache_text(std::string_view cache_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return missing_text(r, cache_id);
}

std::vector<Row> fetch_query_rows(std::string_view cache_id, uint64_t offset, uint64_t limit) {
  return fetch_query_page(cache_id, offset, limit).rows;
}

CachePage fetch_query_page(std::string_view cache_id, uint64_t offset, uint64_t limit) {
  fs::path path;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(cache_id);
    if (it == r.entries.end()) throw Error(missing_text(r, cache_id));
    path = it->second.result.path;
    it->second.last_used = ++r.clock;
    ++it->second.readers;
  }
  // The budget passes over a cache while a page of it is read.
  struct ReadDone {
    std::string_view id;
    ~ReadDone() {
      auto& r = registry();
      std::lock_guard lock(r.mutex);
      if (auto it = r.entries.find(id); it != r.entries.end()) --it->second.readers;
    }
  } done{cache_id};
  auto file = result_cache_open_read_only(path);
  return read_marked_cache_page(*file, offset, limit);
}

void close_query(std::string_view cache_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(cache_id);
  if (it == r.entries.end()) return;
  forget(r, it);
}

}  // namespace quorsql::query
