// The grid's statements on one command's connections::Session (a
// MySQL-family pool lease or HTTP tunnel, a PostgreSQL lease, an SQLite
// file opened for the command): statements with bound text values and the
// place a command's statements name tables in (the pages: page_read.hpp).
// The session owns every transaction statement; whether a transaction is
// open is the engine's answer, not ours.
//
// A session belongs to one command on one thread. Failures throw Error with
// the pool's, the driver's or the tunnel's text. SQL Server has its own
// path (mssql_rows.hpp) and is refused when the session opens.
//
// The MySQL family's road (pool or HTTP tunnel) is the session's business:
// every call here means the same on both. Statements that must see each
// other's effects go as one counted transaction, and a session setting is
// held through HeldSettings, since over the tunnel nothing of a server
// session outlives a request.
//
// Pooled sessions keep their statements prepared (the same texts come page
// after page); a page's own statement stays one-off, as its columns are
// the table's and the MySQL driver would keep their old names.
//
// A pooled connection may have run the user's SQL before, so statements
// built here name their tables through table_name(): qualified with the
// command's database (MySQL family) or the pool's schema (PostgreSQL),
// never left to the connection's current default.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/text_rows.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "engines/row_sink.hpp"
#include "engines/statement_use.hpp"
#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::grid {

using Values = std::vector<std::optional<std::string>>;
// The grid sends the same texts page after page (the count, the page, the
// key checks), so pooled sessions keep their statements prepared.
inline constexpr engines::StatementUse kKept = engines::StatementUse::kept;
// A statement of a counted transaction and the count it must reach; the
// session's own form, for every engine.
using CountedStep = connections::MysqlCountedStatement;
using CountedRun = connections::MysqlCountedRun;

// The command's session for the grid: kept statements prepared before the
// catalog last changed are prepared again. Throws the pool's, the driver's
// or the tunnel's text; SQL Server is refused.
std::unique_ptr<connections::Session> open_grid_session(const records::Connection& conn,
                                                        const std::string& database);

// Where a grid command's statements go: its session, the database the
// command was given, and the database (MySQL family) or schema
// (PostgreSQL) that table_name() puts in front (empty for SQLite).
struct Place {
  connections::Session& session;
  std::string database;
  std::string home;
};

// The place of `session`, opened by open_grid_session(conn, database).
Place place_of(connections::Session& session, const std::string& database);

// `table` quoted and qualified with the place's home. Throws Error when
// there is no database or schema to name (nothing has run then).
std::string table_name(const Place& place, std::string_view table);

// Runs one statement; answers the affected-row count the driver reports.
uint64_t execute_kept(connections::Session& s, std::string_view sql, const Values& values);
// Rows of one statement, every cell as text.
catalog::TextRows rows_kept(connections::Session& s, std::string_view sql, const Values& values);
// The first cell of `r` as a count (a COUNT(*)'s answer): 0 for none.
int64_t first_count(const catalog::TextRows& r);

// The steps as one transaction, committed when each reached its expected
// count; at the first that missed nothing is kept and the answer says
// which. The MySQL family sends them as the MySQL session's
// counted_transaction (one request over the tunnel); PostgreSQL and
// SQLite run them inside Session::transaction. A failed step throws its
// failure with nothing kept (connections::TransactionEnded when the
// server ended the transaction itself); `commit_unanswered` is then set
// when whether it was committed cannot be learned, as the connection was
// lost at its COMMIT (over the HTTP tunnel anywhere in it: the whole
// transaction is one request).
CountedRun counted_transaction(connections::Session& s, const std::vector<CountedStep>& steps,
                               bool& commit_unanswered);

// Session settings that hold for the statements run next, until
// put_back() runs their put-back statements (MysqlSession::hold_setting on
// the MySQL family). A connection left with a setting held, or whose
// put-back failed, is closed when the session ends instead of going back
// to the pool. Lives no longer than its session.
class HeldSettings {
 public:
  explicit HeldSettings(connections::Session& s) : s_(s) {}
  ~HeldSettings();
  HeldSettings(const HeldSettings&) = delete;
  HeldSettings& operator=(const HeldSettings&) = delete;

  void hold(std::string set_sql, std::string put_back_sql);
  // A failure throws, and the connection is then discarded.
  void put_back();

 private:
  connections::Session& s_;
  std::vector<std::string> put_backs_;  // PostgreSQL and SQLite
};

}  // namespace quorsql::grid
