/*
 * Tests the on-disk cache of query results, from the text of a single row up to the disk budget.
 * Rows are encoded as JSON arrays, written in batches to a SQLite file, registered under an id,
 * and then read back in pages, either by id through the registry or straight from an open pool.
 * The fixture's make_cache runs that whole path, and TearDown closes the ids it collected; a test
 * that opens a cache without registering it removes the files itself. The stale-file and budget
 * tests switch to a temp folder of their own, since both depend on what else lies there.
 */
#include "query/result_cache.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "query_fixture.hpp"

namespace quorsql::query {
namespace {
namespace fs = std::filesystem;

bool is_lower_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(CacheId, TwentyFourHexDigitsAndDistinct) {
  // A repeated id would collapse in the set, so a final size of 1000 shows that ids made in quick
  // succession still differ.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_cache_id();
    ASSERT_EQ(id.size(), 24u);
    ASSERT_TRUE(is_lower_hex(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
  // The first 16 digits are the clock in nanoseconds: close to now.
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Sixteen hex digits are 64 bits, so stoull cannot overflow. Dividing by 10^9 gives whole
  // seconds, and the tolerance of 5 covers the rounding and a slow run between the two clock
  // reads.
  const uint64_t ns = std::stoull(new_cache_id().substr(0, 16), nullptr, 16);
  EXPECT_NEAR(static_cast<double>(ns / 1000000000ull), static_cast<double>(now_s), 5.0);
}

TEST(RowText, EscapesAndNulls) {
  // Text is quoted even when it looks like a number, while a missing cell is the bare word null,
  // so the text "null" and a real null stay apart.
  EXPECT_EQ(row_text({Cell("1"), Cell("x"), std::nullopt}), R"(["1","x",null])");
  EXPECT_EQ(row_text({}), "[]");
  EXPECT_EQ(row_text({Cell("a\"b\\c\n\x01"), Cell("")}), R"(["a\"b\\c\n\u0001",""])");
  EXPECT_EQ(row_text({Cell("ž€😀")}), "[\"ž€😀\"]");
}

TEST(RowText, ParseRefusesWhatIsNotARowOfStrings) {
  // One broken rule per case: no text, a number, an object, a missing bracket, a nested array, a
  // boolean. Cells may only be strings or null.
  for (const char* bad : {"", "[1]", "{}", "[\"a\"", "[[\"a\"]]", "[true]"})
    EXPECT_THROW(parse_row_text(bad), Error) << bad;
  EXPECT_EQ(parse_row_text(R"(["a",null,""])"), (Row{Cell("a"), std::nullopt, Cell("")}));
}

TEST(RowText, ByteMarksReadBackAsWritten) {
  std::string marks;
  // A mark is written as column:bytes, with a comma put in front only when the text already holds
  // one. Columns need not ascend: 8, 19, 0 comes back in that order.
  append_byte_mark(marks, 8, 212);
  append_byte_mark(marks, 19, 0);
  append_byte_mark(marks, 0, 18446744073709551615ull);
  EXPECT_EQ(marks, "8:212,19:0,0:18446744073709551615");
  const std::vector<ByteMark> back = parse_byte_marks(marks);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].col, 19u);
  EXPECT_EQ(back[2].bytes, 18446744073709551615ull);
  EXPECT_TRUE(parse_byte_marks("").empty());
  // The last case is 2^64, one more than the largest count accepted above, so an overflowing
  // number must throw rather than wrap to 0.
  for (const char* bad :
       {"8", "8:", ":3", "8:1,", ",8:1", "a:1", "-1:2", "8:1;9:2", "8:18446744073709551616"})
    EXPECT_THROW(parse_byte_marks(bad), Error) << bad;
}

class ResultCacheTest : public ::testing::Test {
 protected:
  // Closing an id twice does no harm, so a test may close its own cache and leave the id in the
  // list.
  void TearDown() override {
    for (const auto& id : ids_) close_query(id);
  }
  // A registered cache holding `rows`, written in batches of `batch`.
  std::string make_cache(const std::vector<Row>& rows, size_t batch = 500) {
    std::string id = new_cache_id();
    ids_.push_back(id);
    auto path = cache_file_path(id);
    auto pool = result_cache_open(path);
    std::vector<std::string> texts;
    for (const Row& r : rows) {
      texts.push_back(row_text(r));
      if (texts.size() == batch) {
        result_cache_insert_batch(*pool, texts);
        texts.clear();
      }
    }
    // Writes what the loop left over: 1234 rows in batches of 500 leave 234. When the count
    // divides evenly the list is empty here, which the insert accepts.
    result_cache_insert_batch(*pool, texts);
    // Registered only after the last batch, so an id that can be found has all its rows on disk.
    // The row count is the caller's figure, not one read from the file.
    register_cached_result(id, CachedResult{path, {"a", "b"}, {"TEXT", "TEXT"}, rows.size()});
    return id;
  }
  std::vector<std::string> ids_;
};

// Row i holds its own number and a null, so a page at offset k has to start with k + 1 and a gap
// or shift shows in the first column.
std::vector<Row> numbered_rows(size_t n) {
  std::vector<Row> rows;
  for (size_t i = 1; i <= n; ++i) rows.push_back({Cell(std::to_string(i)), std::nullopt});
  return rows;
}

TEST_F(ResultCacheTest, FileLivesInPrivateFolderWithoutLogOrJournalFiles) {
  std::string id = make_cache(numbered_rows(3));
  auto entry = find_cached_result(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->path, core::private_temp_dir() / ("quorsql_" + id + ".db"));
  EXPECT_EQ(entry->columns, (std::vector<std::string>{"a", "b"}));
  sqlite3* db = nullptr;
  // Plain SQLite is used instead of the cache's own functions, so the check covers the file format
  // itself. Read-only mode also means that a missing file fails here instead of being created.
  ASSERT_EQ(sqlite3_open_v2(entry->path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STRNE(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  for (const char* side : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(entry->path.string() + side)) << side;
  // results gives one line for each row of the query, numbered from 1, although the rows are
  // stored together in blocks.
  sqlite3_prepare_v2(db, "SELECT _row_id, data FROM results ORDER BY _row_id", -1, &st, nullptr);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), i);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
              "[\"" + std::to_string(i) + "\",null]");
  }
  // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is still
  // unfinalized, and the connection would stay open.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(ResultCacheTest, PagesByOffsetAndLimit) {
  std::string id = make_cache(numbered_rows(1234), 500);
  // Offset 1200 of 1234 rows leaves 34, starting with row 1201. An offset at or past the end and a
  // limit of 0 give an empty page, not an error; first is then unused. The largest limit returns
  // all rows, across the batch borders at 500 and 1000.
  struct Case {
    uint64_t offset, limit;
    size_t count;
    int first;
  } cases[] = {
      {0, 200, 200, 1}, {200, 200, 200, 201}, {1200, 200, 34, 1201},    {1234, 200, 0, 0},
      {5000, 10, 0, 0}, {10, 0, 0, 0},        {0, UINT64_MAX, 1234, 1},
  };
  for (const auto& c : cases) {
    auto page = fetch_query_rows(id, c.offset, c.limit);
    ASSERT_EQ(page.size(), c.count) << c.offset << "/" << c.limit;
    for (size_t i = 0; i < page.size(); ++i) {
      ASSERT_EQ(page[i][0], std::to_string(c.first + static_cast<int>(i)));
      ASSERT_EQ(page[i][1], std::nullopt);
    }
  }
}

