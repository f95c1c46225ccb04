/*
 * Turns the stored value of one cell into SQL text, choosing the branch anew for each row.
 */
#include "engines/sqlite/sqlite_cell.hpp"

#include <cmath>

#include "core/codec.hpp"
#include "engines/number_text.hpp"
#include "engines/quote.hpp"

namespace quorsql::engines::sqlite {

std::string sqlite_value_literal(const Statement& row, int i) {
  switch (row.storage_class(i)) {
    case SQLITE_INTEGER:
      return std::to_string(row.int64(i));
    case SQLITE_FLOAT: {
      double d = row.real(i);
      // Plain notation has no infinity; SQLite reads 1e999 back as one.
      if (std::isinf(d)) return d < 0 ? "-1e999" : "1e999";
      return plain_double_text(d);
    }
    case SQLITE_TEXT:
      return sqlite_quote_literal(row.text(i));
    case SQLITE_BLOB:
      // Two hex digits for each byte: bytes 0x01 0xAB give X'01AB', and an empty blob gives X'',
      // which stays distinct from NULL.
      return "X'" + core::hex_encode_upper(row.blob(i)) + "'";
    default:
      return "NULL";
  }
}

}  // namespace quorsql::engines::sqlite
