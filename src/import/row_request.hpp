// What a row import is asked: the profile, database and table, the
// columns, the rows (the first block, and the feed of those that follow),
// the duplicate policy, the table to make, and where the run's outcome goes
// when its window has gone. The run's own files take it from here; callers
// include import/row_import.hpp, which runs it. Plain data: one thread at a
// time, the cancel flag and the feed excepted.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/table_feed.hpp"
#include "core/window_session.hpp"
#include "import/row_statements.hpp"
#include "records/column_def.hpp"
#include "records/connection.hpp"

namespace quorsql::import {

struct ImportRowsRequest {
  records::Connection conn;
  std::string database;  // ignored on SQLite
  std::string table;
  std::vector<std::string> columns;
  ImportRows rows;  // one cell per column, none for NULL
  // Rows that follow `rows`, block by block, while they are still being
  // read (a request's rows streamed from the window); may be null. Each
  // block is written as it comes.
  std::shared_ptr<core::TableFeed> more_rows;
  std::string on_duplicate;  // "skip", "replace", anything else inserts
  bool create_table = false;
  std::optional<std::vector<records::NewColumnDef>> new_columns;
  // The window that sent the rows. When it has gone by the time its rows
  // stop short of their end, what stayed stored is kept for the next
  // window (core/unheard_outcomes.hpp). None: the caller hears the answer.
  std::shared_ptr<core::WindowSession> window;
  // Set by cancel_import: the run stops before its next block. May be null.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Where the run keeps what it stored when `window` has gone: for the next
  // window, its entry in the record of running work ending with it (set by
  // import_rows_run). Empty: core::keep_unheard_outcome alone.
  std::function<void(std::string)> keep_outcome;
};

// The text a cancelled run's feed fails with, and the start of its answer.
inline constexpr std::string_view kImportCancelled = "The import was cancelled";

}  // namespace quorsql::import