// The exports read the blocks row by row through the view: every row once,
// in order across blocks, with its own marks.
TEST_F(ResultCacheTest, TheViewReadsEveryRowInOrderWithItsMarks) {
  const auto path = cache_file_path(new_cache_id());
  auto pool = result_cache_open(path);
  uint64_t n = 0;
  // Three batches of 700 make 2100 rows, and n runs on across them, so a numbering that restarted
  // with a batch would be noticed.
  for (int b = 0; b < 3; ++b) {
    RowTexts batch;
    for (int i = 0; i < 700; ++i) {
      ++n;
      batch.begin_row().append("[\"" + std::to_string(n) + "\"]");
      // The byte count is the row's own number, so a mark that strayed to another row is
      // recognised. Row 750, for one, is the 50th of the second batch.
      if (n % 250 == 0) batch.mark_bytes(0, n);
      batch.end_row();
    }
    result_cache_insert_texts(*pool, batch);
  }
  pool.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  const std::string sql =
      "SELECT _row_id, data, bytes FROM results ORDER BY " + std::string(kCacheOrder);
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
  uint64_t seen = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++seen;
    ASSERT_EQ(static_cast<uint64_t>(sqlite3_column_int64(st, 0)), seen);
    ASSERT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
              "[\"" + std::to_string(seen) + "\"]");
    // SQL NULL arrives as a null pointer, so unmarked rows must hold NULL and not an empty text.
    // The ASSERT_NE below keeps a null from reaching the text comparison.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    if (seen % 250 == 0) {
      ASSERT_NE(bytes, nullptr) << seen;
      std::string want;
      append_byte_mark(want, 0, seen);
      EXPECT_EQ(bytes, want);
    } else {
      EXPECT_EQ(bytes, nullptr) << seen;
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  // The loop ends on any result but SQLITE_ROW, errors included, so without this count a view that
  // is empty or cut short would pass.
  EXPECT_EQ(seen, n);
  remove_cache_files(path);
}

