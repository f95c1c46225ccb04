// Per-feature readings of driver cells: the SQLite grid and statistics
// texts, the PostgreSQL dump literals, the spreadsheet preview texts and
// the members of the JSON export. Each reads the
// server's own text form, so no value is cut or turned into NULL on the
// way: fractional seconds, long TIMEs, zero dates, numerics, intervals and
// arrays come out as the server wrote them.
// Pure functions of the row; safe from any thread that owns the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/statement_pieces.hpp"
#include "engines/mysql/mysql_row.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_type_names.hpp"
#include "engines/sqlite/sqlite_db.hpp"

namespace quorsql::catalog {

using OptionalTexts = std::vector<std::optional<std::string>>;

// SQLite cells of the grid: text, integer, real; a BLOB shows its text when
// it is UTF-8, else "<binary {n} bytes>".
OptionalTexts grid_sqlite_cells(const engines::sqlite::Statement& row, int first, int end);
// The byte count when grid_sqlite_cells shows cell `i` by its size, else
// nullopt.
std::optional<size_t> grid_sqlite_size_shown(const engines::sqlite::Statement& row, int i);
// True when cell `i` holds a BLOB, whatever its text.
bool grid_sqlite_holds_bytes(const engines::sqlite::Statement& row, int i);
// The same readings in the order of the column statistics.
OptionalTexts stats_sqlite_cells(const engines::sqlite::Statement& row, int first, int end);

// Each cell as an SQL literal: '...' with single quotes doubled, or NULL.
std::vector<std::string> pg_dump_row_literals(const engines::postgres::Row& row, size_t first,
                                              size_t end);
// Cell `i` as that literal, appended to `out`. REQUIRES: i < row.size().
void append_pg_dump_literal(std::string& out, const engines::postgres::Row& row, size_t i);
// The same literal for cell `i` of a row read in the binary format from a
// SELECT of text and bytea columns (dump_select_sql with raw_bytes): a text
// as above, a bytea as '\x<hex>', the text its output in hex gives (with
// ::bytea after it from kPgTypedByteaBytes on),
// written in pieces with `spill()` between them. Throws Error for a column
// of any other type, whose binary form is not its text.
template <class Spill>
void append_pg_binary_dump_literal(std::string& out, const engines::postgres::Row& row, size_t i,
                                   Spill&& spill);
// Values of at least this many bytes are written '\x<hex>'::bytea, the
// smaller ones untyped.
inline constexpr size_t kPgTypedByteaBytes = size_t{1} << 19;
// The lower-case hex of `bytes` appended to `out`.
void append_hex(std::string& out, std::string_view bytes);
// Throws the Error of a column of `row` that is neither text nor bytea.
[[noreturn]] void throw_not_binary_text(const engines::postgres::Row& row, size_t i);

template <class Spill>
void append_pg_binary_dump_literal(std::string& out, const engines::postgres::Row& row, size_t i,
                                   Spill&& spill) {
  const Oid type = row.column(i).type;
  if (type == engines::postgres::kTextOid) return append_pg_dump_literal(out, row, i);
  if (type != engines::postgres::kByteaOid) throw_not_binary_text(row, i);
  const auto v = row.value(i);
  if (!v) {
    out += "NULL";
    return;
  }
  // Pieces of 512 KiB of bytes: the text of a large value never gathers
  // whole apart from the file.
  constexpr size_t kPiece = size_t{1} << 19;
  out += "'\\x";
  for (size_t at = 0; at < v->size(); at += kPiece) {
    append_hex(out, v->substr(at, kPiece));
    spill();
  }
  out += '\'';
  // A large value says its type: a restore may then send it as bytes
  // instead of as its text, which means the same only for a bytea.
  if (v->size() >= kPgTypedByteaBytes) out += "::bytea";
}
// The bytes the bytea literals of such a row take at the least.
size_t pg_binary_dump_least_bytes(const engines::postgres::Row& row);

// One cell of a spreadsheet as the reader found it.
struct SheetCell {
  enum class Kind {
    empty,
    integer,
    floating,
    text,
    boolean,
    datetime,
    iso_datetime,
    iso_duration,
    error
  };
  Kind kind = Kind::empty;
  int64_t integer = 0;
  double number = 0;  // floating, and the serial number of datetime
  bool flag = false;
  std::string text;  // text, ISO texts, and the error's name (Div0, NA, ...)
};
OptionalTexts xlsx_preview_cell_text(const std::vector<SheetCell>& cells);

// Each column name as a JSON string.
std::vector<std::string> json_export_keys(const std::vector<std::string>& names);
// "<key>: <value>" pairs; every value a JSON string, or null when absent or
// past the end of the row.
std::vector<std::string> json_export_members(const std::vector<std::string>& keys,
                                             const OptionalTexts& row);
// One JSON object per row, members in ascending byte order of the names;
// of two columns with one name the later wins.
std::vector<std::string> json_export_objects(const std::vector<std::string>& names,
                                             const std::vector<OptionalTexts>& rows);

}  // namespace quorsql::catalog
