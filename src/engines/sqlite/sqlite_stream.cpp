/*
 * Prepares and binds one statement, then steps it to its end, passing each row to the sink without
 * collecting rows. Column details go out once, ahead of the first row's cells.
 */
#include "engines/sqlite/sqlite_stream.hpp"

#include "core/error.hpp"
#include "engines/sqlite/sqlite_cell_text.hpp"

namespace quorsql::engines::sqlite {

StatementAnswer stream_sqlite_rows(Database& db, std::string_view sql, RowSink& out) {
  return stream_sqlite_rows(db, sql, {}, out);
}

StatementAnswer stream_sqlite_rows(Database& db, std::string_view sql, const TextParams& params,
                                   RowSink& out) {
  Statement st = db.prepare(sql);
  st.bind_texts(params);
  // The prepared statement says whether it answers rows, whatever its text
  // starts with (a comment, VALUES, a RETURNING clause).
  const bool result_set = st.column_count() > 0;
  // Also runs statements without result columns: an INSERT does its work in the first step, which
  // then returns false.
  while (st.step()) {
    const int n = st.column_count();
    // Waits for a row because an expression's type name comes from its stored value. With no rows,
    // the sink is told no columns here.
    if (!out.has_columns()) {
      std::vector<std::string> names, types;
      for (int i = 0; i < n; ++i) {
        names.push_back(st.column_name(i));
        types.push_back(sqlite_column_type_name(st, i));
      }
      out.set_columns(std::move(names), std::move(types));
      if (out.wants_column_origins()) {
        std::vector<std::optional<ColumnOrigin>> origins(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
          if (std::string table = st.column_table(i); !table.empty())
            origins[static_cast<size_t>(i)] =
                ColumnOrigin{st.column_database(i), std::move(table), st.column_origin(i)};
        out.set_column_origins(std::move(origins));
      }
    }
    out.begin_row();
    for (int i = 0; i < n; ++i) {
      // Blobs shown only as a size are reported by byte count and skip the text path.
      if (auto size = sqlite_cell_size_shown(st, i, out.bytes_text())) {
        out.bytes_cell(*size);
        continue;
      }
      auto text = sqlite_cell_text(st, i, out.bytes_text());
      // The view points into text, which lives until this iteration ends.
      out.cell(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    out.end_row();
  }
  if (result_set) return {true, 0};
  return {false, static_cast<uint64_t>(db.changes())};
}

}  // namespace quorsql::engines::sqlite
