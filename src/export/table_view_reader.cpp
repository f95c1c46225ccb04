#include "export/table_view_reader.hpp"

#include <fmt/format.h>

#include "catalog/columns.hpp"
#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/file_forms.hpp"
#include "core/text.hpp"
#include "dump_text/dump_text.hpp"
#include "dump_text/rows.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mysql/mysql_stream.hpp"
#include "engines/postgres/pg_select_stream.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_stream.hpp"
#include "grid/filter_sql.hpp"
#include "query/mysql_type_names.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::exports {

namespace {

using records::DbType;

std::string select_list(DbType engine, const std::vector<std::string>& columns) {
  if (columns.empty()) return "*";
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += engines::quote_ident(engine, columns[i]);
  }
  return out;
}

std::string view_select(const std::string& list, const std::string& table_ref,
                        const grid::FilterSql& f, const std::string& order) {
  return fmt::format("SELECT {} FROM {}{}{}", list, table_ref, grid::where_clause(f.where_sql),
                     order.empty() ? "" : " ORDER BY " + order);
}

void put_row(engines::RowSink& out, const query::Row& row) {
  out.begin_row();
  for (const auto& cell : row)
    out.cell(cell ? std::optional<std::string_view>(*cell) : std::nullopt);
  out.end_row();
}

void read_mysql(const records::Connection& conn, const std::string& database,
                const std::string& sql, const std::vector<std::string>& params,
                engines::RowSink& out) {
  // The stream reads typed cells as they arrive, which only a pooled
  // connection gives; the tunnel reads in pages (read_tunnel).
  connections::MysqlSession session(conn, database);
  engines::mysql::stream_mysql_rows(session.connection(), sql,
                                    engines::mysql::TextParams(params.begin(), params.end()), out,
                                    engines::mysql::EmptyResult::columns);
}

void read_pg(const records::Connection& conn, const std::string& database,
             const std::vector<std::string>& columns, const std::string& table,
             const grid::FilterSql& f, engines::RowSink& out) {
  auto pool = connections::get_pg_pool(conn, database);
  auto lease = pool->acquire();
  const std::string sql =
      view_select(select_list(DbType::postgres, columns),
                  view_table_ref(DbType::postgres, pool->home(), table), f, f.order_sql);
  engines::postgres::stream_pg_select(
      *lease, sql, engines::postgres::TextParams(f.params.begin(), f.params.end()), out);
}

void read_sqlite(const records::Connection& conn, const std::string& sql,
                 const std::vector<std::string>& params, engines::RowSink& out) {
  connections::ScopedSqliteLease lease(conn);
  engines::sqlite::stream_sqlite_rows(
      *lease, sql, engines::sqlite::TextParams(params.begin(), params.end()), out);
}

void read_mssql(const records::Connection& conn, const std::string& database,
                const std::string& sql, const std::vector<std::string>& params,
                engines::RowSink& out) {
  records::QueryResult r = engines::mssql::mssql_run_query(conn, database, sql, params);
  if (r.truncated) throw Error("The SQL Server result was cut short; nothing was exported.");
  out.set_columns(r.columns, r.column_types);
  for (const auto& row : r.rows) put_row(out, row);
}

void read_tunnel(connections::MysqlSession& session, const std::string& table,
                 const std::vector<std::string>& columns, const grid::FilterSql& f,
                 engines::RowSink& out) {
  const records::Connection& conn = session.profile();
  const std::string& database = session.database();
  const DbType engine = conn.db_type;
  // A page boundary is only stable under a total order: the grid's order,
  // then the key, or every column when there is no key.
  std::string tie;
  try {
    std::vector<std::string> key, all;
    for (const auto& c : view_columns(conn, database, table)) {
      all.push_back(engines::quote_ident(engine, c.name));
      if (c.primary_key) key.push_back(engines::quote_ident(engine, c.name));
    }
    const auto& chosen = key.empty() ? all : key;
    for (size_t i = 0; i < chosen.size(); ++i) tie += (i > 0 ? ", " : "") + chosen[i];
  } catch (const Error&) {
    // Without the catalog the read goes on in the grid's order alone.
  }
  std::string order = f.order_sql;
  if (!tie.empty()) order = order.empty() ? tie : order + ", " + tie;
  const std::string select =
      view_select(select_list(engine, columns), view_table_ref(engine, database, table), f, order);
  const connections::MysqlParams params(f.params.begin(), f.params.end());
  uint64_t limit = kTunnelPageRows, offset = 0;
  bool done = false;
  while (!done) {
    std::optional<tunnels::http::TunnelResult> reply =
        tunnel_page(session, tunnel_page_sql(select, limit, offset), params);
    if (!reply) {
      if (limit == 1) throw Error(kTunnelRowTooLarge);
      limit = std::max<uint64_t>(1, limit / 2);
      continue;
    }
    tunnels::http::TunnelResult& page = *reply;
    const uint64_t n = page.rows.size();
    if (n == 0 && offset > 0) break;
    offset += n;
    done = n < limit;
    if (!out.has_columns() && !page.columns.empty()) {
      out.set_columns(page.columns, query::mysql_type_names(page));
    }
    if (out.bytes_text() == engines::BytesText::hex) {
      // The page's display text of a byte cell is its size; the bytes came too.
      for (const auto& [at, bytes] : page.binary_cells)
        if (at.second >= page.types.size() ||
            page.types[at.second] != tunnels::http::kTunnelBitType)
          page.rows[at.first][at.second] = core::file_hex_text(bytes);
    }
    for (const auto& row : page.rows) put_row(out, row);
  }
}