TEST_F(ResultCacheTest, CellsComeBackUnchanged) {
  // The embedded zero needs the explicit length of 8; built from the bare literal, the string
  // would end at "nul". The second row tells empty text from null.
  std::vector<Row> rows = {
      {Cell("quote \" back \\ slash"), Cell("line\nbreak\ttab\r")},
      {Cell(""), std::nullopt},
      {Cell("Ünïcödé ✓ 中文"), Cell(std::string("nul\0byte", 8))},
  };
  std::string id = make_cache(rows);
  EXPECT_EQ(fetch_query_rows(id, 0, 10), rows);
}

TEST_F(ResultCacheTest, CloseForgetsIdAndRemovesFiles) {
  std::string id = make_cache(numbered_rows(10));
  // Copied now, because the registry no longer knows the id after close_query.
  auto path = find_cached_result(id)->path;
  // A reader leaves -wal/-shm beside the file while it is open.
  auto reader = result_cache_open_read_only(path);
  // SQLite touches a file only when it is first used, so reading a page makes sure that the reader
  // really has it open when the cache is closed.
  ASSERT_EQ(read_cache_page(*reader, 0, 1).size(), 1u);
  // The reader is still open on purpose: its files must go now, and releasing it afterwards must
  // not bring them back.
  close_query(id);
  reader.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  EXPECT_FALSE(fs::exists(path.string() + "-shm"));
  try {
    fetch_query_rows(id, 0, 10);
    FAIL() << "closed cache answered rows";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "Query cache not found");
  }
  EXPECT_NO_THROW(close_query(id));
  EXPECT_NO_THROW(close_query("000000000000000000000000"));
}

TEST_F(ResultCacheTest, VanishedFileFailsThePageButKeepsTheEntry) {
  std::string id = make_cache(numbered_rows(5));
  remove_cache_files(find_cached_result(id)->path);
  // A lost file has to raise an error, since an empty page would look like a query without rows.
  // The entry stays until somebody closes it.
  EXPECT_THROW(fetch_query_rows(id, 0, 5), Error);
  EXPECT_TRUE(find_cached_result(id));
  close_query(id);
  EXPECT_FALSE(find_cached_result(id));
}

