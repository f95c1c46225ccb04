// Copies the rows of one table, as the data grid shows them (grid filter,
// grid sort, chosen columns), from the source database into an export
// spool: one streamed query on a pooled MySQL-family, PostgreSQL or SQLite
// connection, one complete result on SQL Server, or pages over the HTTP
// tunnel. Over the tunnel the pages follow a total order (the sort, then
// the primary key, or every column when the table has none), so no row is
// read twice or skipped between pages.
//
// Runs on the calling thread; holds one pooled connection for the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/row_sink.hpp"
#include "export/export_spool.hpp"
#include "grid/filter_sql.hpp"
#include "records/connection.hpp"
#include "records/grid_filter.hpp"
#include "connections/mysql_session.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::exports {

inline constexpr uint64_t kTunnelPageRows = 5000;
inline constexpr const char* kTunnelRowTooLarge =
    "A single row is too large for one request over the HTTP tunnel (raise the script's "
    "memory_limit).";

struct ViewColumns {
  std::vector<std::string> names;
  std::vector<std::string> types;  // parallel to names; may be empty
};

// Reads the view into `spool` and answers the names and type names of the
// columns read. `columns` empty selects every column. Throws the filter's,
// pool's, driver's, tunnel's or spool's Error unchanged; rows already
// spooled stay there.
ViewColumns export_table_view_rows(const records::Connection& conn, const std::string& database,
                                   const std::string& table,
                                   const std::vector<std::string>& columns,
                                   const std::optional<records::GridFilter>& filter,
                                   const std::optional<records::GridSort>& sort,
                                   query::CachePool& spool);

// The view's rows handed to `out` as the reader gets them: the column names
// and type names once (set_columns, before the first row; for an empty
// result possibly not at all), then row by row. Throws like
// export_table_view_rows; rows already handed over stay handed.
void read_table_view(const records::Connection& conn, const std::string& database,
                     const std::string& table, const std::vector<std::string>& columns,
                     const std::optional<records::GridFilter>& filter,
                     const std::optional<records::GridSort>& sort, engines::RowSink& out);

// The names of a view whose rows named no columns (an empty result): the
// requested columns, else the table's catalog columns.
std::vector<std::string> fallback_view_names(const records::Connection& conn,
                                             const std::string& database, const std::string& table,
                                             const std::vector<std::string>& columns);

// The table's columns in order (name, type, key flag): over the HTTP tunnel
// from information_schema through the tunnel itself, else from the catalog.
std::vector<records::ColumnInfo> view_columns(const records::Connection& conn,
                                              const std::string& database,
                                              const std::string& table);

// The grid filter and sort of the view as SQL pieces (the grid's builder;
// over the tunnel with the columns of view_columns).
grid::FilterSql view_filter(const records::Connection& conn, const std::string& database,
                            const std::string& table,
                            const std::optional<records::GridFilter>& filter,
                            const std::optional<records::GridSort>& sort);

// The table as the reader's statements name it: with the database
// (MySQL family) or the schema (PostgreSQL, when known) in front.
std::string view_table_ref(records::DbType engine, const std::string& home,
                           const std::string& table);

// One page read over the HTTP tunnel; nullopt when the endpoint could not
// answer it whole: it cut the reply short, or the script died on the host
// (HTTP 5xx, mostly its memory_limit). The page is a SELECT, so asking
// again with fewer rows is safe. `params` take the "?" markers of `sql`.
// Throws every other tunnel Error. REQUIRES: session.over_tunnel().
std::optional<tunnels::http::TunnelResult> tunnel_page(connections::MysqlSession& session,
                                                       const std::string& sql,
                                                       const connections::MysqlParams& params = {});

// One tunnel page: `select` (order included) with LIMIT and OFFSET.
std::string tunnel_page_sql(const std::string& select, uint64_t limit, uint64_t offset);

}  // namespace quorsql::exports
