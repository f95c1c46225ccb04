#include "engines/mysql/mysql_stream.hpp"

#include <span>

#include "core/error.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"

namespace quorsql::engines::mysql {

void name_mysql_columns(std::span<const Column> columns, RowSink& out) {
  std::vector<std::string> names, types;
  std::vector<std::optional<ColumnOrigin>> origins;
  bool known = true;
  for (const Column& c : columns) {
    names.push_back(c.name);
    types.push_back(c.type_name);
    known = known && c.origin_known;
    if (c.org_table.empty())
      origins.emplace_back();
    else
      origins.push_back(ColumnOrigin{c.db, c.org_table, c.org_name});
  }
  out.set_columns(std::move(names), std::move(types));
  if (known) out.set_column_origins(std::move(origins));
}

void spool_mysql_row(const Row& row, RowSink& out) {
  if (!out.has_columns()) name_mysql_columns(row.columns(), out);
  // One buffer for the cells that need a text of their own, on each thread.
  thread_local std::string scratch;
  out.begin_row();
  for (size_t i = 0; i < row.size(); ++i) {
    // Most cells hold no bytes: one test sends them straight to their text.
    if (mysql_cell_holds_bytes(row, i)) {
      if (auto n = mysql_cell_size_shown(row, i, out.bytes_text())) {
        out.bytes_cell(*n);
        continue;
      }
      if (out.bytes_text() == BytesText::text_when_utf8) {
        out.bytes_text_cell(*row.value(i));
        continue;
      }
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

StatementAnswer stream_mysql_rows(Connection& conn, std::string_view sql, RowSink& out) {
  return stream_mysql_rows(conn, sql, {}, out);
}

StatementAnswer stream_mysql_rows(Connection& conn, std::string_view sql,
                                  const TextParams& params, RowSink& out, EmptyResult empty) {
  try {
    MysqlPreparedReader reader(conn, sql, params);
    spool_all(reader, out, empty);
    if (!reader.columns().empty()) return {true, 0};
    return {false, reader.affected()};
  } catch (const Error& e) {
    // 1295: this statement has no prepared form; the text protocol gives the
    // same rows with the same cell texts.
    if (!params.empty() || out.rows_total() != 0 || !is_mysql_error(e, 1295)) throw;
  }
  RowReader reader = conn.query(sql);
  // Read before the rows: the count belongs to the statement just answered.
  const auto affected = static_cast<uint64_t>(mysql_affected_rows(conn.raw()));
  spool_all(reader, out, empty);
  if (!reader.columns().empty()) return {true, 0};
  return {false, affected};
}

}  // namespace quorsql::engines::mysql