constexpr std::string_view kTunnelColumns =
    "SELECT COLUMN_NAME, CAST(COLUMN_TYPE AS CHAR), CAST(COLUMN_KEY AS CHAR) FROM "
    "information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY "
    "ORDINAL_POSITION";

}  // namespace

std::vector<records::ColumnInfo> view_columns(const records::Connection& conn,
                                              const std::string& database,
                                              const std::string& table) {
  if (!records::uses_http_tunnel(conn)) return catalog::table_columns(conn, database, table);
  std::vector<records::ColumnInfo> out;
  for (const auto& r :
       dump_text::mysql_query_rows(conn, database, kTunnelColumns, {database, table})) {
    records::ColumnInfo c;
    c.name = r.size() > 0 ? r[0] : "";
    c.col_type = r.size() > 1 ? r[1] : "";
    c.primary_key = r.size() > 2 && r[2] == "PRI";
    out.push_back(std::move(c));
  }
  return out;
}

grid::FilterSql view_filter(const records::Connection& conn, const std::string& database,
                            const std::string& table,
                            const std::optional<records::GridFilter>& filter,
                            const std::optional<records::GridSort>& sort) {
  if (!records::uses_http_tunnel(conn))
    return grid::apply_grid_filter(conn, database, table, filter, sort);
  const bool needs_columns =
      sort || (filter && (!filter->conditions.empty() ||
                          (filter->search && !core::trim_ascii(*filter->search).empty())));
  if (!needs_columns) return {};
  return grid::build_filter_where(filter, sort, view_columns(conn, database, table), conn.db_type);
}

std::string view_table_ref(DbType engine, const std::string& home, const std::string& table) {
  if (engine == DbType::sqlite) return engines::quote_ident(engine, table);
  if (engine == DbType::mssql) return dump_text::dump_quote_qualified(engine, table);
  return engines::quote_qualified(engine, home, table);
}

std::optional<tunnels::http::TunnelResult> tunnel_page(connections::MysqlSession& session,
                                                       const std::string& sql,
                                                       const connections::MysqlParams& params) {
  try {
    tunnels::http::TunnelResult r = session.tunnel_rows(sql, params);
    if (r.truncated) return std::nullopt;
    return r;
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::tunnel_script_failed) return std::nullopt;
    throw;
  }
}

std::string tunnel_page_sql(const std::string& select, uint64_t limit, uint64_t offset) {
  return fmt::format("{} LIMIT {} OFFSET {}", select, limit, offset);
}

ViewColumns export_table_view_rows(const records::Connection& conn, const std::string& database,
                                   const std::string& table,
                                   const std::vector<std::string>& columns,
                                   const std::optional<records::GridFilter>& filter,
                                   const std::optional<records::GridSort>& sort,
                                   query::CachePool& spool) {
  SpoolWriter out(spool);
  read_table_view(conn, database, table, columns, filter, sort, out);
  out.finish();
  ViewColumns result;
  if (out.has_columns() && !out.columns().empty()) {
    result.names = std::move(out.columns());
    result.types = std::move(out.column_types());
  } else {
    result.names = fallback_view_names(conn, database, table, columns);
  }
  return result;
}

std::vector<std::string> fallback_view_names(const records::Connection& conn,
                                             const std::string& database, const std::string& table,
                                             const std::vector<std::string>& columns) {
  if (!columns.empty()) return columns;
  std::vector<std::string> names;
  for (const auto& c : view_columns(conn, database, table)) names.push_back(c.name);
  return names;
}

void read_table_view(const records::Connection& conn, const std::string& database,
                     const std::string& table, const std::vector<std::string>& columns,
                     const std::optional<records::GridFilter>& filter,
                     const std::optional<records::GridSort>& sort, engines::RowSink& out) {
  const grid::FilterSql f = view_filter(conn, database, table, filter, sort);
  const DbType engine = conn.db_type;
  if (records::uses_http_tunnel(conn)) {
    // One request cannot carry a whole table: the tunnel reads in pages.
    connections::MysqlSession session(conn, database);
    read_tunnel(session, table, columns, f, out);
  } else if (engine == DbType::postgres) {
    read_pg(conn, database, columns, table, f, out);
  } else {
    const std::string sql =
        view_select(select_list(engine, columns),
                    view_table_ref(engine, records::is_mysql_family(engine) ? database : "", table),
                    f, f.order_sql);
    if (engine == DbType::sqlite)
      read_sqlite(conn, sql, f.params, out);
    else if (engine == DbType::mssql)
      read_mssql(conn, database, sql, f.params, out);
    else
      read_mysql(conn, database, sql, f.params, out);
  }
}

}  // namespace quorsql::exports
