#include "transfer/row_stream.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mysql/mysql_keyset.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/row_forms.hpp"
#include "transfer/source_cells.hpp"
#include "transfer/text_builders.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;

// Collects rows and hands each full chunk on. The rows the sink leaves in
// their place are filled again, so that a long read reuses the storage of
// its cells.
class Chunker {
 public:
  Chunker(size_t size, const ChunkSink& sink) : size_(size), sink_(sink) { rows_.reserve(size); }
  // The row to fill next; it may hold an earlier row, every cell of which
  // the filler replaces. commit() takes it.
  TransferRow& next_slot() {
    if (used_ == rows_.size()) rows_.emplace_back();
    return rows_[used_];
  }
  void commit() {
    ++used_;
    ++count_;
    if (used_ >= size_) flush();
  }
  void add(TransferRow row) {
    next_slot() = std::move(row);
    commit();
  }
  uint64_t finish() {
    flush();
    return count_;
  }

 private:
  void flush() {
    if (used_ == 0) return;
    rows_.resize(used_);
    sink_(rows_);
    used_ = 0;
  }
  size_t size_;
  const ChunkSink& sink_;
  std::vector<TransferRow> rows_;
  size_t used_ = 0;
  uint64_t count_ = 0;
};

std::string select_list(const std::vector<records::ColumnInfo>& columns, DbType engine,
                        DbType destination) {
  std::vector<std::string> exprs;
  for (const auto& c : columns) {
    if (records::is_mysql_family(engine))
      exprs.push_back(
          mysql_select_expr(c.name, c.col_type, !records::is_mysql_family(destination)));
    else if (engine == DbType::postgres)
      exprs.push_back(pg_select_expr(c.name, c.col_type));
    else
      exprs.push_back(engines::quote_ident(engine, c.name));
  }
  return core::join(exprs, ", ");
}

// How the pages of a MySQL-family table go on over a road that reads in
// pages: after the last key read where the table has a key whose columns
// sort as their literals compare, else by place. A key column read through
// an expression of another value (a DECIMAL or a date as text) is also read
// as itself, after the columns of the copy, for its exact literal.
struct MysqlPaging {
  std::vector<std::string> order;  // the pages' ORDER BY, quoted
  std::vector<std::string> extra;  // read after the copy's columns
  std::optional<engines::mysql::MysqlKeysetPages> key;
};

MysqlPaging mysql_paging(const std::vector<records::ColumnInfo>& columns,
                         const std::vector<std::string>& select, const RowScope& scope) {
  MysqlPaging out;
  std::vector<engines::mysql::KeysetColumn> key;
  std::vector<size_t> at;
  bool keyed = true;
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    if (!c.primary_key) continue;
    const std::string q = engines::quote_ident(DbType::mysql, c.name);
    out.order.push_back(q);
    keyed = keyed && engines::mysql::mysql_keyset_type(c.col_type);
    key.push_back({q, false, false});
    if (select[i] == q) {
      at.push_back(i);
    } else {
      at.push_back(columns.size() + out.extra.size());
      out.extra.push_back(q);
    }
  }
  // The versions of one row share its key, and their end (a time in the
  // session's zone, which may name two) is no literal to go on from.
  if (scope.all_versions && !out.order.empty()) {
    out.order.push_back(engines::quote_ident(DbType::mysql, "row_end"));
    keyed = false;
  }
  if (out.order.empty()) {
    keyed = false;
    for (const auto& c : columns) out.order.push_back(engines::quote_ident(DbType::mysql, c.name));
  }
  if (keyed) {
    out.key.emplace(std::move(key), std::move(at));
  } else {
    out.extra.clear();
  }
  return out;
}

// A MySQL-family table through its session: one read on the pool; pages
// over the tunnel, which cannot carry a whole table at once.
uint64_t read_mysql(connections::Session& source, const records::Connection& profile,
                    const std::string& database, const std::string& table,
                    const std::vector<records::ColumnInfo>& columns, DbType destination,
                    const std::vector<bool>& binary, const RowScope& scope, Chunker& out) {
  std::vector<std::string> select;
  for (const auto& c : columns)
    select.push_back(mysql_select_expr(c.name, c.col_type, !records::is_mysql_family(destination)));
  MysqlPaging paging = mysql_paging(columns, select, scope);
  std::vector<std::string> page_select = select;
  page_select.insert(page_select.end(), paging.extra.begin(), paging.extra.end());
  const auto floats = mysql_float_columns(columns);
  std::optional<engines::mysql::MysqlLiteralWriter> literal;
  bool paged = false;  // only a road that reads in pages asks for the last key
  // Set while a row goes on to the chunks: what fails there is the copy's,
  // not the read's.
  bool handing_on = false;
  try {
    source.mysql_statement([&](connections::MysqlSession& mysql) {
      mysql.read_table(
          source_select_sql(columns, table, source.engine(), destination, scope, database),
          [&](uint64_t limit, uint64_t offset) {
            paged = true;
            const std::optional<std::string> after =
                paging.key ? paging.key->after() : std::nullopt;
            return transfer_page_select_mysql(page_select, paging.order, database, table,
                                              scope.all_versions, after, limit, after ? 0 : offset);
          },
          {[&](std::span<const engines::mysql::Column> read) {
             if (paged && paging.key) literal.emplace(read);
           },
           [&](const engines::mysql::Row& row) {
             handing_on = true;
             auto& cells = out.next_slot();
             transfer_mysql_cells(row, 0, columns.size(), binary, cells);
             shortest_float_texts(cells, floats);
             out.commit();
             if (literal) paging.key->keep(*literal, row);
             handing_on = false;
           }});
    });
  } catch (const Error& e) {
    // A page over the HTTP tunnel is a request of its own; its failure says
    // which table it was reading.
    if (handing_on || !records::uses_http_tunnel(profile)) throw;
    throw Error(e.kind(), fmt::format("`{}`: {}", table, e.what()), e.code(), e.sqlstate());
  }
  return out.finish();
}

