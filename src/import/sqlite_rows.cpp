#include "import/sqlite_rows.hpp"

#include <utility>

#include "core/file_forms.hpp"
#include "core/text.hpp"
#include "engines/column_types.hpp"

namespace quorsql::import {

SqliteColumns sqlite_columns(connections::Session& session, const std::string& table,
                             const std::vector<std::string>& columns) {
  std::vector<std::pair<std::string, std::string>> declared;
  session.sqlite_statement([&](engines::sqlite::Database& db) {
    auto st = db.prepare("SELECT name, type FROM pragma_table_info(?)");
    st.bind_text(1, table);
    while (st.step()) declared.emplace_back(st.text(0), st.text(1));
  });
  SqliteColumns out;
  for (const auto& column : columns) {
    SqliteColumn c;
    for (const auto& [name, type] : declared)
      if (core::iequals_ascii(name, column))
        c = {engines::holds_bytes_type(type, true), engines::sqlite::column_affinity(type)};
    out.push_back(c);
  }
  return out;
}

void bind_sqlite_row(engines::sqlite::Statement& stmt, const ImportRow& row,
                     const SqliteColumns& columns) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    if (!row[i]) {
      stmt.bind_null(at);
      continue;
    }
    const SqliteColumn c = i < columns.size() ? columns[i] : SqliteColumn{};
    // A byte column's value in the file's hex form is stored as those
    // bytes, a BLOB, as it was read.
    if (c.bytes)
      if (auto b = core::file_hex_bytes(*row[i])) {
        stmt.bind_blob(at, *b);
        continue;
      }
    engines::sqlite::bind_for_column(stmt, at, *row[i], c.affinity);
  }
}

}  // namespace quorsql::import
