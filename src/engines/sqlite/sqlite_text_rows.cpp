/*
 * Runs one statement and collects its whole result in memory, so its size grows with the rows
 * answered.
 */
#include "engines/sqlite/sqlite_text_rows.hpp"

namespace quorsql::engines::sqlite {

TextRows text_rows(Database& db, std::string_view sql, const TextParams& params) {
  Statement stmt = db.prepare(sql);
  stmt.bind_texts(params);
  TextRows out;
  const int cols = stmt.column_count();
  // Names are read before stepping, so a result without rows still has its columns.
  for (int c = 0; c < cols; ++c) out.columns.push_back(stmt.column_name(c));
  while (stmt.step()) {
    TextRow row(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
      switch (stmt.storage_class(c)) {
        case SQLITE_NULL:
          break;
        case SQLITE_INTEGER:
          row[static_cast<size_t>(c)] = std::to_string(stmt.int64(c));
          break;
        case SQLITE_BLOB:
          row[static_cast<size_t>(c)] = std::string(stmt.blob(c));
          break;
        default:
          // TEXT and REAL both land here: a stored 3.0 reads "3.0", where sqlite_cell_text gives
          // "3".
          row[static_cast<size_t>(c)] = std::string(stmt.text(c));
          break;
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace quorsql::engines::sqlite