uint64_t read_mssql(const records::Connection& source, const std::string& database,
                    const std::string& table, const std::vector<bool>& binary, Chunker& out) {
  // The TDS client answers whole results; the chunks still bound the writer.
  const auto result = engines::mssql::mssql_run_query(
      source, database, "SELECT * FROM " + engines::quote_ident(DbType::mssql, table), {});
  for (const auto& row : result.rows) {
    TransferRow cells;
    for (size_t i = 0; i < row.size(); ++i) {
      if (!row[i]) {
        cells.push_back(TransferCell::null_cell());
        continue;
      }
      const std::string& t = *row[i];
      if (i < binary.size() && binary[i]) {
        std::string_view hex = t;
        if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
          hex.remove_prefix(2);
        if (auto bytes = core::hex_decode(hex)) {
          cells.push_back(TransferCell::bytes(std::move(*bytes)));
          continue;
        }
      }
      cells.push_back(TransferCell::text(t));
    }
    out.add(std::move(cells));
  }
  return out.finish();
}

}  // namespace

std::vector<bool> binary_column_flags(const std::vector<records::ColumnInfo>& columns,
                                      DbType engine, DbType destination) {
  const bool spatial_bytes =
      records::is_mysql_family(engine) && records::is_mysql_family(destination);
  std::vector<bool> flags;
  for (const auto& c : columns)
    flags.push_back(is_binary_type(engine, c.col_type) ||
                    (spatial_bytes && is_spatial_type(c.col_type)));
  return flags;
}

std::string source_select_sql(const std::vector<records::ColumnInfo>& columns,
                              std::string_view table, DbType engine, DbType destination,
                              const RowScope& scope, std::string_view database) {
  std::string sql = "SELECT " + select_list(columns, engine, destination) + " FROM ";
  if (records::is_mysql_family(engine))
    return sql + engines::quote_qualified(engine, database, table) +
           (scope.all_versions ? " FOR SYSTEM_TIME ALL" : "");
  if (engine != DbType::postgres) return sql + engines::quote_ident(engine, table);
  if (scope.only) sql += "ONLY ";
  sql += engines::quote_ident(engine, table);
  std::vector<std::string> oids;
  for (const auto& oid : scope.excluded_oids)
    if (!oid.empty() &&
        std::all_of(oid.begin(), oid.end(), [](char c) { return c >= '0' && c <= '9'; }))
      oids.push_back(oid);
  if (!oids.empty()) sql += " WHERE tableoid NOT IN (" + core::join(oids, ", ") + ")";
  return sql;
}

bool reads_pages_by_place(connections::Session& source,
                          const std::vector<records::ColumnInfo>& columns, const RowScope& scope) {
  if (!records::is_mysql_family(source.engine()) || source.holds_across_requests()) return false;
  std::vector<std::string> select;
  for (const auto& c : columns) select.push_back(engines::quote_ident(DbType::mysql, c.name));
  return !mysql_paging(columns, select, scope).key;
}

uint64_t stream_source_rows(connections::Session* source, const records::Connection& profile,
                            const std::string& database, const std::string& table,
                            const std::vector<records::ColumnInfo>& columns, DbType destination,
                            size_t chunk_rows, const ChunkSink& sink, const RowScope& scope) {
  const DbType engine = profile.db_type;
  const auto binary = binary_column_flags(columns, engine, destination);
  Chunker out(chunk_rows, sink);
  if (records::is_mysql_family(engine))
    return read_mysql(*source, profile, database, table, columns, destination, binary, scope, out);
  const auto sql = source_select_sql(columns, table, engine, destination, scope);
  // The reader holds the connection until the table's last row.
  if (engine == DbType::postgres)
    return source->pg_statement([&](engines::postgres::Connection& pg) {
      auto reader = pg.query(sql);
      // PostgreSQL writes the largest real as 3.4028235e+38, which a reader
      // of doubles finds beyond any float.
      const auto floats =
          destination == DbType::postgres ? std::vector<bool>{} : pg_float4_columns(columns);
      const auto infinities =
          destination == DbType::sqlite ? float_columns(columns, engine) : std::vector<bool>{};
      while (auto row = reader.next()) {
        auto cells = transfer_pg_cells(*row, 0, row->size(), binary);
        if (!floats.empty()) shortest_float_texts(cells, floats);
        if (!infinities.empty()) sqlite_infinity_texts(cells, infinities);
        out.add(std::move(cells));
      }
      return out.finish();
    });
  if (engine == DbType::sqlite)
    return source->sqlite_statement([&](engines::sqlite::Database& db) {
      auto stmt = db.prepare(sql);
      const auto infinities =
          destination == DbType::sqlite ? float_columns(columns, engine) : std::vector<bool>{};
      while (stmt.step()) {
        auto cells = transfer_sqlite_cells(stmt, 0, stmt.column_count(), binary);
        if (!infinities.empty()) sqlite_infinity_texts(cells, infinities);
        out.add(std::move(cells));
      }
      return out.finish();
    });
  return read_mssql(profile, database, table, binary, out);
}

}  // namespace quorsql::transfer