TEST_F(ResultCacheTest, FailedBatchLeavesNoneOfItsRows) {
  std::string id = new_cache_id();
  auto path = cache_file_path(id);
  auto pool = result_cache_open(path);
  result_cache_insert_batch(*pool, {"[\"1\"]", "[\"2\"]"});
  {
    // A trigger refuses the second block of the next batch: its first row
    // fills a block of its own, which must go too.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The trigger is stored in the file's schema, so it also acts on inserts made through the
    // pool's connection.
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TRIGGER refuse BEFORE INSERT ON blocks WHEN instr(NEW.data, ',bad,') "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string wide = "[\"" + std::string(300 * 1024, '3') + "\"]";
  // "bad" stands between two rows so that the joined text of the second block contains ",bad,".
  // ABORT undoes only the failing statement, so the wide row's block disappears only if the whole
  // batch is one transaction.
  EXPECT_THROW(result_cache_insert_batch(*pool, {wide, "[\"4\"]", "bad", "[\"5\"]"}), Error);
  EXPECT_NO_THROW(result_cache_insert_batch(*pool, {}));
  auto rows = read_cache_page(*pool, 0, 100);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "2");
  pool.reset();
  // Reopening keeps the rows.
  pool = result_cache_open(path);
  EXPECT_EQ(read_cache_page(*pool, 0, 100).size(), 2u);
  pool.reset();
  remove_cache_files(path);
}

// A row's byte marks are kept with it, across batches, and a row begun
// again before it was ended takes its marks away with it.
TEST_F(ResultCacheTest, ByteMarksGoWithTheirRows) {
  using Marks = std::vector<std::vector<uint64_t>>;
  const auto path = cache_file_path(new_cache_id());
  auto pool = result_cache_open(path);
  RowTexts batch;
  batch.push(R"(["a","<binary 3 bytes>"])");
  // The closing bracket is missing too, so if this row were kept by mistake, the pages read below
  // would fail to decode.
  batch.begin_row().append(R"(["<binary 9 bytes>")");
  batch.mark_bytes(0, 9);  // this row is never ended
  batch.begin_row().append(R"(["<binary 2 bytes>","<binary 4 bytes>"])");
  batch.mark_bytes(0, 2);
  batch.mark_bytes(1, 4);
  EXPECT_TRUE(batch.marks().empty()) << "the open row's marks";
  batch.end_row();
  result_cache_insert_texts(*pool, batch);
  RowTexts next;
  next.begin_row().append(R"([null,"<binary 0 bytes>"])");
  next.mark_bytes(1, 0);
  next.end_row();
  next.push(R"(["x","<binary 5 bytes>"])");
  result_cache_insert_texts(*pool, next);

  // A mark is row, column, bytes, with the row counted from the start of the page: the third row
  // is 2 here and 0 in the page at offset 2. A size of 0 is still a mark.
  EXPECT_EQ(read_marked_cache_page(*pool, 0, 10).binary_cells,
            (Marks{{1, 0, 2}, {1, 1, 4}, {2, 1, 0}}));
  const CachePage tail = read_marked_cache_page(*pool, 2, 1);
  EXPECT_EQ(tail.rows, (std::vector<Row>{{std::nullopt, Cell("<binary 0 bytes>")}}));
  EXPECT_EQ(tail.binary_cells, (Marks{{0, 1, 0}}));
  EXPECT_EQ(read_marked_cache_page(*pool, 0, 1).binary_cells, Marks{});
  // A row after a marked one in the same batch carries none of its marks.
  EXPECT_EQ(read_marked_cache_page(*pool, 3, 10).rows.size(), 1u);
  EXPECT_EQ(read_marked_cache_page(*pool, 3, 10).binary_cells, Marks{});
  pool.reset();
  remove_cache_files(path);
}

TEST_F(ResultCacheTest, UndecodableRowFailsTheWholePage) {
  std::string id = new_cache_id();
  auto path = cache_file_path(id);
  auto pool = result_cache_open(path);
  // The insert does not check the text, so the bad row shows only on reading. A page of just the
  // first row works, although both came in one batch.
  result_cache_insert_batch(*pool, {"[\"1\"]", "not json"});
  EXPECT_THROW(read_cache_page(*pool, 0, 10), Error);
  EXPECT_EQ(read_cache_page(*pool, 0, 1).size(), 1u);
  pool.reset();
  remove_cache_files(path);
}

TEST_F(ResultCacheTest, StaleFilesGoButLiveCachesStay) {
  test::OwnTempFolder own;  // no other test process cleans up here meanwhile
  const fs::path dir = core::private_temp_dir();
  // Left by an earlier run: no process holds them.
  const std::string stale_id = "0000000000000001deadbeef";
  const fs::path stale = dir / ("quorsql_" + stale_id + ".db");
  for (const char* side : {"", "-wal", "-shm"}) {
    // The files stay empty: a leftover need not be a usable database to be removed.
    int fd = ::open((stale.string() + side).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // A side file whose database is already gone must be found by itself, not just along with a .db
  // file.
  const fs::path orphan = dir / "quorsql_0000000000000002deadbeef.db-wal";
  ::close(::open(orphan.c_str(), O_CREAT | O_WRONLY, 0600));
  // Has the same prefix and ending as a cache file, so matching on those two alone would delete
  // it.
  const fs::path foreign = dir / "quorsql_export_0000000000000003deadbeef.db";
  ::close(::open(foreign.c_str(), O_CREAT | O_WRONLY, 0600));

  std::string live = make_cache(numbered_rows(2));
  // Two ways of being alive: the first cache is registered, this one is merely open, so the
  // registry alone cannot decide what is stale.
  auto writing_path = cache_file_path(new_cache_id());
  auto writing = result_cache_open(writing_path);

  // Only a lower bound, because the count may or may not include side files; the checks below say
  // exactly which files go.
  EXPECT_GE(remove_stale_cache_files(), 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale.string() + "-wal"));
  EXPECT_FALSE(fs::exists(stale.string() + "-shm"));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(foreign));  // export spools are not ours to remove
  EXPECT_EQ(fetch_query_rows(live, 0, 10).size(), 2u);
  EXPECT_TRUE(fs::exists(writing_path));
  writing.reset();
  remove_cache_files(writing_path);
  fs::remove(foreign);
}

// Whether this process still holds a descriptor on `path` or a side file.
bool holds_open(const fs::path& path) {
  // Linux lists each open descriptor here as a link to its file. The prefix match takes in the
  // side files and also the " (deleted)" that the kernel adds to a removed file, so one that is
  // unlinked but still held counts as open.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor may be closed between listing and reading it; the error code skips it instead
    // of throwing.
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(path.string())) return true;
  }
  return false;
}

