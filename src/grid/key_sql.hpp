// Key predicates that select table rows by key values, the PostgreSQL cast
// suffixes that let text parameters reach their column's type, and the
// small name helpers of charset and account statements. Names are quoted
// with the engine's quote character doubled inside. Pure; safe from any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/statement_kind.hpp"
#include "records/connection.hpp"

namespace quorsql::grid {

using Names = std::vector<std::string>;

// One column: "c IN (p1, ..., pn)"; several: "(a = p AND b = p) OR (...)".
// Placeholders in row-major order. REQUIRES: columns non-empty, rows >= 1.
std::string mysql_key_predicate(const Names& columns, size_t rows);
std::string sqlite_key_predicate(const Names& columns, size_t rows);
// "$n" with the column's cast suffix from `casts`, numbered from 1.
std::string pg_key_predicate(const Names& columns, size_t rows, const query::CastMap& casts);
// The predicate of `engine` (SQL Server's "@Pn" form included).
std::string key_predicate(records::DbType engine, const Names& columns, size_t rows,
                          const query::CastMap& casts);

// The cast a text parameter needs to reach a column of `col_type`, or the
// empty text. Zoned timestamps and times keep their zone.
std::string pg_cast_suffix(std::string_view col_type);

// ASCII letters, digits and "_" of `name`; Error "Invalid character set /
// collation: '{}'" when none is left.
std::string sanitize_charset_name(std::string_view name);
// 'user'@'host' with backslashes and single quotes doubled in both parts.
std::string mysql_account(std::string_view user, std::string_view host);
// 'root'@'localhost' back into ("root", "localhost").
std::pair<std::string, std::string> split_account(std::string_view account);

}  // namespace quorsql::grid
