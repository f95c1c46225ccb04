#include "engines/sqlite/sqlite_stream.hpp"

#include "core/error.hpp"
#include "engines/sqlite/sqlite_cell_text.hpp"

namespace quorsql::engines::sqlite {

void stream_sqlite_rows(Database& db, std::string_view sql, RowSink& out) {
  stream_sqlite_rows(db, sql, {}, out);
}

void stream_sqlite_rows(Database& db, std::string_view sql, const TextParams& params,
                        RowSink& out) {
  Statement st = db.prepare(sql);
  st.bind_texts(params);
  while (st.step()) {
    const int n = st.column_count();
    if (!out.has_columns()) {
      std::vector<std::string> names, types;
      for (int i = 0; i < n; ++i) {
        names.push_back(st.column_name(i));
        types.push_back(sqlite_column_type_name(st, i));
      }
      out.set_columns(std::move(names), std::move(types));
    }
    out.begin_row();
    for (int i = 0; i < n; ++i) {
      if (auto size = sqlite_cell_size_shown(st, i, out.bytes_text())) {
        out.bytes_cell(*size);
        continue;
      }
      auto text = sqlite_cell_text(st, i, out.bytes_text());
      out.cell(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    out.end_row();
  }
}

}  // namespace quorsql::engines::sqlite
