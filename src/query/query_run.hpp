// Running SQL text for the SQL editor: execute_query and the engine-facing
// stream into the result cache, cancel_query, and the execute helpers other
// features use to send one statement. Every function may be called from
// any worker thread at once; each run keeps one pooled connection for its
// whole length and records its server session in the running-query
// registry when it was given a run id. On the MySQL family the run's
// connection is a MysqlSession; one without a server session to reach (the
// HTTP tunnel's) records that, so a cancel stops the run's waiting and
// lets its statement run to its end on the host.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "core/window_session.hpp"
#include "query/running_queries.hpp"
#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::query {

inline constexpr std::string_view kDefinerNotice =
    "DEFINER clause removed - this account lacks SUPER / SET USER, so the object was created as "
    "the current user.";
// Appended to the type name of a free query's FLOAT column on a road that
// reads it as the server's six-digit text (a FLOAT without a fixed scale).
inline constexpr std::string_view kFloatDigitsCut =
    " (6 significant digits: the HTTP tunnel reads no more of a FLOAT)";

// A connection of a run with its session recorded. Destroying it
// first clears the recorded session (waiting for kills already on their
// way), then gives the connection back to its pool.
template <typename Lease>
struct RunConnection {
  Lease lease;
  RunSessionGuard session;
};

using MysqlRunConnection = RunConnection<connections::MysqlSession>;
using PgRunConnection = RunConnection<connections::PgPool::Lease>;

// Takes a connection from the profile's pool (on the MySQL family a
// session, which may be the HTTP tunnel) and, when a run id is given and
// there is a server session to reach, records its id
// (MysqlSession::server_session_id / "SELECT pg_backend_pid()") under it.
// Throws Error with the pool's or driver's text, or "Query cancelled by
// user" when a cancel came first; the connection then goes back to its pool
// unused.
MysqlRunConnection acquire_mysql_run_connection(const records::Connection& conn,
                                                const std::string& database,
                                                const std::optional<std::string>& run_id);
PgRunConnection acquire_pg_run_connection(const records::Connection& conn,
                                          const std::string& database,
                                          const std::optional<std::string>& run_id);

// Runs a text sure to answer rows, spools every row into a new result cache
// (made before the statement runs) and answers the first 200 rows with
// `query_id` (no cache and no `query_id` when there are no rows); a
// statement the engine says has no result set answers its affected count. A MySQL-family result the
// session cut short (MysqlCutOff::report) answers `truncated` and writes its notice to standard
// error. Throws Error with the failing step's text; the cache file is then removed.
//
// With a `window` the cache is that window's (register_cached_result): when
// the window session ends first, the run is cancelled (through its run id,
// when it has one) and stops at its next batch of rows with
// Error(kWindowGone), leaving no file behind.
//
// With a `stop`, the run stops likewise at its next batch once the stop is
// set, with Error(kQueryStopped).
records::QueryResult stream_query_to_cache(
    const records::Connection& conn, const std::string& database, const std::string& sql,
    const std::optional<std::string>& run_id,
    const std::shared_ptr<core::WindowSession>& window = nullptr,
    const std::shared_ptr<RunStop>& stop = nullptr);

// The body of execute_query. `max_rows` is accepted and has no effect.
// Whether the answer is rows or an affected count is the engine's word
// (the column count, the result status, the prepared statement's columns),
// never the text's first word; the rows go to a cache opened at the first
// row, so a statement without rows makes no file.
// A run with a run id reads on a thread of its own and answers as soon as
// cancel_query stops it, while its reader ends on its own (see
// cancel_query). On
// SQL Server a statement that is not row-returning (an EXEC, say) answers
// the first result set that has rows, or nothing, never an affected count.
records::QueryResult execute_query(const records::Connection& conn, const std::string& database,
                                   const std::string& sql, std::optional<uint32_t> max_rows,
                                   const std::optional<std::string>& run_id,
                                   const std::shared_ptr<core::WindowSession>& window = nullptr);

// The body of cancel_query: true when the run was stopped, the cancel
// remembered or there was nothing to do. It answers at once, whatever the
// server does: the run stops waiting for its server and answers
// kQueryStopped (kQueryCancelled before anything was sent). Beside it, a
// MySQL-family or PostgreSQL statement is killed over a connection of its
// own on a worker (never waiting for the pool; a failure is a diagnostic
// line); a SQLite run is interrupted and a SQL Server run gets the
// attention signal. Throws Error only when the server's cancel could not
// be started.
bool cancel_query(const std::string& run_id);

// Waits up to `limit` until every reader of a cancellable run has ended,
// those of stopped runs too; false when one still runs. For tests, whose
// process must not end under a reader.
bool wait_for_stopped_readers(std::chrono::milliseconds limit);

// One statement without rows on a MySQL-family session (tunnel or pool).
// Throws Error with the driver's or tunnel's text.
void mysql_exec(const records::Connection& conn, const std::string& database,
                const std::string& sql);
// One statement without rows on any engine. Throws Error like mysql_exec.
void execute_any_engine(const records::Connection& conn, const std::string& database,
                        const std::string& sql);

}  // namespace quorsql::query
