#include "backup/read_snapshot.hpp"

#include "dump_text/rows.hpp"
#include "catalog/cell_renderers.hpp"
#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/sqlite/sqlite_cell.hpp"

namespace quorsql::backup {
namespace {

using records::Connection;
using records::DbType;

std::string table_select(const Connection& conn, const std::string& database,
                         const std::string& table, const engines::TableDdl& ddl) {
  return dump_text::dump_select_sql(conn.db_type, table, ddl, std::nullopt, {}, std::nullopt, 0,
                                    database, true);
}

// One dedicated session reads every table, inside one consistent snapshot
// where the session's road holds one across reads.
class MysqlSnapshot : public ReadSnapshot {
 public:
  MysqlSnapshot(const Connection& conn, const std::string& database)
      : session_(connections::MysqlSession::dedicated(conn, database, {})) {
    session_.start_read_snapshot();
  }

  void table_rows(const std::string& table, const engines::TableDdl& ddl, dump_text::InsertTextBuilder& insert,
                  std::string& text, const AfterRow& after_row,
                  const std::optional<dump_text::SystemPeriod>& history) override {
    dump_text::mysql_table_literal_rows(
        session_, table, ddl,
        [&](const engines::mysql::MysqlLiteralWriter& literal, const engines::mysql::Row& row) {
          insert.add_cells(row.size(), text,
                           [&](std::string& out, size_t k) { literal.append(out, row, k); });
          after_row();
        },
        history);
  }

 private:
  connections::MysqlSession session_;
};

class PgSnapshot : public ReadSnapshot {
 public:
  PgSnapshot(const Connection& conn, const std::string& database)
      : conn_(conn),
        database_(database),
        pool_(connections::create_pg_pool(conn, database)),
        lease_(pool_->acquire()) {
    // Every value travels as its text form: fix the settings that shape it
    // so the text reads back the same in any loading session.
    lease_->execute(
        "SET DateStyle = ISO; SET IntervalStyle = postgres; SET extra_float_digits = 3; "
        "SET bytea_output = hex; SET TimeZone = 'UTC'");
    lease_->execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  }
  ~PgSnapshot() override {
    lease_.discard();
    pool_->close(false);
  }

  void table_rows(const std::string& table, const engines::TableDdl& ddl, dump_text::InsertTextBuilder& insert,
                  std::string& text, const AfterRow& after_row,
                  const std::optional<dump_text::SystemPeriod>&) override {
    auto reader = lease_->query(table_select(conn_, database_, table, ddl));
    while (auto row = reader.next()) {
      insert.add_cells(row->size(), text, [&](std::string& out, size_t k) {
        catalog::append_pg_dump_literal(out, *row, k);
      });
      after_row();
    }
  }

 private:
  const Connection& conn_;
  std::string database_;
  std::shared_ptr<connections::PgPool> pool_;
  connections::PgPool::Lease lease_;
};

class SqliteSnapshot : public ReadSnapshot {
 public:
  explicit SqliteSnapshot(const Connection& conn) : conn_(conn), lease_(conn) {
    // DEFERRED: the read lock is taken by the first SELECT and held to the
    // end, so every table is read from one state of the file.
    lease_->execute("BEGIN DEFERRED");
  }
  ~SqliteSnapshot() override {
    try {
      lease_->execute("COMMIT");
    } catch (const Error&) {
      // A read transaction has nothing to keep; closing ends it.
    }
  }

  void table_rows(const std::string& table, const engines::TableDdl& ddl, dump_text::InsertTextBuilder& insert,
                  std::string& text, const AfterRow& after_row,
                  const std::optional<dump_text::SystemPeriod>&) override {
    auto stmt = lease_->prepare(table_select(conn_, "", table, ddl));
    while (stmt.step()) {
      insert.add_cells(static_cast<size_t>(stmt.column_count()), text,
                       [&](std::string& out, size_t k) {
                         out += engines::sqlite::sqlite_cell_literal(stmt, static_cast<int>(k));
                       });
      after_row();
    }
  }

 private:
  const Connection& conn_;
  connections::ScopedSqliteLease lease_;
};

// SQL Server clients are opened per read: no snapshot spans the tables.
class PerStatementReads : public ReadSnapshot {
 public:
  PerStatementReads(const Connection& conn, const std::string& database)
      : conn_(conn), database_(database) {}

  void table_rows(const std::string& table, const engines::TableDdl& ddl, dump_text::InsertTextBuilder& insert,
                  std::string& text, const AfterRow& after_row,
                  const std::optional<dump_text::SystemPeriod>&) override {
    for (const auto& r :
         dump_text::fetch_rows_any_engine(conn_, database_, table_select(conn_, database_, table, ddl), {})) {
      insert.add(r, text);
      after_row();
    }
  }

 private:
  const Connection& conn_;
  std::string database_;
};

}  // namespace

std::unique_ptr<ReadSnapshot> ReadSnapshot::open(const Connection& conn,
                                                 const std::string& database) {
  switch (conn.db_type) {
    case DbType::mysql:
    case DbType::mariadb:
      return std::make_unique<MysqlSnapshot>(conn, database);
    case DbType::postgres:
      return std::make_unique<PgSnapshot>(conn, database);
    case DbType::sqlite:
      return std::make_unique<SqliteSnapshot>(conn);
    case DbType::mssql:
      break;
  }
  return std::make_unique<PerStatementReads>(conn, database);
}

}  // namespace quorsql::backup
