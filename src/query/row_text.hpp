// The stored form of one result row: a compact JSON array with one string
// or null per column, e.g. ["1","x",null]. Numbers are never JSON numbers.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::query {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// Appends the row text of `cells` to `out`.
void append_row_text(std::string& out, const Row& cells);
std::string row_text(const Row& cells);

// Parses one stored row text. Throws Error with the parser's message when
// the text is not an array of strings and nulls (the empty text included).
// Invalid UTF-8 inside a string is kept byte for byte.
Row parse_row_text(std::string_view text);

// The byte marks of one stored row: the cells that show a byte value by its
// size ("<binary {n} bytes>") instead of its bytes, as "col:bytes" pairs
// joined by ',' in column order, e.g. "8:212,9:32". Decimal, never the
// locale's digits.
struct ByteMark {
  uint64_t col = 0;
  uint64_t bytes = 0;
};
// Appends one mark to a row's list `out` (with its ',' after the first).
void append_byte_mark(std::string& out, uint64_t col, uint64_t bytes);
// Throws Error when the text is not such a list (the empty text is none).
std::vector<ByteMark> parse_byte_marks(std::string_view text);

}  // namespace quorsql::query
