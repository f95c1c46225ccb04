// One connection of one grid command: a MySQL-family session (the pool's
// connection or the HTTP tunnel, connections/mysql_session.hpp), the
// PostgreSQL pool's connection, or an SQLite file opened for the command, with statements run
// on it with bound text values, and an explicit transaction that is rolled
// back when the command ends without committing it.
//
// A RowSession belongs to one command on one thread. Failures throw Error
// with the pool's, the driver's or the tunnel's text. SQL Server has its own
// path (mssql_rows.hpp) and is refused when the session opens.
//
// Over the HTTP tunnel each statement is a request of its own, with the
// values written in as literals; nothing of a session outlives it, so a
// tunnel session has no transaction: callers that need one statement to
// see another's effect send them as one batch (tunnel_guard.hpp).
//
// Pooled sessions keep their statements prepared (the same texts come page
// after page); on the MySQL family a page's own statement stays one-off, as
// its columns are the table's and the driver would keep their old names.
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
#include "connections/mysql_session.hpp"
#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::grid {

using Values = std::vector<std::optional<std::string>>;

class RowSession {
 public:
  RowSession(const records::Connection& conn, const std::string& database);
  ~RowSession();
  RowSession(const RowSession&) = delete;
  RowSession& operator=(const RowSession&) = delete;

  records::DbType engine() const { return engine_; }
  // The pool the session's connection came from (a token for facts kept
  // per pool); null over the HTTP tunnel.
  std::shared_ptr<const void> pool() const;
  // The session when its statements go through the HTTP tunnel, else null.
  connections::MysqlSession* tunnel() const;
  // The database (MySQL family) or schema (PostgreSQL) that table_name()
  // puts in front; empty for SQLite.
  const std::string& home() const { return home_; }
  // `table` quoted and qualified with home(). Throws Error when there is no
  // database or schema to name (nothing has run then).
  std::string table_name(std::string_view table) const;
  // Runs one statement; answers the affected-row count the driver reports.
  uint64_t execute(std::string_view sql, const Values& values);
  // Rows of one statement, every cell as text.
  catalog::TextRows rows(std::string_view sql, const Values& values);
  // The page of the grid: names, type names and display texts of the cells.
  records::QueryResult page(std::string_view sql, const Values& values);

  // For a connection left in a state the pool must not hand out again (a
  // session setting that could not be put back): it is closed when the
  // session ends instead of going back to the pool.
  void discard();

  // REQUIRES: no transaction open, and tunnel() is null. The destructor
  // rolls back one that was not committed.
  void begin();
  void commit();

 private:
  struct Impl;
  records::DbType engine_;
  std::string home_;
  std::unique_ptr<Impl> impl_;
  bool in_transaction_ = false;
};

}  // namespace quorsql::grid
