#include "engines/mysql/mysql_stream.hpp"

#include <span>

#include "core/error.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"

namespace quorsql::engines::mysql {

void name_mysql_columns(std::span<const Column> columns, RowSink& out) {
  std::vector<std::string> names, types;
  for (const Column& c : columns) {
    names.push_back(c.name);
    types.push_back(c.type_name);
  }
  out.set_columns(std::move(names), std::move(types));
}

void spool_mysql_row(const Row& row, RowSink& out) {
  if (!out.has_columns()) name_mysql_columns(row.columns(), out);
  // One buffer for the cells that need a text of their own, on each thread.
  thread_local std::string scratch;
  out.begin_row();
  for (size_t i = 0; i < row.size(); ++i) {
    if (auto n = mysql_cell_size_shown(row, i, out.bytes_text())) {
      out.bytes_cell(*n);
      continue;
    }
    if (out.bytes_text() == BytesText::text_when_utf8 && mysql_cell_holds_bytes(row, i)) {
      out.bytes_text_cell(*row.value(i));
      continue;
    }
    out.cell(mysql_cell_view(row, i, out.bytes_text(), scratch));
  }
  out.end_row();
}

namespace {

template <typename Reader>
void spool_all(Reader& reader, RowSink& out, EmptyResult empty) {
  while (auto row = reader.next()) spool_mysql_row(*row, out);
  if (empty == EmptyResult::columns && !out.has_columns() && !reader.columns().empty())
    name_mysql_columns(reader.columns(), out);
}

}  // namespace

void stream_mysql_rows(Connection& conn, std::string_view sql, RowSink& out) {
  stream_mysql_rows(conn, sql, {}, out);
}

void stream_mysql_rows(Connection& conn, std::string_view sql, const TextParams& params,
                       RowSink& out, EmptyResult empty) {
  try {
    MysqlPreparedReader reader(conn, sql, params);
    spool_all(reader, out, empty);
    return;
  } catch (const Error& e) {
    // 1295: this statement has no prepared form; the text protocol gives the
    // same rows with the same cell texts.
    if (!params.empty() || out.rows_total() != 0 || !is_mysql_error(e, 1295)) throw;
  }
  RowReader reader = conn.query(sql);
  spool_all(reader, out, empty);
}

}  // namespace quorsql::engines::mysql
