#include "backup/read_snapshot.hpp"

#include "catalog/cell_renderers.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "dump_text/rows.hpp"
#include "engines/mysql/mysql_cell.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_cell.hpp"
#include "engines/sqlite/sqlite_db.hpp"

namespace quorsql::backup {
namespace {

using records::Connection;
using records::DbType;

std::string table_select(const Connection& conn, const std::string& database,
                         const std::string& table, const engines::TableDdl& ddl) {
  return dump_text::dump_select_sql(conn.db_type, table, ddl, std::nullopt, {}, std::nullopt, 0,
                                    database, true, false, true);
}

// One dedicated session reads every table, inside one consistent snapshot
// where the session's road holds one across reads.
class MysqlSnapshot : public ReadSnapshot {
 public:
  MysqlSnapshot(const Connection& conn, const std::string& database)
      : session_(
            connections::Session::of(connections::MysqlSession::dedicated(conn, database, {}))) {
    session_->start_read_snapshot();
  }

  void table_rows(const std::string& table, const engines::TableDdl& ddl,
                  dump_text::InsertTextBuilder& insert, std::string& text,
                  const AfterRow& after_row,
                  const std::optional<dump_text::SystemPeriod>& history) override {
    // A road that reads in pages, each a session of its own, has no one
    // snapshot; a table is paged by its key where the pages can go on from
    // it, else by place, which is said ahead of its first row.
    bool first = true;
    session_->mysql_statement([&](connections::MysqlSession& mysql) {
      dump_text::mysql_table_literal_rows(
          mysql, table, ddl,
          [&](const engines::mysql::MysqlLiteralWriter& literal, const engines::mysql::Row& row) {
            if (first && dump_text::mysql_read_by_place(mysql, ddl, history, row.columns()))
              text += dump_text::mysql_pages_by_place_comment(table);
            first = false;
            insert.add_cells(row.size(), text,
                             [&](std::string& out, size_t k) { literal.append(out, row, k); });
            after_row();
          },
          history);
    });
  }

 private:
  std::unique_ptr<connections::Session> session_;
};

class PgSnapshot : public ReadSnapshot {
 public:
  PgSnapshot(const Connection& conn, const std::string& database)
      : conn_(conn), database_(database), session_(connections::Session::open(conn, database)) {
    // Every value travels as its text form: fix the settings that shape it
    // so the text reads back the same in any loading session. The
    // connection is closed afterwards, so no pooled one keeps them.
    session_->execute(
        "SET DateStyle = ISO; SET IntervalStyle = postgres; SET extra_float_digits = 3; "
        "SET bytea_output = hex; SET TimeZone = 'UTC'");
    session_->start_read_snapshot();
  }
  ~PgSnapshot() override { session_->discard(); }

  void table_rows(const std::string& table, const engines::TableDdl& ddl,
                  dump_text::InsertTextBuilder& insert, std::string& text,
                  const AfterRow& after_row,
                  const std::optional<dump_text::SystemPeriod>&) override {
    // The reader holds the connection until the table's last row.
    session_->pg_statement([&](engines::postgres::Connection& pg) {
      dump_text::write_pg_binary_rows(pg.query_binary(table_select(conn_, database_, table, ddl)),
                                      insert, text, after_row, spill_);
    });
  }

 private:
  const Connection& conn_;
  std::string database_;
  std::unique_ptr<connections::Session> session_;
};

// The file is closed with the session, which ends its read transaction.
class SqliteSnapshot : public ReadSnapshot {
 public:
  explicit SqliteSnapshot(const Connection& conn)
      : conn_(conn), session_(connections::Session::open(conn, "")) {
    session_->start_read_snapshot();
  }

  void table_rows(const std::string& table, const engines::TableDdl& ddl,
                  dump_text::InsertTextBuilder& insert, std::string& text,
                  const AfterRow& after_row,
                  const std::optional<dump_text::SystemPeriod>&) override {
    session_->sqlite_statement([&](engines::sqlite::Database& db) {
      auto stmt = db.prepare(table_select(conn_, "", table, ddl));
      while (stmt.step()) {
        insert.add_cells(static_cast<size_t>(stmt.column_count()), text,
                         [&](std::string& out, size_t k) {
                           out += engines::sqlite::sqlite_value_literal(stmt, static_cast<int>(k));
                         });
        after_row();
      }
    });
  }

 private:
  const Connection& conn_;
  std::unique_ptr<connections::Session> session_;
};

// SQL Server clients are opened per read: no snapshot spans the tables.
class PerStatementReads : public ReadSnapshot {
 public:
  PerStatementReads(const Connection& conn, const std::string& database)
      : conn_(conn), database_(database) {}

  void table_rows(const std::string& table, const engines::TableDdl& ddl,
                  dump_text::InsertTextBuilder& insert, std::string& text,
                  const AfterRow& after_row,
                  const std::optional<dump_text::SystemPeriod>&) override {
    for (const auto& r : dump_text::fetch_rows_any_engine(
             conn_, database_, table_select(conn_, database_, table, ddl), {})) {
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
