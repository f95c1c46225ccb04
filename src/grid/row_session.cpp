#include "grid/row_session.hpp"

#include "catalog/cell_renderers.hpp"
#include "catalog/sources.hpp"
#include "catalog/sources_drivers.hpp"
#include "connections/connection_lost.hpp"
#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mysql/mysql_number_text.hpp"
#include "engines/mysql/mysql_stream.hpp"
#include "engines/postgres/pg_cell_text.hpp"
#include "engines/postgres/pg_type_names.hpp"
#include "engines/quote.hpp"
#include "engines/row_sink.hpp"
#include "engines/sqlite/sqlite_cell_text.hpp"
#include "grid/page_sinks.hpp"
#include "query/catalog_epoch.hpp"

namespace quorsql::grid {

using engines::StatementUse;
using records::DbType;

namespace {

// The grid sends the same texts page after page (the count, the page, the
// key checks), so pooled sessions keep their statements prepared.
constexpr StatementUse kKept = StatementUse::kept;
// A page shows a byte value as its text when its bytes are UTF-8, as
// SQLite's pages do, else by its size; the sinks still learn which cells
// hold bytes (bytes_text_cell), so a key among them is found by its bytes.
constexpr engines::BytesText kBytesText = engines::BytesText::text_when_utf8;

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

bool returns_rows(const CountedStep& step) {
  return step.count == CountedStep::Count::returned_rows;
}

}  // namespace

RowSession::RowSession(const records::Connection& conn, const std::string& database)
    : engine_(conn.db_type) {
  if (engine_ == DbType::mssql) catalog::refuse_mssql();
  // Kept statements prepared before the catalog last changed may describe
  // tables as they were; they are prepared again.
  const uint64_t epoch = query::catalog_epoch();
  session_ = connections::Session::open(conn, database);
  switch (engine_) {
    case DbType::postgres: {
      // The registry's pool, the same the session leased from: its schema
      // and a token for facts kept per pool.
      auto pool = connections::get_pg_pool(conn, database);
      home_ = pool->home();
      pool_ = std::move(pool);
      session_->pg_statement(
          [&](engines::postgres::Connection& c) { c.statements().renew(epoch); });
      break;
    }
    case DbType::sqlite:
      // The file's pool lives for this command only: nothing to keep by it.
      break;
    default:
      session_->mysql_statement([&](connections::MysqlSession& m) { m.keep_statements(epoch); });
      home_ = database;
      break;
  }
}

std::shared_ptr<const void> RowSession::pool() const {
  if (records::is_mysql_family(engine_))
    return session_->mysql_statement([](connections::MysqlSession& m) { return m.pool(); });
  return pool_;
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
  // A setting never put back must not reach the pool's next borrower.
  if (!put_backs_.empty()) discard();
}

uint64_t RowSession::execute(std::string_view sql, const Values& values) {
  if (engine_ == DbType::postgres)
    return session_->pg_statement([&](engines::postgres::Connection& c) {
      return c.execute_params(sql, values, kKept).affected();
    });
  return session_->execute(sql, values);
}

catalog::TextRows RowSession::rows(std::string_view sql, const Values& values) {
  if (engine_ == DbType::postgres)
    return session_->pg_statement(
        [&](engines::postgres::Connection& c) { return pg_kept_rows(c, sql, values); });
  return session_->rows(sql, values);
}

void RowSession::table_page(std::string_view whole_sql, const connections::MysqlTablePageSql& part,
                            const Values& values, engines::RowSink& rows) {
  session_->mysql_statement(
      [&](connections::MysqlSession& m) { m.stream_table(whole_sql, part, rows, values); });
}

bool RowSession::text_page(std::string_view sql, engines::RowSink& rows, bool* unfixed_float) {
  bool skip = false;
  // The sink names the columns with the first row, as page() does.
  const connections::MysqlReadEnd end =
      session_->mysql_statement([&](connections::MysqlSession& m) {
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

bool RowSession::page(std::string_view sql, const Values& values, engines::RowSink& rows) {
  if (records::is_mysql_family(engine_)) {
    // A page the tunnel's endpoint cut short at its memory or time limit
    // says so instead of passing for the whole page.
    return session_
        ->mysql_statement([&](connections::MysqlSession& m) {
          return m.stream(sql, rows, values, connections::MysqlCutOff::report);
        })
        .truncated.has_value();
  }
  switch (engine_) {
    case DbType::postgres:
      pg_page(session_->pg_statement([&](engines::postgres::Connection& c) {
        return c.execute_params(sql, values, kKept);
      }),
              rows);
      return false;
    default:
      session_->sqlite_statement(
          [&](engines::sqlite::Database& db) { sqlite_page(db, sql, values, rows); });
      return false;
  }
}

records::QueryResult RowSession::page(std::string_view sql, const Values& values) {
  records::QueryResult out;
  ResultPageSink rows(out);
  out.truncated = page(sql, values, rows);
  return out;
}

void RowSession::pg_page(const engines::postgres::Result& r, engines::RowSink& rows) {
  if (r.size() == 0) return;
  const auto& cols = r.columns();
  std::vector<std::string> names, types;
  for (const auto& col : cols) {
    names.push_back(col.name);
    auto name = engines::postgres::pg_builtin_type_name(col.type);
    if (!name) {
      auto& known = pg_type_names_[col.type];
      if (known.empty()) {
        auto t = RowSession::rows("SELECT typname FROM pg_type WHERE oid = $1",
                                  {std::to_string(col.type)});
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

void RowSession::pg_counted_page(std::string_view count_sql, std::string_view page_sql,
                                 const Values& values, int64_t& total, engines::RowSink& rows) {
  // Count and page in one snapshot, one round trip: a row committed
  // between the two must not make the total disagree with the page.
  const engines::postgres::RunStatement run[] = {{count_sql, &values, kKept},
                                                 {page_sql, &values, kKept}};
  const auto results = session_->run_in_bracket(session_->read_snapshot_bracket(), run);
  const engines::postgres::Result& count = *results.at(0);
  total = 0;
  if (count.size() > 0 && count.columns().size() > 0)
    if (const auto v = count.row(0).value(0)) total = core::parse_integer<int64_t>(*v).value_or(0);
  pg_page(*results.at(1), rows);
}

CountedRun RowSession::transaction(const std::vector<CountedStep>& steps) {
  commit_unanswered_ = false;
  if (records::is_mysql_family(engine_)) {
    try {
      return session_->mysql_statement(
          [&](connections::MysqlSession& m) { return m.counted_transaction(steps); });
    } catch (const Error& e) {
      // Over the tunnel the whole transaction is one request: a lost reply
      // leaves its COMMIT unknown too.
      commit_unanswered_ =
          dynamic_cast<const connections::CommitUnanswered*>(&e) ||
          (!session_->holds_across_requests() && connections::mysql_connection_lost(e));
      throw;
    }
  }
  // A count that missed ends the work without an Error of the server's:
  // the session rolls back and lets it through, and the answer says which.
  struct CountMissed {};
  CountedRun out;
  bool all_ran = false;
  try {
    session_->transaction([&] {
      out.counts.clear();
      for (const CountedStep& step : steps) {
        const auto& s = step.statement;
        out.counts.push_back(returns_rows(step) ? rows(s.sql, s.params).rows.size()
                                                : execute(s.sql, s.params));
        if (step.expected && out.counts.back() != *step.expected) {
          out.stopped_at = out.counts.size() - 1;
          throw CountMissed{};
        }
      }
      all_ran = true;
    });
  } catch (const CountMissed&) {
  } catch (const Error& e) {
    commit_unanswered_ = all_ran && connections::pg_connection_lost(e);
    throw;
  }
  return out;
}

void RowSession::hold_setting(std::string set_sql, std::string put_back_sql) {
  if (records::is_mysql_family(engine_))
    return session_->mysql_statement([&](connections::MysqlSession& m) {
      m.hold_setting(std::move(set_sql), std::move(put_back_sql));
    });
  execute(set_sql, {});
  put_backs_.push_back(std::move(put_back_sql));
}

void RowSession::put_back_settings() {
  if (records::is_mysql_family(engine_))
    return session_->mysql_statement([](connections::MysqlSession& m) { m.put_back_settings(); });
  while (!put_backs_.empty()) {
    try {
      execute(put_backs_.back(), {});
    } catch (const Error&) {
      put_backs_.clear();
      discard();
      throw;
    }
    put_backs_.pop_back();
  }
}

void RowSession::discard() { session_->discard(); }

}  // namespace quorsql::grid
