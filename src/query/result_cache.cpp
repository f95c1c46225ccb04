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

// `bytes` holds the row's byte marks (append_byte_mark), NULL when it has
// none: kept in the row itself, a marked row costs the spool no second
// statement.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS results (_row_id INTEGER PRIMARY KEY, data TEXT "
    "NOT NULL, bytes TEXT)";
constexpr std::string_view kInsert = "INSERT INTO results (data, bytes) VALUES (?, ?)";
constexpr std::string_view kPage =
    "SELECT _row_id, data, bytes FROM results WHERE _row_id > ? ORDER BY _row_id LIMIT ?";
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
  uint64_t last_used = 0;  // Registry::clock at the latest use
  int readers = 0;         // page reads in progress
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;
  uint64_t clock = 0;
  // The last caches the budget closed, oldest first, so that a window that
  // asks for one of them again learns why it is gone.
  std::deque<std::string> trimmed;
};
constexpr size_t kTrimmedRemembered = 256;

// REQUIRES: r.mutex held.
void forget(Registry& r, std::map<std::string, Entry, std::less<>>::iterator it) {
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

Registry& registry() {
  static Registry r;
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

CachePool::~CachePool() {
  insert_.reset();
  db_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<CachePool> CachePool::open_file(const fs::path& path, bool writable) {
  std::unique_ptr<CachePool> pool(new CachePool());
  pool->path_ = path;
  pool->mutex_ = std::make_unique<std::mutex>();
  if (writable) {
    pool->lock_fd_ = lock_cache_file(path, true);
    if (pool->lock_fd_ < 0)
      throw Error::format("unable to open database file: {}: {}", path.string(),
                          std::strerror(errno));
  }
  using engines::sqlite::OpenMode;
  pool->db_ = engines::sqlite::Database::open(
      path.string(), writable ? OpenMode::read_write_create : OpenMode::read_only);
  pool->db_->set_busy_timeout(kBusyTimeoutMs);
  // Rows are appended in batches and read back by rowid ranges: a few pages
  // at a time. SQLite's default page cache (2 MB) only held the last rows
  // written in memory beside the file.
  pool->db_->execute("PRAGMA cache_size=-512");
  if (writable) {
    // The file is private and temporary: nobody reads it while it is being
    // written, and a crash leaves nothing worth recovering, so neither a
    // write-ahead log nor a journal file is kept. The journal stays in
    // memory so that a failed batch still rolls back whole; a run that
    // fails is never registered and its file is removed.
    pool->db_->execute("PRAGMA journal_mode=MEMORY");
    // A cache is rebuilt by running the query again, so a lost tail after a
    // power cut costs nothing; syncing every batch would dominate the run.
    pool->db_->execute("PRAGMA synchronous=OFF");
    // A million rows are hundreds of megabytes: in pages of 16 KiB they go
    // to the file in a quarter of the writes of the default 4 KiB, for
    // about 2 MB more of memory (larger pages cost more than they save).
    // Takes effect on a new file only, before its first table.
    pool->db_->execute("PRAGMA page_size=16384");
    pool->db_->execute(kCreateTable);
  }
  return pool;
}

std::unique_ptr<CachePool> result_cache_open(const fs::path& path) {
  return CachePool::open_file(path, true);
}

std::unique_ptr<CachePool> result_cache_open_read_only(const fs::path& path) {
  return CachePool::open_file(path, false);
}

namespace {

// Texts: a vector of strings or RowTexts; `marks` as RowTexts::marks().
template <typename Texts>
void insert_texts(CachePool& pool, std::mutex& mutex, engines::sqlite::Database& db,
                  std::optional<engines::sqlite::Statement>& prepared, const Texts& rows,
                  std::span<const std::array<uint64_t, 3>> marks) {
  if (rows.empty()) return;
  std::lock_guard lock(mutex);
  if (!prepared) prepared.emplace(db.prepare_reused(kInsert));
  engines::sqlite::Statement& insert = *prepared;
  db.execute("BEGIN");
  try {
    size_t m = 0;
    std::string row_marks;
    insert.bind_null(2);
    bool marked = false;
    for (size_t i = 0; i < rows.size(); ++i) {
      insert.reset();
      insert.bind_text_unowned(1, rows[i]);
      row_marks.clear();
      for (; m < marks.size() && marks[m][0] == i; ++m)
        append_byte_mark(row_marks, marks[m][1], marks[m][2]);
      if (!row_marks.empty())
        insert.bind_text_unowned(2, row_marks);
      else if (marked)
        insert.bind_null(2);
      marked = !row_marks.empty();
      insert.step();
    }
    insert.reset();
    insert.clear_bindings();
    db.execute("COMMIT");
  } catch (const Error& e) {
    insert.reset();
    insert.clear_bindings();
    roll_back(db);
    // The cache's own disk, not a database of the user's, is full.
    if (e.kind() == ErrorKind::sqlite && (e.code() & 0xff) == kSqliteFull)
      throw Error::format(
          "The result cache ran out of disk space in {} (the program's temporary folder); the "
          "rest of the rows could not be kept.",
          pool.path().parent_path().string());
    throw;
  }
}

}  // namespace

void result_cache_insert_batch(CachePool& pool, const std::vector<std::string>& rows) {
  insert_texts(pool, *pool.mutex_, *pool.db_, pool.insert_, rows, {});
}

void result_cache_insert_texts(CachePool& pool, const RowTexts& rows) {
  insert_texts(pool, *pool.mutex_, *pool.db_, pool.insert_, rows, rows.marks());
}

CachePage read_marked_cache_page(CachePool& pool, uint64_t after_row_id, uint64_t limit) {
  std::lock_guard lock(*pool.mutex_);
  engines::sqlite::Statement page = pool.db_->prepare(kPage);
  // Row ids and limits beyond the signed range mean "everything".
  auto clamp = [](uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); };
  page.bind_int64(1, clamp(after_row_id));
  page.bind_int64(2, clamp(limit));
  std::vector<std::string> texts;
  std::vector<std::string> row_marks;
  while (page.step()) {
    texts.emplace_back(page.text(1));
    row_marks.emplace_back(page.storage_class(2) == SQLITE_NULL ? std::string_view()
                                                                : page.text(2));
  }
  CachePage out;
  out.rows.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    out.rows.push_back(parse_row_text(texts[i]));
    for (const ByteMark& mark : parse_byte_marks(row_marks[i]))
      out.binary_cells.push_back({i, mark.col, mark.bytes});
  }
  return out;
}

std::vector<Row> read_cache_page(CachePool& pool, uint64_t after_row_id, uint64_t limit) {
  return read_marked_cache_page(pool, after_row_id, limit).rows;
}

bool register_cached_result(const std::string& cache_id, CachedResult entry,
                            const std::shared_ptr<core::WindowSession>& window) {
  // Hooked before the entry exists: a window that ends meanwhile closes it
  // as soon as it is in, and one that has ended is seen below.
  core::WindowHook hook;
  if (window) hook = window->on_end([id = cache_id] { close_query(id); });
  // The entry keeps the file marked alive once the run's own pool is gone.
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
      if (oldest == r.entries.end() || it->second.last_used < oldest->second.last_used)
        oldest = it;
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
std::string missing_text(const Registry& r, std::string_view cache_id) {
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
  auto pool = result_cache_open_read_only(path);
  return read_marked_cache_page(*pool, offset, limit);
}

void close_query(std::string_view cache_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(cache_id);
  if (it == r.entries.end()) return;
  forget(r, it);
}

}  // namespace quorsql::query
