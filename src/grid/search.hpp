// The search of one term across chosen tables of one database: one LIKE
// query per table over its searched columns, the pattern bound, progress
// and every table with matches sent as events ("search_progress",
// "search_result") while it runs, the collected results answered at the end.
//
// search_cancel() stops every running search between two tables; a search
// clears the flag when it starts. Both are safe from any thread; tables are
// searched one after another on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/name_lists.hpp"
#include "records/connection.hpp"
#include "records/module_record.hpp"

namespace quorsql::grid {

inline constexpr uint32_t kSearchMaxRows = 10000;

struct SearchTableResult {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::vector<std::string> searched_columns;
  std::optional<std::string> error;
};

// Wire records through the records codec (records/write.hpp's to_json).
QUORSQL_MODULE_RECORD_CODEC(SearchTableResult);

std::string search_result_json(const SearchTableResult& r);
std::string search_results_json(const std::vector<SearchTableResult>& rs);

// Type words of the columns compared as text. Pure.
bool is_search_text_type(std::string_view col_type);
// 0 reads one row, more than kSearchMaxRows reads kSearchMaxRows. Pure.
uint32_t effective_search_limit(uint32_t limit);

// The query of one table on the MySQL family, PostgreSQL or SQLite. Pure.
std::string build_search_sql(std::string_view table,
                             const std::vector<catalog::SearchColumn>& columns,
                             records::DbType engine, uint32_t limit);

// Throws only when the SQLite file cannot be opened; every other failure
// becomes the `error` of its table's result.
std::vector<SearchTableResult> search_database(const records::Connection& conn,
                                               const std::string& database,
                                               const std::vector<std::string>& tables,
                                               const std::string& term, uint32_t limit,
                                               bool include_non_text);

void search_cancel();

}  // namespace quorsql::grid
