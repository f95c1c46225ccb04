/*
 * Lists a server's sessions and ends single ones, choosing the way by the connection's db_type.
 * SQLite is refused, PostgreSQL and SQL Server get a fixed catalog query, and the remaining types
 * fall to default, which goes through a MysqlSession. Whatever the server, the rows end up as
 * ProcessInfo, so a caller handles one shape. On PostgreSQL the id in it is the backend pid, which
 * kill_process takes back.
 */
#include "admin/sessions.hpp"

#include <limits>

#include <fmt/core.h>

#include "catalog/mssql_readers.hpp"
#include "catalog/sources.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"

namespace quorsql::admin {
namespace {

constexpr const char* kNoSessions = "SQLite nema process list";

// pg_process_rows looks the columns up by these names and aliases, so the two change together. The
// bigint cast rounds the seconds to a whole number, 12.7 to 13, because the duration is parsed as
// an integer.
constexpr const char* kPgSessions =
    "SELECT pid, usename, client_addr::text as client_addr_text, datname, state, wait_event_type, "
    "query, extract(epoch from (now() - query_start))::bigint as duration_secs FROM "
    "pg_stat_activity WHERE pid IS NOT NULL ORDER BY pid";

// LEFT JOIN and OUTER APPLY keep sessions with no running request, whose wait type and text are
// then NULL; inner joins would hide idle sessions.
constexpr const char* kMssqlSessions =
    "SELECT s.session_id, s.login_name, s.host_name, DB_NAME(s.database_id) AS db_name, s.status, "
    "r.wait_type, CAST(t.text AS NVARCHAR(MAX)) AS sql_text, DATEDIFF(SECOND, "
    "s.last_request_start_time, GETDATE()) AS duration_secs FROM sys.dm_exec_sessions s LEFT JOIN "
    "sys.dm_exec_requests r ON s.session_id = r.session_id OUTER APPLY "
    "sys.dm_exec_sql_text(r.sql_handle) t WHERE s.is_user_process = 1 ORDER BY s.session_id";

}  // namespace

std::vector<ProcessInfo> pg_process_rows(const catalog::TextRows& rows) {
  std::vector<ProcessInfo> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    ProcessInfo p;
    // A missing, unreadable or non-positive pid leaves id at its default.
    if (auto pid = catalog::cell_named(rows, r, "pid"))
      if (auto v = core::parse_integer<int32_t>(*pid); v && *v > 0)
        p.id = static_cast<uint64_t>(*v);
    p.user = catalog::text_named(rows, r, "usename");
    // client_addr is NULL for a Unix-socket client, which has no address to show.
    p.host = catalog::cell_named(rows, r, "client_addr_text").value_or("local");
    p.db = catalog::cell_named(rows, r, "datname");
    // The names cross here: the server's state fills command, and its wait event type fills state.
    p.command = catalog::text_named(rows, r, "state");
    // A negative value must not reach the cast to unsigned, where -1 would become a huge time.
    if (auto d = catalog::cell_named(rows, r, "duration_secs"))
      if (auto v = core::parse_integer<int64_t>(*d); v && *v > 0)
        p.time = static_cast<uint64_t>(*v);
    p.state = catalog::cell_named(rows, r, "wait_event_type");
    p.info = catalog::cell_named(rows, r, "query");
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ProcessInfo> get_process_list(const records::Connection& conn) {
  switch (conn.db_type) {
    case records::DbType::sqlite:
      throw Error(kNoSessions);
    case records::DbType::postgres:
      return pg_process_rows(catalog::pg_rows(conn, "postgres", kPgSessions));
    case records::DbType::mssql: {
      auto client = engines::mssql::mssql_connect(conn, "master");
      return catalog::mssql_process_rows(
          catalog::mssql_text_rows(engines::mssql::mssql_query_rows(client, kMssqlSessions)));
    }
    default: {
      connections::MysqlSession session(conn, "");
      return catalog::mysql_process_rows(session.road_rows("SHOW FULL PROCESSLIST").rows.rows);
    }
  }
}

void kill_process(const records::Connection& conn, uint64_t process_id) {
  // The id is written as a formatted number, never as text from outside.
  const std::string kill = fmt::format("KILL {}", process_id);
  switch (conn.db_type) {
    case records::DbType::sqlite:
      throw Error(kNoSessions);
    // 2147483647 passes and 2147483648 is refused before connecting; cut to 32 bits, 4294967297
    // would become pid 1.
    case records::DbType::postgres: {
      // Backend pids are 32-bit; a larger id names no session and must not
      // wrap round onto one.
      if (process_id > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw Error(fmt::format("{} is not a PostgreSQL backend process id.", process_id));
      catalog::pg_rows(conn, "postgres", "SELECT pg_terminate_backend($1)",
                       {fmt::format("{}", process_id)});
      return;
    }
    case records::DbType::mssql: {
      auto client = engines::mssql::mssql_connect(conn, "master");
      // KILL takes no bound parameter in SQL Server, so the number stands in the statement itself.
      engines::mssql::mssql_execute(client, kill);
      return;
    }
    default:
      connections::MysqlSession(conn, "").road_execute(kill);
  }
}

}  // namespace quorsql::admin
