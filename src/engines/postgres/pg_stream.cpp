#include "engines/postgres/pg_stream.hpp"

#include <cstdlib>

#include "core/error.hpp"
#include "engines/postgres/pg_cell_text.hpp"
#include "engines/postgres/pg_type_names.hpp"

namespace quorsql::engines::postgres {
namespace {

// Reads every result left on the connection so it is ready for its next
// statement; answers the first error among them.
std::optional<Error> drain(PGconn* c) {
  std::optional<Error> error;
  while (PgResultHandle r{PQgetResult(c)}) {
    auto st = PQresultStatus(r.get());
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) {
      if (!error) error = driver_error(c, r.get());
    } else if (st == PGRES_COPY_OUT || st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) {
      // A COPY cannot be read here; leave it so the connection is usable.
      if (!error) error = Error("error returned from database: COPY is not supported here");
      if (st == PGRES_COPY_IN) PQputCopyEnd(c, "not supported");
      if (st == PGRES_COPY_OUT) {
        char* buf = nullptr;
        while (PQgetCopyData(c, &buf, 0) > 0) PQfreemem(buf);
      }
    }
  }
  return error;
}

// Names of types the server defined, read once the rows are in.
void name_user_types(Connection& conn, const std::vector<Oid>& oids,
                     std::vector<std::string>& types) {
  for (size_t i = 0; i < oids.size(); ++i)
    if (types[i].empty()) types[i] = pg_user_type_name(conn, oids[i]);
}

// When spooling fails halfway, the server is still sending rows: stop the
// statement and read what is left so the connection can serve again.
struct StopOnUnwind {
  PGconn* c;
  bool done = false;
  ~StopOnUnwind() {
    if (done) return;
    if (PGcancel* cancel = PQgetCancel(c)) {
      char err[256];
      PQcancel(cancel, err, sizeof err);
      PQfreeCancel(cancel);
    }
    drain(c);
  }
};

}  // namespace

