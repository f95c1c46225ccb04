#include "grid/page_read.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/core.h>

#include "catalog/cell_renderers.hpp"
#include "catalog/name_lists.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mysql/mysql_number_text.hpp"
#include "engines/mysql/mysql_stream.hpp"
#include "engines/postgres/pg_cell_text.hpp"
#include "engines/postgres/pg_type_names.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_cell_text.hpp"
#include "grid/key_sql.hpp"
#include "grid/mssql_rows.hpp"
#include "grid/page_sinks.hpp"
#include "grid/table_facts.hpp"
#include "records/write.hpp"

namespace quorsql::grid {

using records::DbType;
using records::is_mysql_family;

namespace {

// A page shows a byte value as its text when its bytes are UTF-8, as
// SQLite's pages do, else by its size; the sinks still learn which cells
// hold bytes (bytes_text_cell), so a key among them is found by its bytes.
constexpr engines::BytesText kBytesText = engines::BytesText::text_when_utf8;

// The page of an SQLite statement, its byte cells told as the grid shows them.
void sqlite_page(engines::sqlite::Database& db, std::string_view sql, const Values& values,
                 engines::RowSink& rows) {
  auto stmt = db.prepare(sql);
  stmt.bind_texts(values);
  const int n = stmt.column_count();
  while (stmt.step()) {
    if (!rows.has_columns()) {
      std::vector<std::string> names, types;
      for (int i = 0; i < n; ++i) {
        names.push_back(stmt.column_name(i));
        types.push_back(engines::sqlite::sqlite_column_type_name(stmt, i));
      }
      rows.set_columns(std::move(names), std::move(types));
    }
    const records::Row cells = catalog::grid_sqlite_cells(stmt, 0, n);
    rows.begin_row();
    for (int i = 0; i < n; ++i) {
      // A byte value's cell reads "<binary n bytes>" either way.
      if (auto size = catalog::grid_sqlite_size_shown(stmt, i))
        rows.bytes_cell(*size);
      else if (catalog::grid_sqlite_holds_bytes(stmt, i))
        rows.bytes_text_cell(*cells[static_cast<size_t>(i)]);
      else
        rows.cell(cells[static_cast<size_t>(i)]);
    }
    rows.end_row();
  }
}

// The rows of `r` into `rows`; a type the driver does not name is asked of
// the server once per page.
void pg_page(connections::Session& s, const engines::postgres::Result& r, engines::RowSink& rows) {
  if (r.size() == 0) return;
  const auto& cols = r.columns();
  std::map<uint32_t, std::string> type_names;
  std::vector<std::string> names, types;
  for (const auto& col : cols) {
    names.push_back(col.name);
    auto name = engines::postgres::pg_builtin_type_name(col.type);
    if (!name) {
      auto& known = type_names[col.type];
      if (known.empty()) {
        auto t =
            rows_kept(s, "SELECT typname FROM pg_type WHERE oid = $1", {std::to_string(col.type)});
        known = t.rows.empty() ? "UNKNOWN" : catalog::text_at(t.rows[0], 0);
      }
      name = known;
    }
    types.push_back(std::string(*name));
  }
  rows.set_columns(std::move(names), std::move(types));
  // Cells the server's text shows as it stands are passed on as views of it.
  std::string scratch;
  for (size_t i = 0; i < r.size(); ++i) {
    const engines::postgres::Row row = r.row(i);
    rows.begin_row();
    for (size_t j = 0; j < cols.size(); ++j) {
      const auto v = row.value(j);
      if (!v)
        rows.cell(std::nullopt);
      else if (auto n = engines::postgres::pg_value_size_shown(cols[j].type, *v, kBytesText))
        rows.bytes_cell(*n);
      else if (cols[j].type == engines::postgres::kByteaOid)
        rows.bytes_text_cell(
            engines::postgres::pg_value_text(cols[j].type, *v, scratch, kBytesText));
      else
        rows.cell(engines::postgres::pg_value_text(cols[j].type, *v, scratch, kBytesText));
    }
    rows.end_row();
  }
}

// PostgreSQL: the first value of `count_sql` (0 for none) and the page of
// `page_sql`, as rows_kept() and read_page() read them, both with `values`,
// sent in one round trip and read on one snapshot, so the count is the
// page's. REQUIRES: the session is PostgreSQL.
void pg_counted_page(connections::Session& s, std::string_view count_sql, std::string_view page_sql,
                     const Values& values, int64_t& total, engines::RowSink& rows) {
  // Count and page in one snapshot, one round trip: a row committed
  // between the two must not make the total disagree with the page.
  const engines::postgres::RunStatement run[] = {{count_sql, &values, kKept},
                                                 {page_sql, &values, kKept}};
  const auto results = s.run_in_bracket(s.read_snapshot_bracket(), run);
  const engines::postgres::Result& count = *results.at(0);
  total = 0;
  if (count.size() > 0 && count.columns().size() > 0)
    if (const auto v = count.row(0).value(0)) total = core::parse_integer<int64_t>(*v).value_or(0);
  pg_page(s, *results.at(1), rows);
}

// The same page of the MySQL family read as MysqlSession::stream_table
// reads a table: `whole_sql` in one read where the road reads every
// digit of a FLOAT, else in the parts `part` gives, whose marked columns
// come back as the FLOAT they are.
void table_page(connections::Session& s, std::string_view whole_sql,
                const connections::MysqlTablePageSql& part, const Values& values,
                engines::RowSink& rows) {
  s.mysql_statement(
      [&](connections::MysqlSession& m) { m.stream_table(whole_sql, part, rows, values); });
}

}  // namespace

bool text_page(connections::Session& s, std::string_view sql, engines::RowSink& rows,
               bool* unfixed_float) {
  bool skip = false;
  // The sink names the columns with the first row, as read_page() does.
  const connections::MysqlReadEnd end = s.mysql_statement([&](connections::MysqlSession& m) {
    return m.read(sql, {},
                  {[&](std::span<const engines::mysql::Column> columns) {
                     if (!unfixed_float) return;
                     for (const engines::mysql::Column& c : columns)
                       skip = skip || (c.type == MYSQL_TYPE_FLOAT &&
                                       c.decimals >= engines::mysql::kNotFixedDecimals);
                     *unfixed_float = skip;
                   },
                   [&](const engines::mysql::Row& row) {
                     if (!skip) engines::mysql::spool_mysql_row(row, rows);
                   }},
                  connections::MysqlCutOff::report);
  });
  return end.truncated.has_value();
}

bool read_page(connections::Session& s, std::string_view sql, const Values& values,
               engines::RowSink& rows) {
  const DbType engine = s.engine();
  if (records::is_mysql_family(engine)) {
    // A page the tunnel's endpoint cut short at its memory or time limit
    // says so instead of passing for the whole page.
    return s
        .mysql_statement([&](connections::MysqlSession& m) {
          return m.road_stream(sql, rows, values, connections::MysqlCutOff::report);
        })
        .truncated.has_value();
  }
  switch (engine) {
    case DbType::postgres:
      pg_page(s, s.pg_statement([&](engines::postgres::Connection& c) {
        return c.execute_params(sql, values, kKept);
      }),
              rows);
      return false;
    default:
      s.sqlite_statement(
          [&](engines::sqlite::Database& db) { sqlite_page(db, sql, values, rows); });
      return false;
  }
}

records::QueryResult read_page(connections::Session& s, std::string_view sql,
                               const Values& values) {
  records::QueryResult out;
  ResultPageSink rows(out);
  out.truncated = read_page(s, sql, values, rows);
  return out;
}

namespace {

// What the window asks of a table's page.
struct PageRequest {
  const std::string& table;
  uint32_t limit;
  uint32_t offset;
  const std::optional<GridFilter>& filter;
  const std::optional<GridSort>& sort;
};

// The select list of SELECT * with each FLOAT of no fixed scale read with
// every digit (mysql_exact_float_select), and its marks; none when the
// table has no such column.
std::optional<connections::MysqlTablePage> exact_float_select(
    const std::vector<records::ColumnInfo>& columns) {
  connections::MysqlTablePage out;
  bool any = false;
  for (const records::ColumnInfo& c : columns) {
    // SELECT * leaves out an INVISIBLE column.
    if (core::ascii_upper(c.extra.value_or("")).find("INVISIBLE") != std::string::npos) continue;
    const bool exact = connections::mysql_needs_exact_float(c.col_type);
    any = any || exact;
    out.sql += (out.sql.empty() ? "" : ", ") +
               (exact ? connections::mysql_exact_float_select(c.name)
                      : engines::quote_ident(records::DbType::mysql, c.name));
    out.exact_floats.push_back(exact);
  }
  if (!any) return std::nullopt;
  return out;
}

// Values that read the same written in as literals as bound: no
// backslash, whose meaning a session's NO_BACKSLASH_ESCAPES would change.
bool literal_safe(const Values& values) {
  return std::none_of(values.begin(), values.end(), [](const std::optional<std::string>& v) {
    return v && v->find('\\') != std::string::npos;
  });
}

uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

// A COUNT(*) as the page's total: a negative answer counts as none.
uint64_t rows_total_of(int64_t count) { return count < 0 ? 0 : static_cast<uint64_t>(count); }

// grid_byte_key_columns, or none when they cannot be read: the page is then
// read as it stands.
std::vector<std::string> byte_key_columns(const Place& p, const std::string& table, bool fresh) {
  try {
    return grid_byte_key_columns(p, table, fresh);
  } catch (const Error&) {
    return {};
  }
}

// The filter's and the sort's SQL, from the table's kept columns.
FilterSql page_filter(const Place& p, const PageRequest& ask) {
  if (!filter_needs_columns(ask.filter, ask.sort)) return {};
  const records::DbType engine = p.session.engine();
  try {
    return build_filter_where(ask.filter, ask.sort, grid_table_columns(p, ask.table), engine);
  } catch (const Error&) {
    // Kept columns may predate a change made outside the program: read
    // them again before refusing a column.
    const auto columns = grid_table_columns(p, ask.table, true);
    // No columns at all is most often no table (a database rename moves
    // them away) or no right to it: the server says which, not "unknown
    // column".
    if (columns.empty()) ask_table_is_there(p, ask.table);
    return build_filter_where(ask.filter, ask.sort, columns, engine);
  }
}

// The page's statements: its count, and its page of any select list, both
// with the filter's values.
struct PageStatements {
  std::string table;  // quoted and qualified
  std::string where;
  std::string order;
  Values params;
  std::string count;
  uint32_t limit = 0;
  uint32_t offset = 0;

