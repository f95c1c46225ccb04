// The script restore: runs an SQL script file (or text) into one database
// of a profile, statement by statement, on a session of its own: the MySQL
// family through the session's script run (a one-connection pool, or the
// HTTP tunnel in batches) with its session settings and optional
// transaction; PostgreSQL and SQLite on one connection; SQL Server as GO
// batches. Every statement's outcome (each GO batch's on SQL Server) is
// sent as the event "restore-stmt-result", by one rule for every engine.
//
// A script is its bytes: they reach the server as they stand (a dump's raw
// binary values, text in the character set its SET NAMES or
// client_encoding declares), gzip'd files are inflated on the way, and the
// client lines that read another file ("source FILE", psql's "\\i FILE")
// are followed there, each with an event of its own.
//
// The script is read as a stream twice: once to check and count it before
// anything connects, once to run it, so memory stays flat however large
// the file is. SQLite's run reads and splits the script on a thread of its
// own a little ahead of the statement that runs, and a large plain SQLite
// file is counted in parts at once.
//
// run_restore blocks its thread (a worker of the command pool) until the
// run ends. Runs may go on at the same time; each has its own cancel, which
// the window that started it sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "records/connection.hpp"
#include "records/long_results.hpp"
#include "restore/stmt_event.hpp"

namespace quorsql::restore {

struct RestoreRequest {
  records::Connection conn;
  std::string database;
  std::optional<std::string> sql;
  std::optional<std::string> file_path;  // wins over `sql`
  bool drop_if_exists = false;
  // One transaction for the whole run (MySQL family, PostgreSQL and SQLite;
  // over the HTTP tunnel the run then goes in one request or is not run; a
  // PostgreSQL script with transaction statements of its own is refused).
  // Unset: SQLite runs in one unless the script has transaction statements
  // of its own; the MySQL family and PostgreSQL run without.
  std::optional<bool> autocommit;
  // Going on after failures; a run whose connection is lost ends all the
  // same, as nothing more can run (except over the HTTP tunnel, where
  // every request is a session of its own).
  bool continue_on_error = false;
  bool disable_fk_checks = true;
  bool set_max_packet = false;
  bool strip_definer = true;
  // The id of the window that asked for the run (0: none): its cancel
  // stops the run.
  std::uint64_t window = 0;
};

using records::RestoreResult;

// How long one statement may run before it is stopped and reported as
// timed out.
inline constexpr std::chrono::seconds kStatementTimeLimit{300};

// Runs the restore; throws Error with the failure's text, "cancelled" when
// a cancel was seen.
RestoreResult run_restore(const RestoreRequest& request,
                          std::chrono::milliseconds time_limit = kStatementTimeLimit);

// Cancels every run that the window `window` started (0: the runs started
// with no window); a run started later is not cancelled by it.
void cancel_restore_database(std::uint64_t window = 0);

}  // namespace quorsql::restore