TEST_F(ResultCacheTest, AWindowsCachesGoWithItsSession) {
  auto window = core::WindowSession::open();
  const std::string mine = new_cache_id(), kept = make_cache(numbered_rows(2));
  const fs::path path = cache_file_path(mine);
  {
    // The inner scope closes the writer, so the descriptor found further down is not the writer's.
    auto pool = result_cache_open(path);
    result_cache_insert_batch(*pool, {row_text(Row{Cell("x"), std::nullopt})});
  }
  ASSERT_TRUE(
      register_cached_result(mine, CachedResult{path, {"a", "b"}, {"TEXT", "TEXT"}, 1}, window));
  EXPECT_EQ(fetch_query_rows(mine, 0, 5).size(), 1u);
  ASSERT_TRUE(holds_open(path));  // the entry marks the file alive

  // The closing must be complete when end() returns, as the checks follow at once. A descriptor
  // left on the removed file would keep its disk space in use.
  window->end();
  EXPECT_FALSE(find_cached_result(mine));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(holds_open(path));
  EXPECT_EQ(fetch_query_rows(kept, 0, 5).size(), 2u);  // another's cache stays

  // A run that ends after its window registers nothing.
  const std::string late = new_cache_id();
  result_cache_open(cache_file_path(late)).reset();
  // A refused registration must also let go of the file, or this process would keep it marked as
  // alive.
  EXPECT_FALSE(register_cached_result(late, CachedResult{cache_file_path(late), {"a"}, {"TEXT"}, 1},
                                      window));
  EXPECT_FALSE(find_cached_result(late));
  EXPECT_FALSE(holds_open(cache_file_path(late)));
  remove_cache_files(cache_file_path(late));
}

TEST_F(ResultCacheTest, ACacheClosedFirstLeavesTheWindowNothingToDo) {
  auto window = core::WindowSession::open();
  const std::string id = new_cache_id();
  result_cache_open(cache_file_path(id)).reset();
  ASSERT_TRUE(
      register_cached_result(id, CachedResult{cache_file_path(id), {"a"}, {"TEXT"}, 1}, window));
  close_query(id);
  // Registered again under the same id by nobody's window: the ended
  // window's hook is gone with the first entry.
  result_cache_open(cache_file_path(id)).reset();
  ASSERT_TRUE(register_cached_result(id, CachedResult{cache_file_path(id), {"a"}, {"TEXT"}, 1}));
  ids_.push_back(id);
  // If the first registration's hook had outlived close_query, ending the window would now close
  // the second entry, which has the same id.
  window->end();
  EXPECT_TRUE(find_cached_result(id));
}

