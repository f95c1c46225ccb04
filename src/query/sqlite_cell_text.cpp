/*
 * Turns the current row of a stepped SQLite statement into display text, one column at a time, and
 * gives each column a type label. The text follows the storage class of the value at hand, while
 * the label prefers the declared type and looks at the value only when there is none.
 */
#include "query/sqlite_cell_text.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "engines/number_text.hpp"

namespace quorsql::query {

// A BLOB and a NULL both come back as nullopt, so a caller that must tell them apart has to check
// the column type itself.
std::optional<std::string> sqlite_cell_text(sqlite3_stmt* row, int i) {
  switch (sqlite3_column_type(row, i)) {
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, so the count is that of the UTF-8 form; the
      // explicit length keeps embedded NUL bytes.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
      return std::string(p, static_cast<size_t>(sqlite3_column_bytes(row, i)));
    }
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(row, i));
    case SQLITE_FLOAT:
      return engines::plain_double_text(sqlite3_column_double(row, i));
    default:
      return std::nullopt;
  }
}

std::string sqlite_column_type_name(sqlite3_stmt* row, int i) {
  const char* decl = sqlite3_column_decltype(row, i);
  // An expression has no declared type, so the label then depends on the row the statement stands
  // on.
  if (decl == nullptr) {
    switch (sqlite3_column_type(row, i)) {
      case SQLITE_INTEGER:
        return "INTEGER";
      case SQLITE_FLOAT:
        return "REAL";
      case SQLITE_TEXT:
        return "TEXT";
      case SQLITE_BLOB:
        return "BLOB";
      default:
        return "NULL";
    }
  }
  std::string t(decl);
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
  if (t == "boolean" || t == "bool") return "BOOLEAN";
  if (t == "date") return "DATE";
  if (t == "time") return "TIME";
  if (t == "datetime" || t == "timestamp") return "DATETIME";
  // Order decides when several fragments match: "floating point" contains "int" and gives INTEGER,
  // never reaching "floa". "varchar(20)" gives TEXT, and "decimal(10,2)" falls through to NUMERIC.
  if (has("int")) return "INTEGER";
  if (has("char") || has("clob") || has("text")) return "TEXT";
  if (has("blob") || t.empty()) return "BLOB";
  if (has("real") || has("floa") || has("doub")) return "REAL";
  return "NUMERIC";
}

}  // namespace quorsql::query
