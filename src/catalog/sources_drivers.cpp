#include "catalog/sources_drivers.hpp"

#include "engines/mysql/mysql_text_statement.hpp"

namespace quorsql::catalog {

TextRows mysql_text_rows(engines::mysql::Connection& conn, std::string_view sql,
                         const Params& params) {
  return engines::mysql::run_text_statement(conn, sql, params).rows;
}

TextRows pg_text_rows(engines::postgres::Connection& conn, std::string_view sql,
                      const Params& params) {
  const engines::postgres::Result res = conn.execute_params(sql, params);
  TextRows out;
  for (const auto& c : res.columns()) out.columns.push_back(c.name);
  out.rows.reserve(res.size());
  for (size_t r = 0; r < res.size(); ++r) {
    const engines::postgres::Row row = res.row(r);
    TextRow cells(row.size());
    for (size_t c = 0; c < row.size(); ++c)
      if (auto v = row.value(c)) cells[c] = std::string(*v);
    out.rows.push_back(std::move(cells));
  }
  return out;
}

TextRows sqlite_text_rows(engines::sqlite::Database& db, std::string_view sql,
                          const Params& params) {
  engines::sqlite::Statement stmt = db.prepare(sql);
  stmt.bind_texts(params);
  TextRows out;
  const int cols = stmt.column_count();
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
          row[static_cast<size_t>(c)] = std::string(stmt.text(c));
          break;
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace quorsql::catalog
