// The statements of the row import, built without a server: the duplicate
// policy, the multi-row INSERT text per engine and the cut of a row list
// into statements. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_table.hpp"
#include "records/connection.hpp"

namespace quorsql::import {

using ImportCell = std::optional<std::string>;
using ImportRow = std::vector<ImportCell>;
// The rows of one import, one cell per column, none for NULL.
using ImportRows = core::TextTable;

enum class DuplicatePolicy { insert, skip, replace };

// Only the exact words "skip" and "replace" choose a policy; every other
// word (the interface sends "insert") is a plain insert.
DuplicatePolicy duplicate_policy(std::string_view word);

// Where the rows go: the qualified, quoted table and the receiving columns.
struct InsertTarget {
  records::DbType engine = records::DbType::mysql;
  std::string table;                 // quoted and qualified by its caller
  std::vector<std::string> columns;  // names as the user gave them
  // PostgreSQL: the column's type text for a cast of its placeholder, or
  // empty for none; aligned with `columns` (may be shorter).
  std::vector<std::string> pg_types;
  // PostgreSQL: the table's primary-key columns, the conflict target of
  // "replace".
  std::vector<std::string> pg_key;
  // PostgreSQL: the table has rules ON INSERT, which may store each row
  // elsewhere while the statement reports none.
  bool pg_insert_rules = false;
};

// The refusal, before any row, of a policy the server cannot run on a
// table with INSERT rules (ON CONFLICT is refused there); none otherwise.
std::optional<std::string> insert_rules_refusal(const InsertTarget& target, DuplicatePolicy policy);

// The rows a successful statement of `rows` rows stored, from the count
// the server reported: all of them on a table with INSERT rules, where a
// rule's INSERT is not counted but no row can be left out by the policy.
std::uint64_t stored_rows(const InsertTarget& target, std::uint64_t affected, std::uint64_t rows);

// The INSERT of `rows` rows (at least 1): "?" placeholders on the MySQL
// family and SQLite, "$n" with casts on PostgreSQL, counting on across rows.
// The MySQL family's "skip" is INSERT IGNORE, which leaves an existing row
// untouched (no UPDATE trigger runs) but also turns a bad value into a
// warning: REQUIRES the caller to fail the statement on any warning other
// than a duplicate key (1062).
std::string insert_rows_sql(const InsertTarget& target, DuplicatePolicy policy, std::size_t rows);

// PostgreSQL's bulk INSERT: one text[] parameter per column, unnested into
// rows and cast to the column types, so a statement of any number of rows
// is parsed and planned as one of a single row. None when a column has no
// known type (its value could not be assigned from text).
std::optional<std::string> pg_unnest_insert_sql(const InsertTarget& target, DuplicatePolicy policy);

// The parameters of pg_unnest_insert_sql for rows [begin, end): per column
// the array literal of its cells, every text quoted, NULL for none.
// REQUIRES: every row has target.columns.size() cells.
std::vector<std::optional<std::string>> pg_unnest_params(const ImportRows& rows, std::size_t begin,
                                                         std::size_t end, std::size_t width);

// Limits of one multi-row statement.
struct StatementLimits {
  std::size_t max_rows = 1000;
  std::size_t max_params = 65535;
  std::size_t max_bytes = 4u << 20;  // value bytes, far below max_allowed_packet
  // At most this many rows in a transaction's first statement (0: only
  // max_rows): the next one is built while the server runs it.
  std::size_t first_rows = 0;
};

// The end of the statement that starts at row `begin`: rows are taken while
// they fit the limits and have exactly `width` cells; at least one row is
// taken. REQUIRES begin < rows.size().
std::size_t statement_end(const ImportRows& rows, std::size_t begin, std::size_t width,
                          const StatementLimits& limits);

// The count update of one successful statement of `rows` rows that reported
// `affected` rows: every row the server did not count was left out by the
// policy.
struct ImportCounts {
  std::uint64_t inserted = 0;
  std::uint64_t skipped = 0;
  void add_statement(std::uint64_t affected, std::uint64_t rows);
};

// Puts the values of the byte columns (`byte_columns`, aligned with the
// row's cells) that are in the file's hex form into the form the engine
// stores as those bytes: PostgreSQL's bytea input "\x..." (its cast reads
// it), the raw bytes on the MySQL family. (SQLite binds them as BLOBs as it
// writes them.) Other values stay as they are.
void decode_byte_cells(ImportRows& rows, const std::vector<bool>& byte_columns,
                       records::DbType engine);

// At this many failed rows the import stops; later rows are not tried.
inline constexpr std::size_t kMaxRowErrors = 50;

// "Red {}: {}" with the 1-based row number.
std::string row_error(std::size_t row_index, std::string_view text);

}  // namespace quorsql::import
