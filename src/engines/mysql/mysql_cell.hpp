// Display text and INSERT literal of one MySQL/MariaDB cell. Both read the
// server's text form of the value, so nothing is lost on the way: fractional
// seconds, TIME beyond 24 hours, zero dates and exact decimals come out as
// the server wrote them. Pure functions of the row; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/mysql/mysql_row.hpp"
#include "engines/mysql/mysql_types.hpp"
#include "engines/row_sink.hpp"

namespace quorsql::engines::mysql {

// The display text of cell `i`; nullopt for SQL NULL or a value no reading
// accepts. Values of byte columns (holds_bytes) show as "<binary {n} bytes>"
// when they are not UTF-8, or always with BytesText::size_only.
// REQUIRES: i < row.size().
std::optional<std::string> mysql_cell_text(const Row& row, size_t i,
                                           BytesText bytes = BytesText::text_when_utf8);

// mysql_cell_text's text as a view into the row or into `scratch`, for
// readers that hand on every cell of a table without a string each.
// REQUIRES: i < row.size().
// True when cell `i` is a non-NULL value of a byte column (BINARY,
// VARBINARY, BLOB and the like; not JSON).
bool mysql_cell_holds_bytes(const Row& row, size_t i);

std::optional<std::string_view> mysql_cell_view(const Row& row, size_t i, BytesText bytes,
                                                std::string& scratch);

// Which columns show a number as the row's own text: integers (their
// digits as they came) and decimals. Worked out once per column, so a
// reader of many rows asks mysql_is_own_number of each cell instead of
// mysql_cell_view.
enum class MysqlNumberForm : uint8_t { none, signed_integer, unsigned_integer, decimal };
MysqlNumberForm mysql_number_form(const Column& c);
// True when mysql_cell_view shows `text`, a non-NULL value of a column of
// `form`, as that very text, and the text is a plain number (digits, a
// sign, a point, an exponent): no quoted form of it needs an escape.
bool mysql_is_own_number(MysqlNumberForm form, std::string_view text);

// The byte count when mysql_cell_text shows cell `i` by its size, else
// nullopt. REQUIRES: i < row.size().
std::optional<size_t> mysql_cell_size_shown(const Row& row, size_t i,
                                            BytesText bytes = BytesText::text_when_utf8);

// The cell as an SQL literal for an INSERT: NULL, a bare number, X'..' for
// binary columns, else a quoted string escaped by mysql_quote_literal.
// REQUIRES: i < row.size().
std::string mysql_value_literal(const Row& row, size_t i);
// The same literal appended to `out`, for writers that stream many cells.
// REQUIRES: i < row.size().
void append_mysql_value_literal(std::string& out, const Row& row, size_t i);

// How a column's values become literals; defined with the writers.
enum class MysqlLiteralForm : uint8_t;

// The literals of the cells of one result, with each column's form worked
// out once rather than per cell: the writer of a whole table's rows.
// Copyable; keeps nothing of the columns it was made from.
class MysqlLiteralWriter {
 public:
  explicit MysqlLiteralWriter(std::span<const Column> columns);
  // Appends what append_mysql_value_literal(out, row, i) appends.
  // REQUIRES: `row` has the columns given at construction; i < row.size().
  void append(std::string& out, const Row& row, size_t i) const;

 private:
  // Per column: the number form tried first, then the form of other values.
  std::vector<std::pair<MysqlLiteralForm, MysqlLiteralForm>> forms_;
};

}  // namespace quorsql::engines::mysql
