/*
 * Searches a list of tables, one after another, for a term in their columns. Each table gets its
 * own SELECT with a LIKE pattern bound for every searched column, and its outcome is a
 * SearchTableResult. Progress is emitted before each table and once at the end, and tables with
 * matches or an error are also emitted as they are found. An Error in one table is stored in that
 * table's result and the search goes on. Cancelling works through one shared flag that is read
 * between tables.
 */
#include "grid/search.hpp"

#include <atomic>
#include <memory>

#include <fmt/core.h>

#include "catalog/columns.hpp"
#include "catalog/sources.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "grid/filter_sql.hpp"
#include "grid/mssql_rows.hpp"
#include "grid/page_read.hpp"
#include "grid/statements.hpp"
#include "records/codec.hpp"
#include "records/module_record.hpp"
#include "records/write.hpp"

namespace quorsql::grid {
namespace {

// The payload of the "search_progress" event.
struct SearchProgress {
  // Tables already dealt with when the event is sent, so the first event says 0.
  uint64_t done = 0;
  uint64_t total = 0;
  // The table about to be searched; empty in the closing event.
  std::string table;
};

}  // namespace
}  // namespace quorsql::grid

namespace quorsql::records {

// The specialization has to be declared in the namespace of its template and before to_json first
// needs it, hence the namespaces closed and reopened around it.
template <>
struct RecordDesc<grid::SearchTableResult> {
  using Self = grid::SearchTableResult;
  static constexpr std::string_view name = "SearchTableResult";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(table), QUORSQL_FIELD(columns), QUORSQL_FIELD(rows),
                      QUORSQL_FIELD(searched_columns), QUORSQL_FIELD(error, Presence::optional));
};

template <>
struct RecordDesc<grid::SearchProgress> {
  using Self = grid::SearchProgress;
  static constexpr std::string_view name = "SearchProgress";
  static constexpr auto fields =
      std::make_tuple(QUORSQL_FIELD(done), QUORSQL_FIELD(total), QUORSQL_FIELD(table));
};

}  // namespace quorsql::records

namespace quorsql::grid {

QUORSQL_DEFINE_MODULE_RECORD(SearchTableResult)

namespace {

QUORSQL_DEFINE_MODULE_RECORD(SearchProgress)

}  // namespace
}  // namespace quorsql::grid

