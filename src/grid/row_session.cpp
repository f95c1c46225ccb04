#include "grid/row_session.hpp"

#include "catalog/cell_renderers.hpp"
#include "catalog/sources.hpp"
#include "catalog/sources_drivers.hpp"
#include "connections/connection_lost.hpp"
#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/postgres/pg_cell_text.hpp"
#include "engines/postgres/pg_type_names.hpp"
#include "engines/quote.hpp"
#include "engines/mysql/mysql_stream.hpp"
#include "engines/row_sink.hpp"
#include "engines/sqlite/sqlite_cell_text.hpp"
#include "query/catalog_epoch.hpp"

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

// Notes that cell (row, col) of `page` shows a byte value of `n` bytes.
void mark_bytes(records::QueryResult& page, size_t row, size_t col, size_t n) {
  if (!page.binary_cells) page.binary_cells.emplace();
  page.binary_cells->push_back({row, col, n});
}

// The rows of a MySQL-family page as the grid shows them; the columns are
// named with the first row.
class PageSink final : public engines::RowSink {
 public:
  explicit PageSink(records::QueryResult& out) : out_(out) {}
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override {
    if (has_columns()) return;
    out_.columns = std::move(names);
    out_.column_types = std::move(types);
  }
  bool has_columns() const override { return !out_.columns.empty(); }
  void begin_row() override { out_.rows.emplace_back().reserve(out_.columns.size()); }
  void cell(std::optional<std::string_view> text) override {
    out_.rows.back().emplace_back(text ? std::optional<std::string>(*text) : std::nullopt);
  }
  void bytes_cell(size_t n) override {
    mark_bytes(out_, out_.rows.size() - 1, out_.rows.back().size(), n);
    out_.rows.back().emplace_back(engines::bytes_size_text(n));
  }
  void end_row() override {}
  uint64_t rows_total() const override { return out_.rows.size(); }
  engines::BytesText bytes_text() const override { return kBytesText; }

 private:
  records::QueryResult& out_;
};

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
      session_->pg().statements().renew(epoch);
      break;
    }
    case DbType::sqlite:
      // The file's pool lives for this command only: nothing to keep by it.
      break;
    default:
      session_->mysql().keep_statements(epoch);
      home_ = database;
      break;
  }
}

std::shared_ptr<const void> RowSession::pool() const {
  if (records::is_mysql_family(engine_)) return session_->mysql().pool();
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
    return session_->pg().execute_params(sql, values, kKept).affected();
  return session_->execute(sql, values);
}

catalog::TextRows RowSession::rows(std::string_view sql, const Values& values) {
  if (engine_ == DbType::postgres) return pg_kept_rows(session_->pg(), sql, values);
  return session_->rows(sql, values);
}

records::QueryResult RowSession::table_page(std::string_view whole_sql,
                                           const connections::MysqlTablePageSql& part,
                                           const Values& values) {
  records::QueryResult out;
  PageSink sink(out);
  session_->mysql().stream_table(whole_sql, part, sink, values);
  return out;
}

records::QueryResult RowSession::text_page(std::string_view sql) {
  records::QueryResult out;
  PageSink sink(out);
  // The sink names the columns with the first row, as page() does.
  const connections::MysqlReadEnd end = session_->mysql().read(
      sql, {},
      {[](std::span<const engines::mysql::Column>) {},
       [&](const engines::mysql::Row& row) { engines::mysql::spool_mysql_row(row, sink); }},
      connections::MysqlCutOff::report);
  out.truncated = end.truncated.has_value();
  return out;
}

records::QueryResult RowSession::page(std::string_view sql, const Values& values) {
  records::QueryResult out;
  if (records::is_mysql_family(engine_)) {
    PageSink sink(out);
    // A page the tunnel's endpoint cut short at its memory or time limit
    // says so instead of passing for the whole page.
    out.truncated = session_->mysql().stream(sql, sink, values, connections::MysqlCutOff::report)
                        .truncated.has_value();
    return out;
  }
  switch (engine_) {
    case DbType::postgres:
      return pg_page(session_->pg().execute_params(sql, values, kKept));
    default: {
      auto stmt = session_->sqlite().prepare(sql);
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
        for (int i = 0; i < n; ++i)
          if (auto size = catalog::grid_sqlite_size_shown(stmt, i))
            mark_bytes(out, out.rows.size() - 1, static_cast<size_t>(i), *size);
      }
      return out;
    }
  }
}

records::QueryResult RowSession::pg_page(const engines::postgres::Result& r) {
  records::QueryResult out;
  if (r.size() == 0) return out;
  auto& c = session_->pg();
  const auto& cols = r.columns();
  for (const auto& col : cols) {
    out.columns.push_back(col.name);
    auto name = engines::postgres::pg_builtin_type_name(col.type);
    if (!name) {
      auto& known = pg_type_names_[col.type];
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
    for (size_t j = 0; j < cols.size(); ++j) {
      const auto v = row.value(j);
      if (!v) continue;
      if (auto n = engines::postgres::pg_value_size_shown(cols[j].type, *v, kBytesText)) {
        mark_bytes(out, i, j, *n);
        cells[j] = engines::bytes_size_text(*n);
      } else {
        cells[j] = engines::postgres::pg_cell_text(row, j, kBytesText);
      }
    }
    out.rows.push_back(std::move(cells));
  }
  return out;
}

records::QueryResult RowSession::pg_counted_page(std::string_view count_sql,
                                                 std::string_view page_sql, const Values& values,
                                                 int64_t& total) {
  const engines::postgres::RunStatement run[] = {{count_sql, &values, kKept},
                                                 {page_sql, &values, kKept}};
  const auto results = session_->pg().execute_run(run);
  const engines::postgres::Result& count = *results.at(0);
  total = 0;
  if (count.size() > 0 && count.columns().size() > 0)
    if (const auto v = count.row(0).value(0)) total = core::parse_integer<int64_t>(*v).value_or(0);
  return pg_page(*results.at(1));
}

CountedRun RowSession::transaction(const std::vector<CountedStep>& steps) {
  commit_unanswered_ = false;
  if (records::is_mysql_family(engine_)) {
    try {
      return session_->mysql().counted_transaction(steps);
    } catch (const Error& e) {
      commit_unanswered_ = connections::mysql_connection_lost(e);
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
  if (records::is_mysql_family(engine_)) return session_->mysql().hold_setting(std::move(set_sql), std::move(put_back_sql));
  execute(set_sql, {});
  put_backs_.push_back(std::move(put_back_sql));
}

void RowSession::put_back_settings() {
  if (records::is_mysql_family(engine_)) return session_->mysql().put_back_settings();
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
