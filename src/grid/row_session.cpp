#include "grid/row_session.hpp"

#include <cstring>
#include <map>

#include <libpq-fe.h>
#include <mysql.h>

#include "catalog/cell_renderers.hpp"
#include "catalog/sources.hpp"
#include "catalog/sources_drivers.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_handles.hpp"
#include "engines/mysql/mysql_stmt_params.hpp"
#include "query/mysql_prepared_reader.hpp"
#include "query/pg_cell_text.hpp"
#include "query/pg_type_names.hpp"
#include "query/sqlite_cell_text.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;

[[noreturn]] void mysql_stmt_fail(MYSQL_STMT* stmt) { engines::mysql::throw_stmt_error(stmt); }

uint64_t mysql_execute(MYSQL* conn, std::string_view sql, const Values& values) {
  engines::mysql::MysqlStmtHandle stmt(mysql_stmt_init(conn));
  if (!stmt) throw Error("error returned from database: out of memory");
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) mysql_stmt_fail(stmt.get());
  engines::mysql::StmtTextBinds binds(stmt.get(), values);
  if (mysql_stmt_execute(stmt.get()) != 0) mysql_stmt_fail(stmt.get());
  return static_cast<uint64_t>(mysql_stmt_affected_rows(stmt.get()));
}

using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

PgResult pg_exec(PGconn* conn, std::string_view sql, const Values& values) {
  std::vector<const char*> v(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // libpq reads text parameters up to their first NUL; refuse instead of
    // sending a shortened value.
    if (values[i] && values[i]->find('\0') != std::string::npos)
      throw Error("error returned from database: a PostgreSQL text value cannot hold a NUL byte");
    v[i] = values[i] ? values[i]->c_str() : nullptr;
  }
  const std::string text(sql);
  PgResult res(PQexecParams(conn, text.c_str(), static_cast<int>(values.size()), nullptr, v.data(),
                            nullptr, nullptr, 0),
               &PQclear);
  const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    std::string msg = res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    throw Error("error returned from database: " + msg);
  }
  return res;
}

void sqlite_bind(engines::sqlite::Statement& stmt, const Values& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    const int rc = values[i]
                       ? sqlite3_bind_text(stmt.raw(), n, values[i]->data(),
                                           static_cast<int>(values[i]->size()), SQLITE_TRANSIENT)
                       : sqlite3_bind_null(stmt.raw(), n);
    if (rc != SQLITE_OK)
      throw Error::format("error returned from database: (code: {}) {}", rc, sqlite3_errstr(rc));
  }
}

}  // namespace

struct RowSession::Impl {
  std::shared_ptr<connections::MysqlPool> mysql_pool;
  std::optional<connections::MysqlPool::Lease> mysql;
  std::shared_ptr<connections::PgPool> pg_pool;
  std::optional<connections::PgPool::Lease> pg;
  std::shared_ptr<connections::SqlitePool> sqlite_pool;
  std::optional<connections::SqlitePool::Lease> sqlite;
  std::map<uint32_t, std::string> pg_type_names;

  ~Impl() {
    sqlite.reset();
    if (sqlite_pool) sqlite_pool->close();
  }
};

RowSession::RowSession(const records::Connection& conn, const std::string& database)
    : engine_(conn.db_type), impl_(std::make_unique<Impl>()) {
  if (catalog::uses_tunnel(conn)) catalog::refuse_tunnel();
  switch (engine_) {
    case DbType::postgres:
      impl_->pg_pool = connections::get_pg_pool(conn, database);
      impl_->pg.emplace(impl_->pg_pool->acquire());
      break;
    case DbType::sqlite:
      impl_->sqlite_pool = connections::get_sqlite_pool(conn);
      impl_->sqlite.emplace(impl_->sqlite_pool->acquire());
      break;
    case DbType::mssql:
      catalog::refuse_mssql();
    default:
      impl_->mysql_pool = connections::get_mysql_pool(conn, database);
      impl_->mysql.emplace(impl_->mysql_pool->acquire());
      break;
  }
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
  switch (engine_) {
    case DbType::postgres: {
      PgResult r = pg_exec((*impl_->pg)->raw(), sql, values);
      const char* n = PQcmdTuples(r.get());
      return (n && *n) ? std::stoull(n) : 0;
    }
    case DbType::sqlite: {
      auto& db = **impl_->sqlite;
      auto stmt = db.prepare(sql);
      sqlite_bind(stmt, values);
      while (stmt.step()) {
      }
      return static_cast<uint64_t>(sqlite3_changes64(db.raw()));
    }
    default:
      return mysql_execute((*impl_->mysql)->raw(), sql, values);
  }
}

