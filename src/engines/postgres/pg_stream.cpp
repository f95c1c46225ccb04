/*
 * Runs single statements through libpq's extended protocol and passes their rows to a sink, or
 * drops them. Each path sends with PQsendQueryParams and then drains what is left, because libpq
 * takes no new command until the previous one's results are read to the end. Catalog lookups for
 * user type names and column origins are statements of their own on the same connection, so
 * streaming puts them after the drain.
 */
#include "engines/postgres/pg_stream.hpp"

#include <cstdlib>

#include "core/error.hpp"
#include "engines/postgres/pg_cell_text.hpp"
#include "engines/postgres/pg_results.hpp"
#include "engines/postgres/pg_type_names.hpp"

namespace quorsql::engines::postgres {
namespace {

// What is left after a statement; a COPY cannot be read here, so one is
// ended and refused, leaving the connection usable.
std::optional<Error> drain(PGconn* c) { return drain_results(c, LeftCopy::refused); }

// Names of types the server defined, read once the rows are in.
void name_user_types(Connection& conn, const std::vector<Oid>& oids,
                     std::vector<std::string>& types) {
  // An empty name marks a type the built-in table did not know; each such column costs one catalog
  // query.
  for (size_t i = 0; i < oids.size(); ++i)
    if (types[i].empty()) types[i] = pg_user_type_name(conn, oids[i]);
}

}  // namespace

// The first row fixes the columns, every row goes to the sink as it comes, and names, types and
// origins follow once the connection is free. A result without rows therefore sets no columns,
// though the answer still says result_set.
StatementAnswer stream_pg_rows(Connection& conn, std::string_view sql, RowSink& out) {
  PGconn* c = conn.raw();
  const std::string text(sql);
  // The extended protocol: one statement, rows one at a time.
  if (!PQsendQueryParams(c, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
    throw driver_error(c);
  if (!PQsetSingleRowMode(c)) {
    // The statement is already sent, so its results must be read off before throwing; an error
    // from the server is preferred to the driver's.
    auto err = drain(c);
    throw err ? *err : driver_error(c);
  }
  // Covers an exception from the sink or a cell conversion while rows are still arriving; it stays
  // armed until the drain below has emptied the connection.
  StopOnUnwind stop{c};
  std::vector<Column> columns;
  std::vector<Oid> oids;
  std::vector<std::string> types;
  std::vector<std::string> scratch;
  std::vector<std::pair<uint32_t, int>> table_columns;
  const BytesText bytes = out.bytes_text();
  StatementAnswer answer;
  RowsEnd end = read_row_results(c, [&](PGresult* r) {
    // Only the first row describes the columns; later ones find `columns` filled.
    if (columns.empty() && !out.has_columns()) {
      const int n = PQnfields(r);
      for (int i = 0; i < n; ++i) {
        columns.push_back({PQfname(r, i), PQftype(r, i)});
        oids.push_back(PQftype(r, i));
        // An empty string holds the place of a user-defined type, as its name cannot be queried
        // while this statement is still running.
        types.push_back(pg_builtin_type_name(PQftype(r, i)).value_or(""));
      }
      table_columns = pg_result_table_columns(r);
    }
    // A million rows are ten million cells: each is viewed in the result
    // or in its column's reused scratch text, never copied on its own.
    if (scratch.size() != columns.size()) scratch.resize(columns.size());
    // In single-row mode each row comes in a result of its own, so the row index is 0 every time.
    const Row row(&columns, r, 0);
    out.begin_row();
    for (size_t i = 0; i < row.size(); ++i) {
      const auto v = row.value(i);
      if (!v) {
        out.cell(std::nullopt);
        continue;
      }
      // A value to be shown by its size goes out as a number, which lets the sink tell it from
      // text that reads the same.
      if (auto n = pg_value_size_shown(columns[i].type, *v, bytes)) {
        out.bytes_cell(*n);
        continue;
      }
      const std::string_view text = pg_value_text(columns[i].type, *v, scratch[i], bytes);
      // Bytes shown as their UTF-8 text take a separate call, so a sink can still know the column
      // holds bytes; the hex form goes through the plain cell call.
      if (columns[i].type == kByteaOid && bytes == BytesText::text_when_utf8)
        out.bytes_text_cell(text);
      else
        out.cell(text);
    }
    out.end_row();
  });
  std::optional<Error> error = std::move(end.error);
  if (end.result) {
    const auto st = PQresultStatus(end.result.get());
    if (st == PGRES_TUPLES_OK) {
      answer.result_set = true;
    } else if (st == PGRES_COMMAND_OK) {
      // PQcmdTuples gives an empty string for a command that counts no rows, such as CREATE TABLE,
      // which becomes 0; an INSERT of three rows gives "3".
      const char* n = PQcmdTuples(end.result.get());
      answer.affected = n && *n ? std::strtoull(n, nullptr, 10) : 0;
    }
  }
  auto rest = drain(c);
  stop.disarm();
  // The error met while reading rows comes first; one from the drain counts only when there was
  // none.
  if (!error) error = rest;
  if (error) throw *error;
  if (!columns.empty()) {
    // The connection is idle from here on, so these lookups can run on it.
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

// The result lines up with `table_columns` by index; an entry stays none for an expression, for a
// column number of 0 or below, or when the catalog has no match.
std::vector<std::optional<ColumnOrigin>> pg_column_origins(
    Connection& conn, const std::vector<std::pair<uint32_t, int>>& table_columns) {
  std::vector<std::optional<ColumnOrigin>> out(table_columns.size());
  std::string oids;
  // A table met twice is listed twice, which ANY tolerates: columns from tables 16384, 16384 and
  // 16390 give "16384,16384,16390".
  for (const auto& [oid, col] : table_columns)
    if (oid != 0 && col > 0) oids += (oids.empty() ? "" : ",") + std::to_string(oid);
  // With no table column at all, the catalog query is spared.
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
    // No early exit on a match, since one catalog row can serve several result columns, as in
    // SELECT a, a FROM t.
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

// Sends one statement with `n` text parameters whose types the server infers, then reads and
// discards all its results; the first argument check or server failure ends in a throw.
void exec_params(PGconn* c, const char* sql, int n, const char* const* values) {
  if (!PQsendQueryParams(c, sql, n, nullptr, values, nullptr, nullptr, 0)) throw driver_error(c);
  if (auto err = drain(c)) throw *err;
}

}  // namespace

// An array type is told by both an element type and a leading underscore, so _mood reads as
// mood[]. The element alone would not do: point, for one, has an element type without being an
// array.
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
  // The string must live until exec_params returns, as `values` only points into it.
  const std::string value = std::to_string(pid);
  const char* values[] = {value.c_str()};
  exec_params(conn.raw(), "SELECT pg_cancel_backend($1::int4)", 1, values);
}

}  // namespace quorsql::engines::postgres
