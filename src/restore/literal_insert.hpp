// An INSERT whose VALUES are literals only, as a dump writes a row, read
// apart into its shape (the statement with a placeholder for each value)
// and its values, so SQLite can run many rows of one shape through one
// prepared statement instead of compiling each. Pure text work; safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::restore {

// One literal of the VALUES list, bound so that the row stored is the one
// the literal would store: an integer as an integer, NULL as NULL, a text
// as its text, a blob as its bytes. A real literal keeps its text (sign and
// digits) and is read by SQLite's own conversion in the shape
// (CAST(? AS REAL)), the conversion the literal gets.
struct LiteralValue {
  enum class Kind { null, integer, real, text, blob };
  Kind kind = Kind::null;
  std::int64_t integer = 0;
  // real: the number as written, its sign included; text: the literal's
  // content, in the statement when it holds no doubled quote, else in
  // `owned`; blob: the decoded bytes, in `owned`.
  std::string_view text;
  std::string owned;
};

// Reads `sql` as INSERT <head> VALUES (<literals>) with nothing after it
// but spaces and one ';'. The head is the text before VALUES: words, quoted
// names, dots and one list of names in parentheses just before VALUES,
// nothing else (no literal, operator, comment or parameter). On success
// `head` views the head in `sql`, `values` holds the row, and `shape_code`
// holds one character per value ('r' for a real, '?' for any other),
// which with the head names the prepared statement. False for any other statement, a list it does
// not read (an integer beyond 64 bits, a hex integer, an odd blob), or one of more than
// `max_values` values; such a statement runs as it is written.
// `values` keeps the memory of earlier calls. REQUIRES: `sql` outlives the
// use of the text views in `values`.
bool read_literal_insert(std::string_view sql, std::string_view& head,
                         std::vector<LiteralValue>& values, std::string& shape_code,
                         std::size_t max_values = 2000);

// The statement to prepare for a head and shape code: the head, VALUES and
// one placeholder per value, reals through SQLite's conversion.
std::string literal_insert_shape(std::string_view head, std::string_view shape_code);

}  // namespace quorsql::restore
