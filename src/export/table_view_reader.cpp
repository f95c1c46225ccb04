#include "export/table_view_reader.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "catalog/columns.hpp"
#include "connections/connection_lost.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/dump_text.hpp"
#include "engines/column_types.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mysql/mysql_keyset.hpp"
#include "engines/postgres/pg_select_stream.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_stream.hpp"
#include "grid/filter_sql.hpp"

namespace quorsql::exports {

namespace {

using records::DbType;

// A read that never reached the server: it could not connect, or the
// server refused the login. Its text is the whole answer; export_read_lost
// passes it on as it stands.
class NotConnected final : public Error {
 public:
  explicit NotConnected(const Error& e)
      : Error(e.kind(),
              fmt::format("Could not connect to the server or log in ({}); no row was written to "
                          "the file.",
                          e.text()),
              e.code(), e.sqlstate()) {}
};

// MySQL-family numbers that only a connect or a login gives: no server at
// the address, or the login refused.
bool mysql_never_connected(const Error& e) {
  if (e.kind() != ErrorKind::mysql) return false;
  switch (e.code()) {
    case 1044:  // access denied to the database
    case 1045:  // access denied (user or password)
    case 2002:  // cannot connect (socket)
    case 2003:  // cannot connect (TCP)
    case 2005:  // unknown host
      return true;
    default:
      return false;
  }
}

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

// The select of the pages: the grid's order, then the key, or every column
// when there is no key, so that no row is read twice or skipped between
// pages; with each FLOAT of the table read exactly, and the columns of
// `extra` read after the view's.
struct PageSelect {
  connections::MysqlTablePage page;
  std::string list, order;  // the page's select list and order
};

PageSelect view_page_select(const records::Connection& conn, const std::string& database,
                            const std::string& table, const std::vector<std::string>& columns,
                            const grid::FilterSql& f, const std::vector<std::string>& extra) {
  const DbType engine = conn.db_type;
  std::vector<records::ColumnInfo> known;
  try {
    known = catalog::table_columns(conn, database, table);
  } catch (const Error&) {
    // Without the catalog the pages go in the grid's order alone.
  }
  std::string order = f.order_sql;
  std::vector<std::string> key, every;
  for (const auto& c : known) {
    every.push_back(engines::quote_ident(engine, c.name));
    if (c.primary_key) key.push_back(every.back());
  }
  for (const std::string& k : key.empty() ? every : key) order += (order.empty() ? "" : ", ") + k;

  // The columns SELECT * names: an INVISIBLE one only when asked for.
  std::vector<std::string> names = columns;
  if (names.empty())
    for (const auto& c : known)
      if (core::ascii_upper(c.extra.value_or("")).find("INVISIBLE") == std::string::npos)
        names.push_back(c.name);
  connections::MysqlTablePage page;
  bool any = false;
  for (const std::string& name : names) {
    bool exact = false;
    for (const auto& c : known)
      exact = exact || (core::iequals_ascii(c.name, name) &&
                        connections::mysql_needs_exact_float(c.col_type));
    page.exact_floats.push_back(exact);
    any = any || exact;
  }
  std::string list;
  if (!any) {
    list = select_list(engine, extra.empty() ? columns : names);
    page.exact_floats.clear();
  } else {
    for (size_t i = 0; i < names.size(); ++i)
      list += (i > 0 ? ", " : "") + (page.exact_floats[i]
                                         ? connections::mysql_exact_float_select(names[i])
                                         : engines::quote_ident(engine, names[i]));
    page.exact_floats.resize(names.size() + extra.size(), false);
  }
  for (const std::string& e : extra) list += ", " + engines::quote_ident(engine, e);
  page.sql = view_select(list, view_table_ref(engine, database, table), f, order);
  return {std::move(page), std::move(list), std::move(order)};
}

// How a cell's display text becomes the literal a page goes on from: a
// bare number, or quoted text (text, dates and times, whose display text
// is the server's own). None for a type whose display text is no literal
// of its value (floats, bytes, bits) or whose order is not that of its
// literals (engines::mysql::mysql_keyset_type).
enum class KeyLiteral { none, number, quoted };

KeyLiteral key_literal(const std::string& col_type) {
  if (!engines::mysql::mysql_keyset_type(col_type)) return KeyLiteral::none;
  const std::string word = engines::declared_type_word(col_type);
  if (word == "bit") return KeyLiteral::none;
  if (engines::is_numeric_column_type(col_type)) return KeyLiteral::number;
  if (word == "date" || word == "datetime" || word == "timestamp" || word == "time")
    return KeyLiteral::quoted;
  if (engines::is_text_type(col_type) && !engines::is_binary_type(col_type))
    return KeyLiteral::quoted;
  return KeyLiteral::none;
}

// Where the pages of a view go on after the last row read: the user's sort
// column (as the user sorts it) then the table's key, or the key alone,
// with the literal form of each; one the view does not show is read after
// its columns. None when the table has no key, or a column of it is of a
// type without a literal form.
struct KeyPaging {
  std::vector<engines::mysql::KeysetColumn> columns;
  std::vector<size_t> at;
  std::vector<KeyLiteral> literal;
  size_t shown = 0;                // the view's columns, before `extra`
  std::vector<std::string> extra;  // read after them, for the pages only
};

std::optional<KeyPaging> key_paging(const records::Connection& conn, const std::string& database,
                                    const std::string& table,
                                    const std::vector<std::string>& columns,
                                    const std::optional<records::GridSort>& sort) {
  std::vector<records::ColumnInfo> known;
  try {
    known = catalog::table_columns(conn, database, table);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::vector<std::string> names = columns;
  if (names.empty())
    for (const auto& c : known)
      if (core::ascii_upper(c.extra.value_or("")).find("INVISIBLE") == std::string::npos)
        names.push_back(c.name);
  KeyPaging out;
  out.shown = names.size();
  const auto add = [&](const records::ColumnInfo& c, bool descending) {
    const KeyLiteral literal = key_literal(c.col_type);
    if (literal == KeyLiteral::none) return false;
    const auto same = [&](const std::string& n) { return core::iequals_ascii(n, c.name); };
    const auto it = std::find_if(names.begin(), names.end(), same);
    if (it != names.end()) {
      out.at.push_back(static_cast<size_t>(it - names.begin()));
    } else {
      const auto e = std::find_if(out.extra.begin(), out.extra.end(), same);
      out.at.push_back(out.shown + static_cast<size_t>(e - out.extra.begin()));
      if (e == out.extra.end()) out.extra.push_back(c.name);
    }
    out.columns.push_back(
        {engines::quote_ident(conn.db_type, c.name), descending, c.nullable && !c.primary_key});
    out.literal.push_back(literal);
    return true;
  };
  if (sort) {
    // The grid's filter found the sort column by the same rule.
    const auto c = std::find_if(known.begin(), known.end(), [&](const records::ColumnInfo& k) {
      return core::iequals_ascii(k.name, sort->column);
    });
    if (c == known.end() || !add(*c, sort->desc)) return std::nullopt;
  }
  bool keyed = false;
  for (const auto& c : known) {
    if (!c.primary_key) continue;
    if (!add(c, false)) return std::nullopt;
    keyed = true;
  }
  if (!keyed) return std::nullopt;
  return out;
}

// Hands every row on without the columns read for the pages alone,
// keeping the key texts of the last one as the literals its pages go on
// from.
class LastKey final : public engines::RowSink {
 public:
  LastKey(engines::RowSink& out, const KeyPaging& key)
      : out_(out), key_(key), pages_(key.columns, key.at) {}
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override {
    if (names.size() > key_.shown) names.resize(key_.shown);
    if (types.size() > key_.shown) types.resize(key_.shown);
    out_.set_columns(std::move(names), std::move(types));
  }
  bool has_columns() const override { return out_.has_columns(); }
  void begin_row() override {
    cell_ = 0;
    row_.assign(key_.at.size(), std::nullopt);
    out_.begin_row();
  }
  void cell(std::optional<std::string_view> text) override {
    for (size_t j = 0; j < key_.at.size(); ++j)
      if (key_.at[j] == cell_ && text)
        row_[j] = key_.literal[j] == KeyLiteral::number ? std::string(*text)
                                                        : engines::mysql_quote_literal(*text);
    if (cell_++ < key_.shown) out_.cell(text);
  }
  void bytes_cell(size_t n) override {
    if (cell_++ < key_.shown) out_.bytes_cell(n);
  }
  void end_row() override {
    out_.end_row();
    pages_.keep_literals(row_);
  }
  uint64_t rows_total() const override { return out_.rows_total(); }
  engines::BytesText bytes_text() const override { return out_.bytes_text(); }
  // The condition of the rows after the last one handed on; none before
  // it.
  std::optional<std::string> after() const { return pages_.after(); }

 private:
  engines::RowSink& out_;
  const KeyPaging& key_;
  engines::mysql::MysqlKeysetPages pages_;
  size_t cell_ = 0;
  std::vector<std::optional<std::string>> row_;
};

// The whole view in one read where the session can, else in pages of
// view_page_select, built at the first page: after the last row read, in
// the user's sort and then the table's key (a row written meanwhile moves
// no other row past a page), where key_paging finds how; else by place.
// Answers whether it read pages by place.
bool read_mysql(const records::Connection& conn, const std::string& database,
                const std::string& table, const std::vector<std::string>& columns,
                const grid::FilterSql& f, const std::optional<records::GridSort>& sort,
                engines::RowSink& out) {
  const DbType engine = conn.db_type;
  const std::string table_ref = view_table_ref(engine, database, table);
  const std::string whole = view_select(select_list(engine, columns), table_ref, f, f.order_sql);
  std::optional<PageSelect> paged;  // the select and its marks, built once
  connections::MysqlSession session(conn, database);
  // A session that holds across requests reads the view in one stream:
  // no pages, so no key to go on from, and no cost per cell for one.
  const std::optional<KeyPaging> keyed = session.holds_across_requests()
                                             ? std::nullopt
                                             : key_paging(conn, database, table, columns, sort);
  std::optional<LastKey> last;
  if (keyed) last.emplace(out, *keyed);
  bool by_place = false;
  auto page = [&](uint64_t limit, uint64_t offset) {
    by_place = by_place || !keyed;
    if (!paged)
      paged = view_page_select(conn, database, table, columns, f,
                               keyed ? keyed->extra : std::vector<std::string>{});
    const std::optional<std::string> after_key = last ? last->after() : std::nullopt;
    if (!after_key)
      return connections::MysqlTablePage{view_page_sql(paged->page.sql, limit, offset),
                                         paged->page.exact_floats};
    // The page's order is the sort's and then the key's, as the keyset's.
    grid::FilterSql after = f;
    after.where_sql = (f.where_sql.empty() ? "" : "(" + f.where_sql + ") AND ") + *after_key;
    return connections::MysqlTablePage{
        view_page_sql(view_select(paged->list, table_ref, after, paged->order), limit, 0),
        paged->page.exact_floats};
  };
  session.stream_table(whole, page, last ? static_cast<engines::RowSink&>(*last) : out,
                       connections::MysqlParams(f.params.begin(), f.params.end()));
  return by_place;
}

// The pool of the read, and with it a connection made and logged in: a
// driver failure here is one of connecting.
std::shared_ptr<connections::PgPool> connected_pg_pool(const records::Connection& conn,
                                                       const std::string& database) {
  try {
    return connections::get_pg_pool(conn, database);
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::postgres) throw;
    throw NotConnected(e);
  }
}

void read_pg(const std::shared_ptr<connections::PgPool>& pool,
             const std::vector<std::string>& columns, const std::string& table,
             const grid::FilterSql& f, engines::RowSink& out) {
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

}  // namespace

std::string view_table_ref(DbType engine, const std::string& home, const std::string& table) {
  if (engine == DbType::sqlite) return engines::quote_ident(engine, table);
  if (engine == DbType::mssql) return dump_text::dump_quote_qualified(engine, table);
  return engines::quote_qualified(engine, home, table);
}

std::string view_page_sql(const std::string& select, uint64_t limit, uint64_t offset) {
  return fmt::format("{} LIMIT {} OFFSET {}", select, limit, offset);
}

std::string pages_by_place_warning(const std::string& table) {
  return fmt::format(
      "{}: the table has no key its pages could follow in this order, so its rows were read "
      "over the HTTP tunnel in pages by their place, each in a request of its own with no "
      "snapshot across them: rows changed while it was read may be missing from the file or in "
      "it twice.",
      table);
}

ViewColumns export_table_view_rows(const TableView& view, query::CacheFile& spool) {
  SpoolWriter out(spool);
  bool by_place = false;
  try {
    by_place = read_table_view(view, out);
  } catch (const Error& e) {
    // The file is written only after this.
    if (!connections::connection_lost(e)) throw;
    throw export_read_lost(e, 0);
  }
  out.finish();
  ViewColumns result;
  if (out.has_columns() && !out.columns().empty()) {
    result.names = std::move(out.columns());
    result.types = std::move(out.column_types());
  } else {
    result.names = fallback_view_names(view);
  }
  result.by_place = by_place;
  return result;
}

Error export_read_lost(const Error& e, uint64_t rows_written) {
  if (dynamic_cast<const NotConnected*>(&e)) return e;
  // The driver's words for it ("SSL SYSCALL error: EOF detected") do not
  // say what became of the export.
  const std::string written =
      rows_written == 0
          ? std::string()
          : fmt::format(", after {} row{} had been written to a temporary file, which was removed",
                        rows_written, rows_written == 1 ? "" : "s");
  return Error(e.kind(),
               fmt::format("The connection to the server was lost while the rows were read "
                           "({}){}; nothing was written to the file.",
                           e.text(), written),
               e.code(), e.sqlstate());
}

std::vector<std::string> fallback_view_names(const TableView& view) {
  if (!view.columns.empty()) return view.columns;
  std::vector<std::string> names;
  for (const auto& c : catalog::table_columns(view.conn, view.database, view.table))
    names.push_back(c.name);
  return names;
}

namespace {

bool read_view(const TableView& view, engines::RowSink& out) {
  const records::Connection& conn = view.conn;
  const std::string& database = view.database;
  const std::string& table = view.table;
  const std::vector<std::string>& columns = view.columns;
  const DbType engine = conn.db_type;
  // Connected before the filter reads the catalog on the same pool, so
  // that a refused connect or login is known for what it is.
  const auto pg_pool = engine == DbType::postgres ? connected_pg_pool(conn, database) : nullptr;
  const grid::FilterSql f = grid::apply_grid_filter(conn, database, table, view.filter, view.sort);
  if (engine == DbType::postgres) {
    read_pg(pg_pool, columns, table, f, out);
  } else if (records::is_mysql_family(engine)) {
    return read_mysql(conn, database, table, columns, f, view.sort, out);
  } else {
    const std::string sql = view_select(select_list(engine, columns),
                                        view_table_ref(engine, "", table), f, f.order_sql);
    if (engine == DbType::sqlite)
      read_sqlite(conn, sql, f.params, out);
    else
      read_mssql(conn, database, sql, f.params, out);
  }
  return false;
}

}  // namespace

bool read_table_view(const TableView& view, engines::RowSink& out) {
  try {
    return read_view(view, out);
  } catch (const NotConnected&) {
    throw;
  } catch (const Error& e) {
    // Nothing came back yet, and the number is one only a connect gives
    // (over the HTTP tunnel, the endpoint's connect to its server).
    if (out.has_columns() || out.rows_total() > 0 || !mysql_never_connected(e)) throw;
    throw NotConnected(e);
  }
}

}  // namespace quorsql::exports
