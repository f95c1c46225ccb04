/*
 * Steps through a prepared statement and passes its rows to the spooler as text, one at a time.
 */
#include "core/error.hpp"
#include "query/engine_streams.hpp"
#include "query/sqlite_cell_text.hpp"

namespace quorsql::query {

void stream_sqlite_rows(engines::sqlite::Database& db, std::string_view sql, Spooler& out) {
  engines::sqlite::Statement st = db.prepare(sql);
  sqlite3_stmt* raw = st.raw();
  while (st.step()) {
    const int n = sqlite3_column_count(raw);
    // The columns are described once, when the first row has been stepped to and before it is
    // begun; a statement without rows sets none here.
    if (!out.has_columns()) {
      std::vector<std::string> names, types;
      for (int i = 0; i < n; ++i) {
        names.push_back(st.column_name(i));
        types.push_back(sqlite_column_type_name(raw, i));
      }
      out.set_columns(std::move(names), std::move(types));
    }
    out.begin_row();
    for (int i = 0; i < n; ++i) {
      // Must outlive the call below, which gets a view of it.
      auto text = sqlite_cell_text(raw, i);
      out.cell(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    out.end_row();
  }
}

}  // namespace quorsql::query
