#include "grid/row_session.hpp"

#include <map>

#include "catalog/cell_renderers.hpp"
#include "catalog/sources.hpp"
#include "catalog/sources_drivers.hpp"
#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_prepared_reader.hpp"
#include "engines/postgres/pg_cell_text.hpp"
#include "engines/postgres/pg_type_names.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_cell_text.hpp"
#include "query/catalog_epoch.hpp"
#include "query/mysql_type_names.hpp"

namespace quorsql::grid {

using engines::StatementUse;
using records::DbType;

namespace {

// The grid sends the same texts page after page (the count, the page, the
// key checks), so pooled sessions keep their statements prepared.
constexpr StatementUse kKept = StatementUse::kept;
// A page shows byte columns by their size, as the query results do, so a
// value never reads as text just because its bytes happen to be UTF-8.
constexpr engines::BytesText kBytesText = engines::BytesText::size_only;

// Every cell as text, as the catalog's readers give it.
catalog::TextRows mysql_kept_rows(engines::mysql::Connection& c, std::string_view sql,
                                  const Values& values) {
  engines::mysql::MysqlPreparedReader reader(c, sql, values, kKept);
  catalog::TextRows out;
  for (const auto& col : reader.columns()) out.columns.push_back(col.name);
  while (auto r = reader.next()) {
    catalog::TextRow row(r->size());
    for (size_t i = 0; i < r->size(); ++i)
      if (auto v = r->value(i)) row[i] = core::utf8_lossy(*v);
    out.rows.push_back(std::move(row));
  }
  return out;
}

catalog::TextRows pg_kept_rows(engines::postgres::Connection& c, std::string_view sql,
                               const Values& values) {
  const engines::postgres::Result res = c.execute_params(sql, values, kKept);
  catalog::TextRows out;
  for (const auto& col : res.columns()) out.columns.push_back(col.name);
  out.rows.reserve(res.size());
  for (size_t r = 0; r < res.size(); ++r) {
    const engines::postgres::Row row = res.row(r);
    catalog::TextRow cells(row.size());
    for (size_t i = 0; i < row.size(); ++i)
      if (auto v = row.value(i)) cells[i] = std::string(*v);
    out.rows.push_back(std::move(cells));
  }
  return out;
}

}  // namespace

struct RowSession::Impl {
  std::optional<connections::MysqlSession> mysql;
  std::shared_ptr<connections::PgPool> pg_pool;
  std::optional<connections::PgPool::Lease> pg;
  std::optional<connections::ScopedSqliteLease> sqlite;
  std::map<uint32_t, std::string> pg_type_names;
  // The pooled MySQL-family connection. REQUIRES: mysql on the pool road.
  engines::mysql::Connection& mysql_conn() { return mysql->connection(); }
};

RowSession::RowSession(const records::Connection& conn, const std::string& database)
    : engine_(conn.db_type), impl_(std::make_unique<Impl>()) {
  // Kept statements prepared before the catalog last changed may describe
  // tables as they were; they are prepared again.
  const uint64_t epoch = query::catalog_epoch();
  switch (engine_) {
    case DbType::postgres:
      impl_->pg_pool = connections::get_pg_pool(conn, database);
      impl_->pg.emplace(impl_->pg_pool->acquire());
      (*impl_->pg)->statements().renew(epoch);
      home_ = impl_->pg_pool->home();
      break;
    case DbType::sqlite:
      impl_->sqlite.emplace(conn);
      break;
    case DbType::mssql:
      catalog::refuse_mssql();
    default:
      impl_->mysql.emplace(conn, database);
      if (!impl_->mysql->over_tunnel()) impl_->mysql_conn().statements().renew(epoch);
      home_ = database;
      break;
  }
}

std::shared_ptr<const void> RowSession::pool() const {
  if (impl_->mysql) return impl_->mysql->pool();
  if (impl_->pg_pool) return impl_->pg_pool;
  if (impl_->sqlite) return impl_->sqlite->pool();
  return nullptr;
}

connections::MysqlSession* RowSession::tunnel() const {
  return impl_->mysql && impl_->mysql->over_tunnel() ? &*impl_->mysql : nullptr;
}

std::string RowSession::table_name(std::string_view table) const {
  if (engine_ == DbType::sqlite) return engines::quote_ident(engine_, table);
  if (home_.empty())
    throw Error(engine_ == DbType::postgres
                    ? "The connection's search path names no existing schema; nothing was run."
                    : "No database was given for the table; nothing was run.");
  return engines::quote_qualified(engine_, home_, table);
}

RowSession::~RowSession() {
  if (!in_transaction_) return;
  try {
    execute("ROLLBACK", {});
  } catch (const Error&) {
    // A session whose rollback failed must not go back to the pool with its
    // transaction still open.
    if (impl_->mysql) impl_->mysql->discard();
    if (impl_->pg) impl_->pg->discard();
  }
}

uint64_t RowSession::execute(std::string_view sql, const Values& values) {
  // Over the tunnel nothing is kept from one request to the next.
  if (auto* t = tunnel()) return t->execute(sql, values);
  switch (engine_) {
    case DbType::postgres:
      return (*impl_->pg)->execute_params(sql, values, kKept).affected();
    case DbType::sqlite: {
      auto& db = **impl_->sqlite;
      auto stmt = db.prepare(sql);
      stmt.bind_texts(values);
      while (stmt.step()) {
      }
      return static_cast<uint64_t>(db.changes());
    }
    default:
      return impl_->mysql_conn().execute_params(sql, values, kKept);
  }
}

catalog::TextRows RowSession::rows(std::string_view sql, const Values& values) {
  if (auto* t = tunnel()) return t->rows(sql, values).rows;
  switch (engine_) {
    case DbType::postgres:
      return pg_kept_rows(**impl_->pg, sql, values);
    case DbType::sqlite:
      return catalog::sqlite_text_rows(**impl_->sqlite, sql, values);
    default:
      // Without values the text protocol answers in one round trip.
      if (values.empty()) return catalog::mysql_text_rows(impl_->mysql_conn(), sql, values);
      return mysql_kept_rows(impl_->mysql_conn(), sql, values);
  }
}

records::QueryResult RowSession::page(std::string_view sql, const Values& values) {
  records::QueryResult out;
  if (auto* t = tunnel()) {
    // The tunnel's reply carries the type numbers the page names.
    auto r = t->tunnel_rows(sql, values);
    // A page the endpoint cut short at its memory or time limit says so
    // instead of passing for the whole page.
    out.truncated = r.truncated.has_value();
    if (r.rows.empty()) return out;
    out.column_types = query::mysql_type_names(r);
    query::show_tunnel_bytes_by_size(r);
    out.columns = std::move(r.columns);
    out.rows = std::move(r.rows);
    return out;
  }
  switch (engine_) {
    case DbType::postgres: {
      auto& c = **impl_->pg;
      const engines::postgres::Result r = c.execute_params(sql, values, kKept);
      if (r.size() == 0) return out;
      const auto& cols = r.columns();
      for (const auto& col : cols) {
        out.columns.push_back(col.name);
        auto name = engines::postgres::pg_builtin_type_name(col.type);
        if (!name) {
          auto& known = impl_->pg_type_names[col.type];
          if (known.empty()) {
            auto t = pg_kept_rows(c, "SELECT typname FROM pg_type WHERE oid = $1",
                                  {std::to_string(col.type)});
            known = t.rows.empty() ? "UNKNOWN" : catalog::text_at(t.rows[0], 0);
          }
          name = known;
        }
        out.column_types.push_back(*name);
      }
      out.rows.reserve(r.size());
      for (size_t i = 0; i < r.size(); ++i) {
        const engines::postgres::Row row = r.row(i);
        records::Row cells(cols.size());
        for (size_t j = 0; j < cols.size(); ++j)
          cells[j] = engines::postgres::pg_cell_text(row, j, kBytesText);
        out.rows.push_back(std::move(cells));
      }
      return out;
    }
    case DbType::sqlite: {
      auto stmt = (**impl_->sqlite).prepare(sql);
      stmt.bind_texts(values);
      const int n = stmt.column_count();
      while (stmt.step()) {
        if (out.columns.empty()) {
          for (int i = 0; i < n; ++i) {
            out.columns.push_back(stmt.column_name(i));
            out.column_types.push_back(engines::sqlite::sqlite_column_type_name(stmt, i));
          }
        }
        out.rows.push_back(catalog::grid_sqlite_cells(stmt, 0, n));
      }
      return out;
    }
    default: {
      // One-off: a kept statement would go on naming the columns it was
      // prepared with after the table's columns were renamed (the driver
      // refreshes only their types), and a page's columns are the table's.
      engines::mysql::MysqlPreparedReader reader(impl_->mysql_conn(), sql, values,
                                                 StatementUse::one_off);
      while (auto row = reader.next()) {
        if (out.columns.empty()) {
          for (const auto& c : reader.columns()) {
            out.columns.push_back(c.name);
            out.column_types.push_back(c.type_name);
          }
        }
        records::Row cells(row->size());
        for (size_t j = 0; j < row->size(); ++j)
          cells[j] = engines::mysql::mysql_cell_text(*row, j, kBytesText);
        out.rows.push_back(std::move(cells));
      }
      return out;
    }
  }
}

void RowSession::discard() {
  if (impl_->mysql) impl_->mysql->discard();
  if (impl_->pg) impl_->pg->discard();
  in_transaction_ = false;
}

void RowSession::begin() {
  if (tunnel()) throw Error("A transaction cannot span requests over the HTTP tunnel.");
  execute(engine_ == DbType::sqlite ? "BEGIN IMMEDIATE" : "BEGIN", {});
  in_transaction_ = true;
}

void RowSession::commit() {
  execute("COMMIT", {});
  in_transaction_ = false;
}

}  // namespace quorsql::grid