catalog::TextRows RowSession::rows(std::string_view sql, const Values& values) {
  switch (engine_) {
    case DbType::postgres:
      return catalog::pg_text_rows((*impl_->pg)->raw(), sql, values);
    case DbType::sqlite:
      return catalog::sqlite_text_rows(**impl_->sqlite, sql, values);
    default:
      return catalog::mysql_text_rows((*impl_->mysql)->raw(), sql, values);
  }
}

records::QueryResult RowSession::page(std::string_view sql, const Values& values) {
  records::QueryResult out;
  switch (engine_) {
    case DbType::postgres: {
      PGconn* c = (*impl_->pg)->raw();
      PgResult r = pg_exec(c, sql, values);
      const int rows = PQntuples(r.get());
      if (rows == 0) return out;
      std::vector<engines::postgres::Column> cols(static_cast<size_t>(PQnfields(r.get())));
      for (size_t i = 0; i < cols.size(); ++i) {
        cols[i].name = PQfname(r.get(), static_cast<int>(i));
        cols[i].type = PQftype(r.get(), static_cast<int>(i));
        out.columns.push_back(cols[i].name);
        auto name = query::pg_builtin_type_name(cols[i].type);
        if (!name) {
          auto& known = impl_->pg_type_names[cols[i].type];
          if (known.empty()) {
            auto t = catalog::pg_text_rows(c, "SELECT typname FROM pg_type WHERE oid = $1",
                                           {std::to_string(cols[i].type)});
            known = t.rows.empty() ? "UNKNOWN" : catalog::text_at(t.rows[0], 0);
          }
          name = known;
        }
        out.column_types.push_back(*name);
      }
      out.rows.reserve(static_cast<size_t>(rows));
      for (int i = 0; i < rows; ++i) {
        engines::postgres::Row row(&cols, r.get(), i);
        records::Row cells(cols.size());
        for (size_t j = 0; j < cols.size(); ++j) cells[j] = query::pg_cell_text(row, j);
        out.rows.push_back(std::move(cells));
      }
      return out;
    }
    case DbType::sqlite: {
      auto stmt = (**impl_->sqlite).prepare(sql);
      sqlite_bind(stmt, values);
      const int n = stmt.column_count();
      while (stmt.step()) {
        if (out.columns.empty()) {
          for (int i = 0; i < n; ++i) {
            out.columns.push_back(stmt.column_name(i));
            out.column_types.push_back(query::sqlite_column_type_name(stmt.raw(), i));
          }
        }
        out.rows.push_back(catalog::grid_sqlite_cells(stmt, 0, n));
      }
      return out;
    }
    default: {
      query::MysqlPreparedReader reader((*impl_->mysql)->raw(), sql, values);
      while (auto row = reader.next()) {
        if (out.columns.empty()) {
          for (const auto& c : reader.columns()) {
            out.columns.push_back(c.name);
            out.column_types.push_back(c.type_name);
          }
        }
        records::Row cells(row->size());
        for (size_t j = 0; j < row->size(); ++j)
          cells[j] = engines::mysql::mysql_cell_text(*row, j);
        out.rows.push_back(std::move(cells));
      }
      return out;
    }
  }
}

void RowSession::begin() {
  execute(engine_ == DbType::sqlite ? "BEGIN IMMEDIATE" : "BEGIN", {});
  in_transaction_ = true;
}

void RowSession::commit() {
  execute("COMMIT", {});
  in_transaction_ = false;
}

}  // namespace quorsql::grid