  // The page's rows selected by `list`.
  std::string page(std::string_view list) const { return part(list, limit, 0); }
  // At most `rows` of them, from the page's row `from` on.
  std::string part(std::string_view list, uint64_t rows, uint64_t from) const {
    return fmt::format("SELECT {} FROM {}{}{} LIMIT {} OFFSET {}", list, table, where, order, rows,
                       offset + from);
  }
};

PageStatements page_statements(const Place& p, const PageRequest& ask, const FilterSql& f) {
  PageStatements sql;
  sql.table = table_name(p, ask.table);
  sql.where = where_clause(f.where_sql);
  sql.order = order_by_clause(f);
  sql.params.assign(f.params.begin(), f.params.end());
  sql.count = fmt::format("SELECT COUNT(*) FROM {}{}", sql.table, sql.where);
  sql.limit = ask.limit;
  sql.offset = ask.offset;
  return sql;
}

// The table's facts that the page's select list needs.
struct PageFacts {
  // The primary key's columns whose cells may hold bytes.
  std::vector<std::string> keys;
  // MySQL family: the columns, for the FLOATs; none when they cannot be read.
  std::optional<std::vector<records::ColumnInfo>> columns;
  // MySQL family: how the vector columns are read, when the table has some.
  std::optional<catalog::VectorInfo> vectors;
};

// `fresh`: the kept columns and keys are read again.
PageFacts page_facts(const Place& p, const std::string& table, bool fresh) {
  const records::DbType engine = p.session.engine();
  PageFacts facts;
  if (!is_mysql_family(engine)) {
    facts.keys = byte_key_columns(p, table, fresh);
    return facts;
  }
  // The columns are read once for the page's FLOATs and its keys: over the
  // tunnel nothing is kept from one page to the next.
  try {
    facts.columns = grid_table_columns(p, table, fresh);
  } catch (const Error&) {
    // Without the column list the page is read as it stands, which a
    // road that cut the list short marks as cut too.
  }
  if (facts.columns) facts.keys = byte_key_names(engine, *facts.columns);
  facts.vectors = grid_vector_info(p, table);
  return facts;
}

// How the page's rows are selected. Byte key cells come with their bytes
// as hex in columns after the table's, in every list.
struct PageSelect {
  // SELECT *, or the vector columns read as the grid shows them.
  std::string list = "*";
  // MySQL family: the list that reads each FLOAT of no fixed scale with
  // every digit, when the table has one.
  std::optional<connections::MysqlTablePage> exact;
  // The columns were read and hold no vector column, so `exact` says
  // whether the table has such a FLOAT.
  bool floats_known = false;
};

PageSelect page_select(records::DbType engine, const PageFacts& facts) {
  std::string key_list;
  for (const std::string& k : facts.keys) key_list += ", " + key_hex_select(engine, k);
  PageSelect select;
  if (facts.vectors) select.list = facts.vectors->select_list;
  if (facts.columns && !facts.vectors) {
    select.exact = exact_float_select(*facts.columns);
    select.floats_known = true;
  }
  if (select.exact) {
    select.exact->sql += key_list;
    select.exact->exact_floats.resize(select.exact->exact_floats.size() + facts.keys.size(), false);
  }
  select.list += key_list;
  return select;
}

// PostgreSQL: the count and the page in one counted call.
PageEnd pg_table_page(connections::Session& s, const PageStatements& sql, const PageSelect& select,
                      engines::RowSink& rows) {
  PageEnd end;
  const auto start = std::chrono::steady_clock::now();
  int64_t total = 0;
  pg_counted_page(s, sql.count, sql.page(select.list), sql.params, total, rows);
  end.execution_ms = ms_since(start);
  end.rows_total = rows_total_of(total);
  return end;
}

// MySQL family: whether the count can come along as the page's last
// column. The text protocol gives the same cells only where no FLOAT
// would lose digits, and takes the values only as literals.
bool count_rides_with_page(const PageSelect& select, const Values& params) {
  return !select.exact && select.floats_known && literal_safe(params);
}

// The page with its count as its last column (the server counts once), so
// the page is one round trip and the count is the page's own snapshot. A
// page without rows brings no count: it is asked then. Sets `stale`
// instead, unless `fresh`, when the page brings a FLOAT the kept columns
// did not know: the table changed outside the program.
PageEnd page_with_count_column(connections::Session& s, const PageStatements& sql,
                               const PageSelect& select, engines::RowSink& rows, bool fresh,
                               bool& stale) {
  PageEnd end;
  const std::string page = sql.page(fmt::format("{}, ({})", select.list, sql.count));
  CountColumnSink counted(rows);
  const auto start = std::chrono::steady_clock::now();
  // The filter's values stand in the count before they stand in the page.
  Values both = sql.params;
  both.insert(both.end(), sql.params.begin(), sql.params.end());
  end.truncated =
      text_page(s, sql.params.empty() ? page : connections::mysql_inline_params(page, both),
                counted, fresh ? nullptr : &stale);
  if (stale) return end;
  end.execution_ms = ms_since(start);
  end.rows_total = rows_total_of(
      counted.total() ? *counted.total() : first_count(rows_kept(s, sql.count, sql.params)));
  return end;
}

// The count, then the page: read in parts that bring each FLOAT of no
// fixed scale with every digit where `select` has such FLOATs, else in one
// read.
PageEnd count_then_page(connections::Session& s, const PageStatements& sql,
                        const PageSelect& select, engines::RowSink& rows) {
  PageEnd end;
  const int64_t total = first_count(rows_kept(s, sql.count, sql.params));
  const auto start = std::chrono::steady_clock::now();
  const std::string whole = sql.page(select.list);
  if (select.exact) {
    // A road that reads FLOAT as its six-digit text reads the page as the
    // exports do, in parts of the page as it needs.
    const connections::MysqlTablePage& exact = *select.exact;
    table_page(
        s, whole,
        [&](uint64_t part, uint64_t from) {
          const uint64_t left = from < sql.limit ? sql.limit - from : 0;
          return connections::MysqlTablePage{sql.part(exact.sql, std::min(part, left), from),
                                             exact.exact_floats};
        },
        sql.params, rows);
  } else {
    end.truncated = read_page(s, whole, sql.params, rows);
  }
  end.execution_ms = ms_since(start);
  end.rows_total = rows_total_of(total);
  return end;
}

// The page into `rows`, for every engine but SQL Server; `fresh`: the
// table's kept columns are read again first. Sets `stale` instead, with
// nothing passed to `rows`, when the page showed the kept columns are not
// the table's any more.
PageEnd read_table_page_in(const Place& p, const PageRequest& ask, engines::RowSink& rows,
                           bool fresh, bool& stale) {
  const records::DbType engine = p.session.engine();
  const FilterSql filter = page_filter(p, ask);
  const PageStatements sql = page_statements(p, ask, filter);
  const PageFacts facts = page_facts(p, ask.table, fresh);
  const PageSelect select = page_select(engine, facts);
  // The page sinks: `keyed` takes the byte key cells' hex columns off again.
  KeyHexColumnsSink keyed(rows, facts.keys);
  engines::RowSink& target = facts.keys.empty() ? rows : keyed;
  PageEnd end;
  if (engine == records::DbType::postgres) {
    end = pg_table_page(p.session, sql, select, target);
  } else if (count_rides_with_page(select, sql.params)) {
    end = page_with_count_column(p.session, sql, select, target, fresh, stale);
    if (stale) return end;
  } else {
    end = count_then_page(p.session, sql, select, target);
  }
  end.key_bytes = keyed.take();
  return end;
}

PageEnd read_table_page_once(const Connection& conn, const std::string& database,
                             const PageRequest& ask, engines::RowSink& rows, bool fresh,
                             bool& stale) {
  const auto session = open_grid_session(conn, database);
  const Place p = place_of(*session, database);
  try {
    return read_table_page_in(p, ask, rows, fresh, stale);
  } catch (const Error& e) {
    // The server's "no such table" names the table as the statement spelt
    // it; the catalog says whether the table itself is gone.
    if (!may_be_missing_table(e)) throw;
    if (auto gone = missing_table(p, ask.table)) throw *gone;
    throw;
  }
}

// The page into `rows`, for every engine but SQL Server: read again, once,
// from the table's columns as they are now when the kept ones were stale.
PageEnd read_table_page(const Connection& conn, const std::string& database, const PageRequest& ask,
                        engines::RowSink& rows) {
  bool stale = false;
  const PageEnd end = read_table_page_once(conn, database, ask, rows, false, stale);
  if (!stale) return end;
  // The fresh read's own flag: the first's would end it before its count.
  bool again = false;
  return read_table_page_once(conn, database, ask, rows, true, again);
}

}  // namespace

records::QueryResult query_table_data(const Connection& conn, const std::string& database,
                                      const std::string& table, uint32_t limit, uint32_t offset,
                                      const std::optional<GridFilter>& filter,
                                      const std::optional<GridSort>& sort) {
  if (conn.db_type == records::DbType::mssql)
    return mssql_table_page(conn, database, table, limit, offset,
                            apply_grid_filter(conn, database, table, filter, sort));
  records::QueryResult out;
  ResultPageSink rows(out);
  const PageEnd end = read_table_page(conn, database, {table, limit, offset, filter, sort}, rows);
  out.rows_total = end.rows_total;
  out.execution_ms = end.execution_ms;
  out.truncated = end.truncated;
  if (!end.key_bytes.empty()) out.key_bytes = end.key_bytes;
  return out;
}

std::string table_data_json(const Connection& conn, const std::string& database,
                            const std::string& table, uint32_t limit, uint32_t offset,
                            const std::optional<GridFilter>& filter,
                            const std::optional<GridSort>& sort) {
  if (conn.db_type == records::DbType::mssql)
    return records::to_json(query_table_data(conn, database, table, limit, offset, filter, sort));
  JsonPageSink rows;
  const PageEnd end = read_table_page(conn, database, {table, limit, offset, filter, sort}, rows);
  return rows.finish(end);
}

}  // namespace quorsql::grid
