#include "grid/statements.hpp"

#include <map>

#include "catalog/cell_renderers.hpp"
#include "catalog/sources.hpp"
#include "connections/connection_lost.hpp"
#include "connections/mysql/mysql_session.hpp"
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

}  // namespace

std::unique_ptr<connections::Session> open_grid_session(const records::Connection& conn,
                                                        const std::string& database) {
  if (conn.db_type == DbType::mssql) catalog::refuse_mssql();
  // Kept statements prepared before the catalog last changed may describe
  // tables as they were; they are prepared again.
  const uint64_t epoch = query::catalog_epoch();
  auto session = connections::Session::open(conn, database);
  switch (conn.db_type) {
    case DbType::postgres:
      session->pg_statement([&](engines::postgres::Connection& c) { c.statements().renew(epoch); });
      break;
    case DbType::sqlite:
      break;
    default:
      session->mysql_statement([&](connections::MysqlSession& m) { m.keep_statements(epoch); });
      break;
  }
  return session;
}

Place place_of(connections::Session& session, const std::string& database) {
  switch (session.engine()) {
    case DbType::postgres:
      return {session, database, session.pg_home()};
    case DbType::sqlite:
      return {session, database, {}};
    default:
      return {session, database, database};
  }
}

std::string table_name(const Place& place, std::string_view table) {
  const DbType engine = place.session.engine();
  if (engine == DbType::sqlite) return engines::quote_ident(engine, table);
  if (place.home.empty())
    throw Error(engine == DbType::postgres
                    ? "The connection's search path names no existing schema; nothing was run."
                    : "No database was given for the table; nothing was run.");
  return engines::quote_qualified(engine, place.home, table);
}

uint64_t execute_kept(connections::Session& s, std::string_view sql, const Values& values) {
  if (s.engine() == DbType::postgres)
    return s.pg_statement([&](engines::postgres::Connection& c) {
      return c.execute_params(sql, values, kKept).affected();
    });
  return s.execute(sql, values);
}

catalog::TextRows rows_kept(connections::Session& s, std::string_view sql, const Values& values) {
  if (s.engine() == DbType::postgres)
    return s.pg_statement(
        [&](engines::postgres::Connection& c) { return pg_kept_rows(c, sql, values); });
  return s.rows(sql, values);
}

void table_page(connections::Session& s, std::string_view whole_sql,
                const connections::MysqlTablePageSql& part, const Values& values,
                engines::RowSink& rows) {
  s.mysql_statement(
      [&](connections::MysqlSession& m) { m.stream_table(whole_sql, part, rows, values); });
}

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
          return m.stream(sql, rows, values, connections::MysqlCutOff::report);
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

CountedRun counted_transaction(connections::Session& s, const std::vector<CountedStep>& steps,
                               bool& commit_unanswered) {
  commit_unanswered = false;
  if (records::is_mysql_family(s.engine())) {
    try {
      return s.mysql_statement(
          [&](connections::MysqlSession& m) { return m.counted_transaction(steps); });
    } catch (const Error& e) {
      // Over the tunnel the whole transaction is one request: a lost reply
      // leaves its COMMIT unknown too.
      commit_unanswered = dynamic_cast<const connections::CommitUnanswered*>(&e) ||
                          (!s.holds_across_requests() && connections::mysql_connection_lost(e));
      throw;
    }
  }
  // A count that missed ends the work without an Error of the server's:
  // the session rolls back and lets it through, and the answer says which.
  struct CountMissed {};
  CountedRun out;
  bool all_ran = false;
  try {
    s.transaction([&] {
      out.counts.clear();
      for (const CountedStep& step : steps) {
        const auto& st = step.statement;
        out.counts.push_back(returns_rows(step) ? rows_kept(s, st.sql, st.params).rows.size()
                                                : execute_kept(s, st.sql, st.params));
        if (step.expected && out.counts.back() != *step.expected) {
          out.stopped_at = out.counts.size() - 1;
          throw CountMissed{};
        }
      }
      all_ran = true;
    });
  } catch (const CountMissed&) {
  } catch (const Error& e) {
    commit_unanswered = all_ran && connections::pg_connection_lost(e);
    throw;
  }
  return out;
}

HeldSettings::~HeldSettings() {
  // A setting never put back must not reach the pool's next borrower.
  if (!put_backs_.empty()) s_.discard();
}

void HeldSettings::hold(std::string set_sql, std::string put_back_sql) {
  if (records::is_mysql_family(s_.engine()))
    return s_.mysql_statement([&](connections::MysqlSession& m) {
      m.hold_setting(std::move(set_sql), std::move(put_back_sql));
    });
  execute_kept(s_, set_sql, {});
  put_backs_.push_back(std::move(put_back_sql));
}

void HeldSettings::put_back() {
  if (records::is_mysql_family(s_.engine()))
    return s_.mysql_statement([](connections::MysqlSession& m) { m.put_back_settings(); });
  while (!put_backs_.empty()) {
    try {
      execute_kept(s_, put_backs_.back(), {});
    } catch (const Error&) {
      put_backs_.clear();
      s_.discard();
      throw;
    }
    put_backs_.pop_back();
  }
}

}  // namespace quorsql::grid
