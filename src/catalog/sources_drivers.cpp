// Parameterised catalog statements on the raw driver handles: the engine
// layer's readers run plain text, and catalog statements carry names as
// bound values instead.
#include "catalog/sources_drivers.hpp"

#include <cstring>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_handles.hpp"
#include "engines/mysql/mysql_stmt_params.hpp"

namespace quorsql::catalog {
namespace {

[[noreturn]] void mysql_stmt_fail(MYSQL_STMT* stmt) { engines::mysql::throw_stmt_error(stmt); }

}  // namespace

namespace {

// Statements without values take the text protocol, which every SHOW
// statement speaks.
TextRows mysql_plain_rows(MYSQL* conn, std::string_view sql) {
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0)
    throw Error::format("error returned from database: {} ({}): {}", mysql_errno(conn),
                        mysql_sqlstate(conn), mysql_error(conn));
  engines::mysql::MysqlResHandle res(mysql_store_result(conn));
  TextRows out;
  if (!res) {
    if (mysql_field_count(conn) != 0)
      throw Error::format("error returned from database: {} ({}): {}", mysql_errno(conn),
                          mysql_sqlstate(conn), mysql_error(conn));
    return out;
  }
  const unsigned n = mysql_num_fields(res.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
  for (unsigned i = 0; i < n; ++i) out.columns.emplace_back(fields[i].name, fields[i].name_length);
  while (MYSQL_ROW r = mysql_fetch_row(res.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(res.get());
    TextRow row(n);
    for (unsigned i = 0; i < n; ++i)
      if (r[i]) row[i] = core::utf8_lossy(std::string_view(r[i], lengths[i]));
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace

TextRows mysql_text_rows(MYSQL* conn, std::string_view sql, const Params& params) {
  if (params.empty()) return mysql_plain_rows(conn, sql);
  engines::mysql::MysqlStmtHandle stmt(mysql_stmt_init(conn));
  if (!stmt) throw Error("error returned from database: out of memory");
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) mysql_stmt_fail(stmt.get());

  engines::mysql::StmtTextBinds binds(stmt.get(), params);
  if (mysql_stmt_execute(stmt.get()) != 0) mysql_stmt_fail(stmt.get());

  TextRows out;
  engines::mysql::MysqlResHandle meta(mysql_stmt_result_metadata(stmt.get()));
  if (!meta) return out;
  const unsigned n = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  for (unsigned i = 0; i < n; ++i) out.columns.emplace_back(fields[i].name, fields[i].name_length);

  // Every cell is fetched as a string; the client library converts numbers.
  std::vector<MYSQL_BIND> res(n);
  std::vector<std::string> buf(n, std::string(256, '\0'));
  std::vector<unsigned long> len(n);
  std::vector<my_bool> is_null(n), err(n);
  for (unsigned i = 0; i < n; ++i) {
    std::memset(&res[i], 0, sizeof(MYSQL_BIND));
    res[i].buffer_type = MYSQL_TYPE_STRING;
    res[i].buffer = buf[i].data();
    res[i].buffer_length = buf[i].size();
    res[i].length = &len[i];
    res[i].is_null = &is_null[i];
    res[i].error = &err[i];
  }
  if (mysql_stmt_bind_result(stmt.get(), res.data()) != 0) mysql_stmt_fail(stmt.get());
  for (;;) {
    const int rc = mysql_stmt_fetch(stmt.get());
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) mysql_stmt_fail(stmt.get());
    TextRow row(n);
    for (unsigned i = 0; i < n; ++i) {
      if (is_null[i]) continue;
      std::string value;
      if (len[i] > buf[i].size()) {
        // A long cell (a view's CREATE text): fetch it whole.
        value.resize(len[i]);
        MYSQL_BIND one{};
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = value.data();
        one.buffer_length = value.size();
        if (mysql_stmt_fetch_column(stmt.get(), &one, i, 0) != 0) mysql_stmt_fail(stmt.get());
      } else {
        value.assign(buf[i].data(), len[i]);
      }
      row[i] = core::utf8_lossy(value);
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

TextRows pg_text_rows(PGconn* conn, std::string_view sql, const Params& params) {
  std::vector<const char*> values(params.size());
  for (size_t i = 0; i < params.size(); ++i) values[i] = params[i] ? params[i]->c_str() : nullptr;
  const std::string text(sql);
  std::unique_ptr<PGresult, decltype(&PQclear)> res(
      PQexecParams(conn, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                   nullptr, nullptr, 0),
      &PQclear);
  const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    std::string msg = res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    throw Error("error returned from database: " + msg);
  }
  TextRows out;
  const int cols = PQnfields(res.get());
  for (int c = 0; c < cols; ++c) out.columns.emplace_back(PQfname(res.get(), c));
  const int rows = PQntuples(res.get());
  out.rows.reserve(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    TextRow row(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c)
      if (!PQgetisnull(res.get(), r, c))
        row[static_cast<size_t>(c)] = std::string(
            PQgetvalue(res.get(), r, c), static_cast<size_t>(PQgetlength(res.get(), r, c)));
    out.rows.push_back(std::move(row));
  }
  return out;
}

TextRows sqlite_text_rows(engines::sqlite::Database& db, std::string_view sql,
                          const Params& params) {
  engines::sqlite::Statement stmt = db.prepare(sql);
  for (size_t i = 0; i < params.size(); ++i) {
    const int rc = params[i]
                       ? sqlite3_bind_text(stmt.raw(), static_cast<int>(i + 1), params[i]->data(),
                                           static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                       : sqlite3_bind_null(stmt.raw(), static_cast<int>(i + 1));
    if (rc != SQLITE_OK) throw Error(engines::sqlite::error_text(db.raw()));
  }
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