namespace quorsql::grid {
namespace {

// One flag for the process, atomic so that another thread can set it while a search runs.
std::atomic<bool> search_cancel_flag{false};

void emit_progress(size_t done, size_t total, const std::string& table) {
  core::emit_event("search_progress", records::to_json(SearchProgress{done, total, table}));
}

// `shared` is a session to reuse, or null to open one for this table alone; SQL Server uses
// neither. An Error ends up in the result instead of reaching the caller.
SearchTableResult search_table(const records::Connection& conn, const std::string& database,
                               const std::string& table, const std::string& pattern, uint32_t limit,
                               bool include_non_text, connections::Session* shared) {
  SearchTableResult out;
  out.table = table;
  try {
    std::vector<catalog::SearchColumn> kept;
    bool any_text = false;
    for (const auto& c : catalog::table_columns(conn, database, table)) {
      // Binary columns are not compared with the term, though the SELECT * built below still
      // returns them.
      if (is_binary_type(c.col_type)) continue;
      const bool text = is_search_text_type(c.col_type);
      any_text = any_text || text;
      kept.push_back({c.name, text});
    }
    // With an int id and a varchar name only the name is searched, unless include_non_text is set.
    // A table without any text column has all its kept columns searched.
    std::vector<catalog::SearchColumn> searched;
    for (const auto& c : kept)
      if (include_non_text || !any_text || c.text_column) searched.push_back(c);
    // Nothing to compare, so no statement is run: its WHERE would be empty.
    if (searched.empty()) return out;
    for (const auto& c : searched) out.searched_columns.push_back(c.name);

    if (conn.db_type == records::DbType::mssql) {
      mssql_search_table(conn, database, build_mssql_search_sql(table, searched, limit),
                         searched.size(), pattern, out);
      return out;
    }
    const std::string sql = build_search_sql(table, searched, conn.db_type, limit);
    // The same pattern once per searched column: three columns bind it three times.
    const Values params(searched.size(), pattern);
    std::unique_ptr<connections::Session> own;
    if (shared == nullptr) own = open_grid_session(conn, database);
    auto page = read_page(shared ? *shared : *own, sql, params);
    out.columns = std::move(page.columns);
    out.rows = std::move(page.rows);
  } catch (const Error& e) {
    // Drops whatever was filled in before the failure, so a result with an error carries only the
    // table's name and the message.
    out.columns.clear();
    out.rows.clear();
    out.searched_columns.clear();
    out.error = e.what();
  }
  return out;
}

}  // namespace

std::string search_result_json(const SearchTableResult& r) { return records::to_json(r); }

std::string search_results_json(const std::vector<SearchTableResult>& rs) {
  return records::to_json(rs);
}

// Looks for the words anywhere in the lower-cased type, so "VARCHAR(20)", "longtext" and "jsonb"
// all count as text.
bool is_search_text_type(std::string_view col_type) {
  const std::string t = core::ascii_lower(col_type);
  for (const char* word : {"char", "text", "enum", "set", "string", "clob", "json", "uuid"})
    if (t.find(word) != std::string::npos) return true;
  return false;
}

uint32_t effective_search_limit(uint32_t limit) {
  if (limit == 0) return 1;
  return limit > kSearchMaxRows ? kSearchMaxRows : limit;
}

// REQUIRES: `columns` is not empty. The term is not part of the text; the caller binds its pattern
// for each condition.
std::string build_search_sql(std::string_view table,
                             const std::vector<catalog::SearchColumn>& columns,
                             records::DbType engine, uint32_t limit) {
  // PostgreSQL has no ILIKE for json, jsonb, uuid or array values, so every
  // column it searches is compared through its text.
  std::vector<catalog::SearchColumn> cols = columns;
  // Changes the copy only; the caller's list keeps its flags.
  if (engine == records::DbType::postgres)
    for (auto& c : cols) c.text_column = false;
  std::string where;
  const auto conds = catalog::search_column_conditions(cols, engine);
  for (size_t i = 0; i < conds.size(); ++i) {
    if (i != 0) where += " OR ";
    where += conds[i];
  }
  return fmt::format("SELECT * FROM {} WHERE {} LIMIT {}", engines::quote_ident(engine, table),
                     where, limit);
}

std::vector<SearchTableResult> search_database(const records::Connection& conn,
                                               const std::string& database,
                                               const std::vector<std::string>& tables,
                                               const std::string& term, uint32_t limit,
                                               bool include_non_text) {
  // Clears a cancel left over from before, which would otherwise stop this search at its first
  // table.
  search_cancel_flag.exchange(false);
  const std::string trimmed(core::trim_ascii(term));
  // A blank term ends here, before any event is sent; its pattern would be "%%", which matches any
  // text.
  if (trimmed.empty()) return {};
  const uint32_t rows = effective_search_limit(limit);
  // The outer signs are added after the escaping and so stay wildcards: foo becomes %foo%.
  const std::string pattern = "%" + escape_like_pattern(trimmed, conn.db_type) + "%";

  // SQLite keeps one file open for the whole search.
  std::unique_ptr<connections::Session> sqlite;
  // Stays null for other engines, and search_table then opens a session per table. An Error thrown
  // here goes to the caller, not into a table's result.
  if (conn.db_type == records::DbType::sqlite) sqlite = open_grid_session(conn, database);

  std::vector<SearchTableResult> out;
  for (size_t i = 0; i < tables.size(); ++i) {
    // A statement already running is not interrupted; the results found so far are still returned.
    if (search_cancel_flag.load()) break;
    emit_progress(i, tables.size(), tables[i]);
    auto r = search_table(conn, database, tables[i], pattern, rows, include_non_text, sqlite.get());
    // A table without matches or error leaves no result and no event beyond its progress.
    if (r.error || !r.rows.empty()) {
      core::emit_event("search_result", search_result_json(r));
      out.push_back(std::move(r));
    }
  }
  sqlite.reset();
  // Sent after a cancel too, so three tables always end with 3 of 3.
  emit_progress(tables.size(), tables.size(), "");
  return out;
}

// Takes effect before the next table; with no search running it does nothing, as the next one
// clears the flag.
void search_cancel() { search_cancel_flag.exchange(true); }

}  // namespace quorsql::grid
