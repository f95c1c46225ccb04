/*
 * Reads what renaming a database would involve, choosing the way by engine. The MySQL family gets
 * an inventory of objects and grant holders through a RenameExecutor, PostgreSQL and SQL Server
 * get a native plan with a count of other sessions, and SQLite gets the plan as constructed.
 * Failures are graded: tables, triggers and routines have to be readable, while events, grant
 * tables and the session-count queries degrade to an empty list, a flag or an absent value. A list
 * cut short by the tunnel is the exception and stops the inventory.
 */
#include "admin/rename_plan.hpp"

#include <algorithm>

#include "catalog/mssql_readers.hpp"
#include "catalog/sources.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/quote.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::admin {
namespace {

constexpr const char* kTablesSql =
    "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? ORDER BY "
    "TABLE_NAME";
constexpr const char* kTriggersSql =
    "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA "
    "= ? ORDER BY EVENT_OBJECT_TABLE, ACTION_ORDER";
constexpr const char* kRoutinesSql =
    "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ? "
    "ORDER BY ROUTINE_TYPE, ROUTINE_NAME";
constexpr const char* kEventsSql =
    "SELECT EVENT_NAME, EVENT_SCHEMA FROM information_schema.EVENTS WHERE EVENT_SCHEMA = ? ORDER "
    "BY "
    "EVENT_NAME";
constexpr const char* kPgSessionsSql =
    "SELECT count(*)::bigint FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()";
// DB_ID gives NULL for a name the server does not know; the comparison then matches no session and
// the count is 0, not an error.
constexpr const char* kMssqlSessionsSql =
    "SELECT CAST(COUNT(*) AS BIGINT) FROM sys.dm_exec_sessions WHERE database_id = DB_ID(@P1) AND "
    "session_id <> @@SPID";

std::optional<int64_t> count_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return core::parse_integer<int64_t>(*text);
}

std::optional<int64_t> pg_active_sessions(const records::Connection& conn,
                                          const std::string& database) {
  // pg_stat_activity covers the whole cluster, so the count can be read from another database, and
  // the connection used for it adds no session to the one being counted. For "shop" that is
  // postgres; for "postgres" itself it is template1.
  const std::string maintenance = database == "postgres" ? "template1" : "postgres";
  try {
    auto rows = catalog::pg_rows(conn, maintenance, kPgSessionsSql, {database});
    if (rows.rows.empty()) return std::nullopt;
    return count_of(catalog::cell_at(rows.rows[0], 0));
  } catch (const Error&) {
    // A count the dialog cannot show is no reason to refuse the plan.
    return std::nullopt;
  }
}

std::optional<int64_t> mssql_active_sessions(const records::Connection& conn,
                                             const std::string& database) {
  // The connection is opened outside the try: failing to connect reaches the caller as an Error,
  // while a failing query only leaves the count absent.
  auto client = engines::mssql::mssql_connect(conn, "master");
  try {
    auto sets = engines::mssql::mssql_query_params(client, kMssqlSessionsSql, {database});
    if (sets.empty() || sets[0].rows.empty()) return std::nullopt;
    auto rows = catalog::mssql_text_rows(sets[0].rows);
    return count_of(catalog::cell_at(rows[0], 0));
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

// User app on host % gives 'app'@'%'. An empty host is dropped only for MariaDB, where it marks a
// role; on MySQL it stays as an empty literal after the @.
std::string grant_account_literal(records::DbType engine, std::string_view user,
                                  std::string_view host) {
  if (host.empty() && engine == records::DbType::mariadb) return engines::mysql_quote_literal(user);
  return engines::mysql_quote_literal(user) + "@" + engines::mysql_quote_literal(host);
}

RenameDatabasePlan build_rename_plan(RenameExecutor& server, records::DbType engine,
                                     const std::string& database) {
  RenameDatabasePlan plan;
  plan.supported = true;
  // Whatever is not exactly "VIEW" counts as a table. Views are kept apart because the rename
  // recreates them from their definitions instead of moving them.
  for (auto& [name, type] : server.query_pairs(kTablesSql, database)) {
    if (type == "VIEW")
      plan.views.push_back(std::move(name));
    else
      plan.tables.push_back(std::move(name));
  }
  // Triggers come by table and then by ACTION_ORDER, so those sharing a table, event and timing
  // are listed in firing order. The table name only fills the second column of the pair and is not
  // kept.
  for (auto& [name, table] : server.query_pairs(kTriggersSql, database))
    plan.triggers.push_back(std::move(name));
  // Procedures and functions have separate name spaces, so the type is part of the entry:
  // "PROCEDURE refill" and "FUNCTION refill" can both occur.
  for (auto& [type, name] : server.query_pairs(kRoutinesSql, database))
    plan.routines.push_back(type + " " + name);
  try {
    for (auto& [name, schema] : server.query_pairs(kEventsSql, database))
      plan.events.push_back(std::move(name));
  } catch (const Error& e) {
    // A list the tunnel cut short would lose the events past the cut when
    // the old database is dropped: the rename stops here.
    if (tunnels::http::is_tunnel_cut(e)) throw;
    // Servers without events, or an account that may not read them.
    plan.events.clear();
  }
  // The Db column of a grant may hold the plain name or the escaped pattern, so both are asked
  // for: app_db and app\_db. For a name without wildcards the two parameters are equal, which does
  // no harm.
  const std::string pattern = escape_like_wildcards(database);
  for (const char* table : {"db", "tables_priv", "columns_priv", "procs_priv"}) {
    TextRowList rows;
    try {
      rows = server.query_rows(
          std::string("SELECT DISTINCT User, Host FROM mysql.") + table + " WHERE Db = ? OR Db = ?",
          {database, pattern});
    } catch (const Error& e) {
      // A cut list would silently miss accounts, so it ends the plan. Other errors only set the
      // flag, and the remaining grant tables are still read.
      if (tunnels::http::is_tunnel_cut(e)) throw;
      plan.grants_unreadable = true;
      continue;
    }
    for (const auto& row : rows) {
      std::string account =
          grant_account_literal(engine, row.empty() ? "" : row[0], row.size() > 1 ? row[1] : "");
      // One account often appears in several of the four tables, and is listed once.
      if (std::find(plan.grant_accounts.begin(), plan.grant_accounts.end(), account) ==
          plan.grant_accounts.end())
        plan.grant_accounts.push_back(std::move(account));
    }
  }
  // Sorting makes the order independent of which grant table named an account first.
  std::sort(plan.grant_accounts.begin(), plan.grant_accounts.end());
  return plan;
}

RenameDatabasePlan rename_database_plan(const records::Connection& conn,
                                        const std::string& database) {
  RenameDatabasePlan plan;
  switch (conn.db_type) {
    case records::DbType::mysql:
    case records::DbType::mariadb: {
      RenameExecutor server = RenameExecutor::open_server(conn);
      return build_rename_plan(server, conn.db_type, database);
    }
    case records::DbType::postgres:
      // The tool's own pools on the database stay open: other tabs may be
      // using them, and a plan only looks. They are counted with the rest.
      plan.supported = true;
      plan.native = true;
      plan.active_sessions = pg_active_sessions(conn, database);
      return plan;
    case records::DbType::mssql:
      plan.supported = true;
      plan.native = true;
      plan.active_sessions = mssql_active_sessions(conn, database);
      return plan;
    case records::DbType::sqlite:
      return plan;
  }
  return plan;
}

}  // namespace quorsql::admin
