/*
 * Tests the Spooler, which takes a result cell by cell, writes it to a cache file in batches and
 * reports its progress as events. Each row goes through begin_row, its cells and end_row, and
 * finish() completes the run. The tests watch from outside, through a second SQLite connection
 * that counts the committed rows and through the process-wide event sink.
 */
#include "query/spooler.hpp"

#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/events.hpp"
#include "query/result_cache.hpp"

namespace quorsql::query {
namespace {

// Rows in the cache file as another connection sees them.
int64_t rows_on_disk(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // Stays -1 when the file cannot be read, which differs from the 0 of an empty cache.
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM results", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  // SQLite usually hands out a handle even when opening fails, so it is closed on both paths;
  // closing null does nothing.
  sqlite3_close(db);
  return n;
}

void spool_numbers(Spooler& spool, int from, int to) {
  for (int i = from; i <= to; ++i) {
    const std::string n = std::to_string(i);
    spool.begin_row();
    spool.cell(n);
    spool.cell(std::nullopt);
    spool.end_row();
  }
}

// path is built from id, so id must be declared first. Declared before the pool in each test, the
// object is destroyed after it and removes files no longer in use.
struct CacheFile {
  std::string id = new_cache_id();
  std::filesystem::path path = cache_file_path(id);
  ~CacheFile() { remove_cache_files(path); }
};

TEST(Spooler, EveryProgressEventFollowsTheWriteOfTheRowsItCounts) {
  CacheFile file;
  auto pool = result_cache_open(file.path);
  std::vector<std::pair<uint64_t, int64_t>> seen;  // event rows, rows on disk then
  std::string first_payload;
  core::set_event_sink([&](std::string_view name, std::string_view payload) {
    if (name != "query_progress") return;
    if (first_payload.empty()) first_payload = payload;
    const auto at = payload.find("\"rows\":");
    // The 7 skips "rows": with its quotes and colon, and stoull stops at the closing brace.
    // Counting inside the sink catches the disk at the moment of the event.
    seen.emplace_back(std::stoull(std::string(payload.substr(at + 7))), rows_on_disk(file.path));
  });
  {
    Spooler spool(file.id, *pool);
    // Events come at 10000 and 20000 rows; the last 5250 are too few for a third.
    spool_numbers(spool, 1, 25250);
    spool.finish();
    EXPECT_EQ(spool.rows_total(), 25250u);
  }
  core::set_event_sink(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(first_payload, "{\"query_id\":\"" + file.id + "\",\"rows\":10000}");
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, (i + 1) * 10000);
    EXPECT_GE(seen[i].second, static_cast<int64_t>(seen[i].first));
  }
  const auto rows = read_cache_page(*pool, 25000, 1000);
  ASSERT_EQ(rows.size(), 250u);
  EXPECT_EQ(rows.back(), (Row{Cell("25250"), std::nullopt}));
}

TEST(Spooler, FailedWriteEndsTheRunWithItsError) {
  CacheFile file;
  auto pool = result_cache_open(file.path);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.path.c_str(), &db), SQLITE_OK);
    // A row of the second batch.
    const std::string trigger =
        "CREATE TRIGGER refuse BEFORE INSERT ON blocks WHEN instr(NEW.data, '[\"" +
        std::to_string(kBatchRows + 200) + "\",null]') BEGIN SELECT RAISE(ABORT, 'refused'); END";
    ASSERT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Raised while rows are still coming, or at the latest by finish().
  std::string error;
  try {
    Spooler spool(file.id, *pool);
    spool_numbers(spool, 1, 20000);
    spool.finish();
  } catch (const Error& e) {
    error = e.text();
  }
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  // The refused batch left none of its rows.
  EXPECT_EQ(rows_on_disk(file.path), static_cast<int64_t>(kBatchRows));
}

TEST(Spooler, RunThatStopsHalfwayStopsTheWriter) {
  CacheFile file;
  auto pool = result_cache_open(file.path);
  {
    Spooler spool(file.id, *pool);
    spool_numbers(spool, 1, 5000);
    // No finish(): the reader failed; the destructor must not hang or write on.
  }
  // How many batches were written before the stop depends on timing, so only the upper limit is
  // fixed.
  EXPECT_LE(rows_on_disk(file.path), 5000);
}

}  // namespace
}  // namespace quorsql::query
