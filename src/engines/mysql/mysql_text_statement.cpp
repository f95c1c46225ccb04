/*
 * Runs a statement and collects its rows in memory as valid UTF-8, leaving NULL cells unset. With
 * parameters the rows come from MysqlPreparedReader; without them the text is sent directly and
 * the whole chain of results is walked. That path returns the first result only, yet reads the
 * later ones too, so the connection is free for its next statement.
 */
#include "engines/mysql/mysql_text_statement.hpp"

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_error.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"

namespace quorsql::engines::mysql {
namespace {

template <typename Reader>
TextRows rows_of(Reader& reader) {
  TextRows out;
  for (const auto& c : reader.columns()) out.columns.push_back(c.name);
  while (auto r = reader.next()) {
    TextRow row(r->size());
    for (size_t i = 0; i < r->size(); ++i)
      if (auto v = r->value(i)) row[i] = core::utf8_lossy(*v);
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace

StatementResult run_text_statement(Connection& conn, std::string_view sql, const TextParams& params,
                                   StatementUse use) {
  StatementResult out;
  if (!params.empty()) {
    MysqlPreparedReader reader(conn, sql, params, use);
    out.rows = rows_of(reader);
    return out;
  }
  MYSQL* h = conn.raw();
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) throw driver_error(h);
  bool first = true;
  for (;;) {
    // Null means either a statement without rows or a failure; a non-zero field count below shows
    // that rows were due.
    MysqlResHandle res(mysql_use_result(h));
    if (res) {
      const unsigned n = mysql_num_fields(res.get());
      const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
      std::vector<Column> columns;
      columns.reserve(n);
      for (unsigned i = 0; i < n; ++i) columns.push_back(describe_field(fields[i]));
      TextRows rows;
      for (const auto& c : columns) rows.columns.push_back(c.name);
      while (MYSQL_ROW values = mysql_fetch_row(res.get())) {
        const Row row(columns, values, mysql_fetch_lengths(res.get()));
        TextRow cells(row.size());
        for (size_t i = 0; i < row.size(); ++i)
          if (auto v = row.value(i)) cells[i] = core::utf8_lossy(*v);
        rows.rows.push_back(std::move(cells));
      }
      // A null row ends the loop both after the last row and on a broken read; only the error
      // number tells them apart.
      if (mysql_errno(h) != 0) throw driver_error(h);
      if (first) out.rows = std::move(rows);
    } else if (mysql_field_count(h) != 0) {
      throw driver_error(h);
    } else if (first) {
      // Taken before mysql_next_result, which replaces these counts. For an update followed by a
      // select, the update's counts are kept and the select's rows dropped.
      out.affected = mysql_affected_rows(h);
      out.insert_id = mysql_insert_id(h);
    }
    first = false;
    const int more = mysql_next_result(h);
    if (more > 0) throw driver_error(h);
    if (more < 0) break;
  }
  return out;
}

}  // namespace quorsql::engines::mysql
