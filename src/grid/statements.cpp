/*
 * Opens a command's session, names its tables and runs its statements with the differences between
 * engines handled here. A command calls open_grid_session first, takes a Place from place_of,
 * builds its SQL with table_name, and runs it through rows_kept, execute_kept or
 * counted_transaction. PostgreSQL statements go down to the engine's own connection to ask for
 * kept ones, while MySQL-family transactions and held settings are left to MysqlSession. A Place
 * refers to its session, so the session must outlive it.
 */
#include "grid/statements.hpp"

#include "catalog/sources.hpp"
#include "connections/connection_lost.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "query/catalog_epoch.hpp"

namespace quorsql::grid {

using engines::StatementUse;
using records::DbType;

namespace {

catalog::TextRows pg_kept_rows(engines::postgres::Connection& c, std::string_view sql,
                               const Values& values) {
  const engines::postgres::Result res = c.execute_params(sql, values, kKept);
  catalog::TextRows out;
  for (const auto& col : res.columns()) out.columns.push_back(col.name);
  out.rows.reserve(res.size());
  for (size_t r = 0; r < res.size(); ++r) {
    const engines::postgres::Row row = res.row(r);
    // A cell without a value is left as constructed; any other is copied into a string of its own,
    // as `res` ends with this function.
    catalog::TextRow cells(row.size());
    for (size_t i = 0; i < row.size(); ++i)
      if (auto v = row.value(i)) cells[i] = std::string(*v);
    out.rows.push_back(std::move(cells));
  }
  return out;
}

bool returns_rows(const CountedStep& step) {
  return step.count == CountedStep::Count::returned_rows;
}

}  // namespace

std::unique_ptr<connections::Session> open_grid_session(const records::Connection& conn,
                                                        const std::string& database) {
  if (conn.db_type == DbType::mssql) catalog::refuse_mssql();
  // Kept statements prepared before the catalog last changed may describe
  // tables as they were; they are prepared again.
  const uint64_t epoch = query::catalog_epoch();
  // The count was taken before the open, so a catalog change while the session is being opened is
  // not covered by it, and the next session brings a later count.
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
  // Tested before the empty home, since SQLite's Place carries none and its names go out quoted
  // but unqualified. For the other engines an empty home stops the command before a bare name
  // could fall to the connection's default.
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

// No rows and text that is no integer both give 0, so this cannot tell an unknown count from none.
int64_t first_count(const catalog::TextRows& r) {
  if (r.rows.empty()) return 0;
  return core::parse_integer<int64_t>(catalog::text_at(r.rows[0], 0)).value_or(0);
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
        // A step without an expected count passes with any. If the third step misses, counts holds
        // three numbers and stopped_at is 2, the index of that step.
        if (step.expected && out.counts.back() != *step.expected) {
          out.stopped_at = out.counts.size() - 1;
          throw CountMissed{};
        }
      }
      // Last in the body, so an Error caught with this set came after the steps, from the commit.
      // A connection lost during a step leaves it false, and the outcome is then not reported as
      // unknown.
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
  // Run before its put-back is recorded: a set that fails throws and leaves nothing to undo. For
  // the MySQL family put_backs_ stays empty, so the destructor leaves those settings to
  // MysqlSession.
  execute_kept(s_, set_sql, {});
  put_backs_.push_back(std::move(put_back_sql));
}

void HeldSettings::put_back() {
  if (records::is_mysql_family(s_.engine()))
    return s_.mysql_statement([](connections::MysqlSession& m) { m.put_back_settings(); });
  // Newest first, so a setting held twice ends at its first value: put-backs recorded as A then B
  // run as B, then A. Each leaves the list only once it has run.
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
