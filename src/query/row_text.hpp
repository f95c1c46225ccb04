// The stored form of one result row: a compact JSON array with one string
// or null per column, e.g. ["1","x",null]. Numbers are never JSON numbers.
// Pure functions; safe from any thread.
#pragma once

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

}  // namespace quorsql::query
