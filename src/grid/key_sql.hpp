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

// Which key values a caller gives as the hex digits of their bytes, one
// flag per value in the order the values are given (row-major for several
// rows); empty when every value is its text. A window has no other value of
// a key cell that it shows by its size.
using HexFlags = std::vector<bool>;

// True when a flag is set.
bool any_hex(const HexFlags& hex);
// REQUIRES-style check for a caller's flags: none, or one per value; throws
// Error otherwise, and on SQL Server, whose grid shows bytes as their text
// and so never gives a key as hex.
void check_hex_flags(records::DbType engine, const HexFlags& hex, size_t values);

// The placeholder of key value `number` (from 1) of `column`: the engine's
// own ("?", "$n" with the column's cast, "@Pn"), or for a value given as
// hex one that reads it as bytes (MySQL family "UNHEX(?)", PostgreSQL
// "decode($n, 'hex')", SQLite a BLOB of the bound bytes).
std::string key_placeholder(records::DbType engine, const std::string& column, size_t number,
                            const query::CastMap& casts, bool hex);
// The bound form of a key value `key_placeholder` was written for: the
// value itself, or for hex the digits (MySQL family, PostgreSQL) or the
// bytes they spell (SQLite). Throws Error when a hex value is no hex.
std::string key_param(records::DbType engine, std::string value, bool hex);
// "a = p AND b = p" for one key, numbered from `first` + 1.
std::string key_conditions(records::DbType engine, const Names& columns, size_t first,
                           const query::CastMap& casts, const HexFlags& hex = {});

// One column: "c IN (p1, ..., pn)"; several: "(a = p AND b = p) OR (...)".
// Placeholders in row-major order; `hex` as key_placeholder reads it.
// REQUIRES: columns non-empty, rows >= 1, hex empty or columns * rows.
std::string mysql_key_predicate(const Names& columns, size_t rows);
std::string sqlite_key_predicate(const Names& columns, size_t rows);
// "$n" with the column's cast suffix from `casts`, numbered from 1.
std::string pg_key_predicate(const Names& columns, size_t rows, const query::CastMap& casts);
// The predicate of `engine` (SQL Server's "@Pn" form included).
std::string key_predicate(records::DbType engine, const Names& columns, size_t rows,
                          const query::CastMap& casts, const HexFlags& hex = {});

// The select expression that reads a key column's bytes as hex digits, for
// a page that shows them by their size.
std::string key_hex_select(records::DbType engine, const std::string& column);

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