TEST_F(ResultCacheTest, TheBudgetClosesTheLeastRecentlyUsedCachesFirst) {
  test::OwnTempFolder own;
  std::vector<Row> rows;
  for (size_t i = 0; i < 2000; ++i)
    rows.push_back({Cell(std::string(200, 'a' + i % 26)), Cell("")});
  // Equal rows make three files of about equal size S, on which the budget arithmetic below
  // relies.
  const std::string oldest = make_cache(rows), older = make_cache(rows), newest = make_cache(rows);
  const uint64_t one = fs::file_size(cache_file_path(oldest));
  uint64_t total = 0;
  for (const auto& f : fs::directory_iterator(core::private_temp_dir())) total += f.file_size();
  // Reading the oldest makes it the most recently used.
  EXPECT_EQ(fetch_query_rows(oldest, 0, 1).size(), 1u);

  EXPECT_EQ(trim_result_caches(total), 0u);  // within the budget: nothing goes
  // With a total near 3S the budget is 2.5S, and closing one cache leaves 2S, so exactly one goes.
  // After the read above the order of use is older, newest, oldest.
  EXPECT_EQ(trim_result_caches(total - one / 2), 1u);
  EXPECT_FALSE(find_cached_result(older));
  EXPECT_FALSE(fs::exists(cache_file_path(older)));
  // The window that asks for it again learns why it is gone; an id that
  // never was a cache is only not found.
  try {
    fetch_query_rows(older, 0, 1);
    ADD_FAILURE() << "a page of a closed cache";
  } catch (const Error& e) {
    // The message names the configured budget, not the figure passed to trim_result_caches; the
    // shift by 20 turns bytes into MiB.
    EXPECT_EQ(std::string(e.text()),
              fmt::format("This result was closed to keep the result cache within {} MiB "
                          "(QUORSQL_RESULT_CACHE_MB); run the query again to see its rows.",
                          result_cache_budget() >> 20));
  }
  EXPECT_EQ(missing_cache_text("never-a-cache"), "Query cache not found");
  EXPECT_TRUE(find_cached_result(newest));
  EXPECT_TRUE(find_cached_result(oldest));

  // A cache being written is no entry and so never goes; `keep` neither.
  auto writing = result_cache_open(cache_file_path(new_cache_id()));
  // Even a budget of 0 ends quietly once no closable entry is left: oldest is kept by argument, so
  // newest is the only one to go.
  EXPECT_EQ(trim_result_caches(0, oldest), 1u);
  EXPECT_FALSE(find_cached_result(newest));
  EXPECT_TRUE(find_cached_result(oldest));
  EXPECT_TRUE(fs::exists(writing->path()));
  const fs::path written = writing->path();
  writing.reset();
  remove_cache_files(written);
}

TEST(ResultCacheBudget, ReadsItsSettingInMebibytes) {
  // A null text stands for an unset variable. Zero, trailing letters and a negative number all
  // fall back to the default; "12x" is not read as 12. 512 MiB is 536870912 bytes.
  struct Case {
    const char* text;
    uint64_t bytes;
  } cases[] = {{nullptr, kDefaultCacheBudgetMb << 20},
               {"512", 512ull << 20},
               {"0", kDefaultCacheBudgetMb << 20},
               {"12x", kDefaultCacheBudgetMb << 20},
               {"-3", kDefaultCacheBudgetMb << 20}};
  for (const auto& c : cases) {
    if (c.text)
      ::setenv("QUORSQL_RESULT_CACHE_MB", c.text, 1);
    else
      ::unsetenv("QUORSQL_RESULT_CACHE_MB");
    // The variable is read anew on each call, otherwise the later cases would see the first
    // answer.
    EXPECT_EQ(result_cache_budget(), c.bytes) << (c.text ? c.text : "unset");
  }
  ::unsetenv("QUORSQL_RESULT_CACHE_MB");
}

}  // namespace
}  // namespace quorsql::query