StatementAnswer stream_pg_rows(Connection& conn, std::string_view sql, RowSink& out) {
  PGconn* c = conn.raw();
  const std::string text(sql);
  // The extended protocol: one statement, rows one at a time.
  if (!PQsendQueryParams(c, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
    throw driver_error(c);
  if (!PQsetSingleRowMode(c)) {
    auto err = drain(c);
    throw err ? *err : driver_error(c);
  }
  StopOnUnwind stop{c};
  std::vector<Column> columns;
  std::vector<Oid> oids;
  std::vector<std::string> types;
  std::vector<std::string> scratch;
  std::vector<std::pair<uint32_t, int>> table_columns;
  const BytesText bytes = out.bytes_text();
  std::optional<Error> error;
  StatementAnswer answer;
  bool ended = false;
  while (!ended) {
    PgResultHandle r{PQgetResult(c)};
    if (!r) break;
    switch (PQresultStatus(r.get())) {
      case PGRES_SINGLE_TUPLE: {
        if (columns.empty() && !out.has_columns()) {
          const int n = PQnfields(r.get());
          for (int i = 0; i < n; ++i) {
            columns.push_back({PQfname(r.get(), i), PQftype(r.get(), i)});
            oids.push_back(PQftype(r.get(), i));
            types.push_back(pg_builtin_type_name(PQftype(r.get(), i)).value_or(""));
          }
          table_columns = pg_result_table_columns(r.get());
        }
        // A million rows are ten million cells: each is viewed in the result
        // or in its column's reused scratch text, never copied on its own.
        if (scratch.size() != columns.size()) scratch.resize(columns.size());
        const Row row(&columns, r.get(), 0);
        out.begin_row();
        for (size_t i = 0; i < row.size(); ++i) {
          const auto v = row.value(i);
          if (!v) {
            out.cell(std::nullopt);
            continue;
          }
          if (auto n = pg_value_size_shown(columns[i].type, *v, bytes)) {
            out.bytes_cell(*n);
            continue;
          }
          const std::string_view text = pg_value_text(columns[i].type, *v, scratch[i], bytes);
          if (columns[i].type == kByteaOid && bytes == BytesText::text_when_utf8)
            out.bytes_text_cell(text);
          else
            out.cell(text);
        }
        out.end_row();
        break;
      }
      case PGRES_TUPLES_OK:
        answer.result_set = true;
        ended = true;
        break;
      case PGRES_COMMAND_OK: {
        const char* n = PQcmdTuples(r.get());
        answer.affected = n && *n ? std::strtoull(n, nullptr, 10) : 0;
        ended = true;
        break;
      }
      case PGRES_EMPTY_QUERY:
        ended = true;
        break;
      default:
        error = driver_error(c, r.get());
        ended = true;
        break;
    }
  }
  auto rest = drain(c);
  stop.done = true;
  if (!error) error = rest;
  if (error) throw *error;
  if (!columns.empty()) {
    name_user_types(conn, oids, types);
    std::vector<std::string> names;
    for (const auto& col : columns) names.push_back(col.name);
    out.set_columns(std::move(names), std::move(types));
    if (out.wants_column_origins()) out.set_column_origins(pg_column_origins(conn, table_columns));
  }
  return answer;
}

std::vector<std::pair<uint32_t, int>> pg_result_table_columns(const PGresult* result) {
  std::vector<std::pair<uint32_t, int>> out;
  for (int i = 0; i < PQnfields(result); ++i)
    out.emplace_back(PQftable(result, i), PQftablecol(result, i));
  return out;
}

std::vector<std::optional<ColumnOrigin>> pg_column_origins(
    Connection& conn, const std::vector<std::pair<uint32_t, int>>& table_columns) {
  std::vector<std::optional<ColumnOrigin>> out(table_columns.size());
  std::string oids;
  for (const auto& [oid, col] : table_columns)
    if (oid != 0 && col > 0) oids += (oids.empty() ? "" : ",") + std::to_string(oid);
  if (oids.empty()) return out;
  const Result r = conn.execute_params(
      "SELECT c.oid::text, n.nspname, c.relname, a.attnum::text, a.attname FROM "
      "pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN "
      "pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 WHERE c.oid = "
      "ANY($1::pg_catalog.oid[])",
      {"{" + oids + "}"});
  for (size_t k = 0; k < r.size(); ++k) {
    const auto row = r.row(k);
    const std::string oid(row.value(0).value_or(""));
    const std::string num(row.value(3).value_or(""));
    for (size_t i = 0; i < table_columns.size(); ++i) {
      if (std::to_string(table_columns[i].first) != oid ||
          std::to_string(table_columns[i].second) != num)
        continue;
      out[i] = ColumnOrigin{std::string(row.value(1).value_or("")),
                            std::string(row.value(2).value_or("")),
                            std::string(row.value(4).value_or(""))};
    }
  }
  return out;
}

namespace {

void exec_params(PGconn* c, const char* sql, int n, const char* const* values) {
  if (!PQsendQueryParams(c, sql, n, nullptr, values, nullptr, nullptr, 0))
    throw driver_error(c);
  if (auto err = drain(c)) throw *err;
}

}  // namespace

std::string pg_user_type_name(Connection& conn, uint32_t oid) {
  const Result r = conn.execute_params(
      "SELECT CASE WHEN t.typelem <> 0 AND t.typname LIKE '\\_%' THEN e.typname || '[]' ELSE "
      "t.typname END FROM pg_catalog.pg_type t LEFT JOIN pg_catalog.pg_type e ON e.oid = "
      "t.typelem WHERE t.oid = $1::pg_catalog.oid",
      {std::to_string(oid)});
  std::optional<std::string_view> v;
  if (r.size() > 0) v = r.row(0).value(0);
  return v ? std::string(*v) : std::to_string(oid);
}

void pg_execute_prepared(Connection& conn, std::string_view sql) {
  const std::string text(sql);
  exec_params(conn.raw(), text.c_str(), 0, nullptr);
}

void pg_cancel_backend(Connection& conn, int32_t pid) {
  const std::string value = std::to_string(pid);
  const char* values[] = {value.c_str()};
  exec_params(conn.raw(), "SELECT pg_cancel_backend($1::int4)", 1, values);
}

}  // namespace quorsql::engines::postgres
