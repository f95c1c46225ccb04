#include "engines/mysql/mysql_stream.hpp"

#include "core/error.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"

namespace quorsql::engines::mysql {

namespace {

template <typename Reader>
void spool_all(Reader& reader, RowSink& out) {
  while (auto row = reader.next()) {
    if (!out.has_columns()) {
      std::vector<std::string> names, types;
      for (const Column& c : row->columns()) {
        names.push_back(c.name);
        types.push_back(c.type_name);
      }
      out.set_columns(std::move(names), std::move(types));
    }
    out.begin_row();
    for (size_t i = 0; i < row->size(); ++i) {
      auto text = mysql_cell_text(*row, i);
      out.cell(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    out.end_row();
  }
}

}  // namespace

void stream_mysql_rows(Connection& conn, std::string_view sql, RowSink& out) {
  try {
    MysqlPreparedReader reader(conn, sql);
    spool_all(reader, out);
    return;
  } catch (const Error& e) {
    // 1295: this statement has no prepared form; the text protocol gives the
    // same rows with the same cell texts.
    if (out.rows_total() != 0 || std::string_view(e.text()).find("1295") == std::string_view::npos)
      throw;
  }
  RowReader reader = conn.query(sql);
  spool_all(reader, out);
}

}  // namespace quorsql::engines::mysql
