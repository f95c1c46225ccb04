/*
 * Turns the current row's cells into display text and names column types. The storage class is
 * read before the value, because SQLite's accessors may convert a cell and leave its reported type
 * undefined.
 */
#include "engines/sqlite/sqlite_cell_text.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/file_forms.hpp"
#include "core/utf8.hpp"
#include "engines/number_text.hpp"
#include "engines/row_sink.hpp"

namespace quorsql::engines::sqlite {

std::optional<std::string> sqlite_cell_text(const Statement& row, int i, BytesText bytes_text) {
  switch (row.storage_class(i)) {
    case SQLITE_TEXT:
      return std::string(row.text(i));
    case SQLITE_INTEGER:
      return std::to_string(row.int64(i));
    case SQLITE_FLOAT:
      return engines::plain_double_text(row.real(i));
    case SQLITE_BLOB: {
      // As the grid shows it, so no stored value reads as NULL.
      const auto bytes = row.blob(i);
      if (bytes_text == BytesText::hex) return core::file_hex_text(bytes);
      // Depends on the bytes alone, so blobs of one column may show as text in one row and as a
      // size in the next.
      if (core::is_valid_utf8(bytes)) return std::string(bytes);
      return bytes_size_text(bytes.size());
    }
    default:
      return std::nullopt;
  }
}

std::optional<size_t> sqlite_cell_size_shown(const Statement& row, int i, BytesText bytes_text) {
  // Mirrors the BLOB branch of sqlite_cell_text; the two must change together, or a cell's mark
  // and its text would disagree.
  if (row.storage_class(i) != SQLITE_BLOB || bytes_text == BytesText::hex) return std::nullopt;
  const auto bytes = row.blob(i);
  if (core::is_valid_utf8(bytes)) return std::nullopt;
  return bytes.size();
}

std::string sqlite_column_type_name(const Statement& row, int i) {
  const char* decl = row.declared_type(i);
  if (decl == nullptr) {
    switch (row.storage_class(i)) {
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
  // These match the whole name, unlike the substring tests below: "timestamp" gives DATETIME, but
  // "timestamp(6)" falls through to NUMERIC.
  if (t == "boolean" || t == "bool") return "BOOLEAN";
  if (t == "date") return "DATE";
  if (t == "time") return "TIME";
  if (t == "datetime" || t == "timestamp") return "DATETIME";
  // Order decides when several words occur: "floating point" holds "int" inside "point", so it
  // gives INTEGER before "floa" is tried.
  if (has("int")) return "INTEGER";
  if (has("char") || has("clob") || has("text")) return "TEXT";
  if (has("blob") || t.empty()) return "BLOB";
  if (has("real") || has("floa") || has("doub")) return "REAL";
  return "NUMERIC";
}

}  // namespace quorsql::engines::sqlite
