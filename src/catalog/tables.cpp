/*
 * Lists base tables and views, reads view definitions and picks free table names. The profile
 * forms send SQL Server to its own catalog functions, apart from list_table_names, which refuses
 * it; for other engines they open a session and continue in the session form. There the statement
 * is chosen by engine, and whatever is neither PostgreSQL nor SQLite is treated as the MySQL
 * family, so an SQL Server session must not get that far. The name helpers at the end work on a
 * given list and touch no database.
 */
#include "catalog/tables.hpp"
#include "engines/mssql/mssql_catalog.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "connections/connect_options.hpp"
#include "connections/session.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {
namespace {

// Named databases, not the session's current one: a pooled session may have
// been moved by the user's own USE.
std::string mysql_full_tables(const std::string& database, std::string_view type) {
  // FULL adds the Table_type column that the WHERE clause filters on; the name stays in the first
  // cell. With shop and VIEW the result is SHOW FULL TABLES FROM `shop` WHERE Table_type = 'VIEW'.
  // An empty database leaves FROM out and lists the session's current one. The type is not
  // escaped, so pass only fixed words.
  std::string sql = "SHOW FULL TABLES";
  if (!database.empty()) sql += " FROM " + engines::quote_ident(DbType::mysql, database);
  return sql + " WHERE Table_type = '" + std::string(type) + "'";
}
// current_schema() is the first existing schema on the search path; tables in other schemas are
// not listed.
constexpr std::string_view kPgTables =
    "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() AND "
    "table_type = 'BASE TABLE' ORDER BY table_name";
constexpr std::string_view kPgViews =
    "SELECT table_name FROM information_schema.views WHERE table_schema = current_schema() "
    "ORDER BY table_name";
constexpr std::string_view kSqliteTables =
    "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name";
constexpr std::string_view kSqliteViews =
    "SELECT name FROM sqlite_master WHERE type='view' ORDER BY name";

// MySQL rows: the first cell, NULL and empty names skipped.
std::vector<std::string> first_nonempty(const TextRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows.rows)
    if (auto c = cell_at(r, 0); c && !c->empty()) out.push_back(*c);
  return out;
}

// PostgreSQL and SQLite rows: the name column is never NULL for a real
// table; one that is fails the call rather than vanish from the list.
std::vector<std::string> every_first(const TextRows& rows) {
  std::vector<std::string> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    if (!cell_at(r, 0)) throw Error("error occurred while decoding column 0: unexpected null");
    out.push_back(*cell_at(r, 0));
  }
  return out;
}

// Takes a statement for each engine and runs one. The engine also decides what a NULL name does:
// first_nonempty skips the row, every_first throws.
std::vector<std::string> names(connections::Session& session, std::string_view mysql_sql,
                               std::string_view pg_sql, std::string_view sqlite_sql) {
  switch (session.engine()) {
    case DbType::postgres:
      return every_first(session.rows(pg_sql));
    case DbType::sqlite:
      return every_first(session.rows(sqlite_sql));
    default:
      return first_nonempty(session.rows(mysql_sql));
  }
}

}  // namespace

std::vector<std::string> list_tables(connections::Session& session, const std::string& database) {
  // Only the MySQL statement names the database; the PostgreSQL and SQLite lists come from
  // whatever the session is connected to.
  return names(session, mysql_full_tables(database, "BASE TABLE"), kPgTables, kSqliteTables);
}

std::vector<std::string> list_tables(const Connection& conn, const std::string& database) {
  if (conn.db_type == DbType::mssql) return engines::mssql::mssql_list_base_tables(conn, database);
  return list_tables(*open_session(conn, database), database);
}

std::vector<std::string> list_views(connections::Session& session, const std::string& database) {
  return names(session, mysql_full_tables(database, "VIEW"), kPgViews, kSqliteViews);
}

std::vector<std::string> list_views(const Connection& conn, const std::string& database) {
  if (conn.db_type == DbType::mssql) return engines::mssql::mssql_list_views(conn, database);
  return list_views(*open_session(conn, database), database);
}

std::vector<std::string> list_table_names(const Connection& conn, const std::string& database) {
  // Checked before the call because list_tables would answer for SQL Server instead of refusing.
  if (conn.db_type == DbType::mssql) throw Error(connections::kMssqlNotYet);
  return list_tables(conn, database);
}

std::string pg_view_definition_text(const std::string& view, const std::string& definition) {
  // information_schema gives only the view's query, so the header is added here to make a
  // statement that can be run. The name carries no schema and resolves through the search path.
  return fmt::format("CREATE OR REPLACE VIEW {} AS\n{}",
                     engines::quote_ident(DbType::postgres, view), definition);
}

std::string view_definition_any_engine(connections::Session& session, const std::string& database,
                                       const std::string& view) {
  switch (session.engine()) {
    case DbType::postgres: {
      const TextRows rows = session.rows(
          "SELECT view_definition FROM information_schema.views WHERE table_name = $1 AND "
          "table_schema = current_schema()",
          {view});
      // No row means the current schema has no such view and gives an empty text, while a row with
      // a NULL definition is an error. PostgreSQL answers NULL for a view the current role does
      // not own.
      if (rows.rows.empty()) return {};
      if (!cell_at(rows.rows[0], 0))
        throw Error("error occurred while decoding column \"view_definition\": unexpected null");
      return pg_view_definition_text(view, *cell_at(rows.rows[0], 0));
    }
    case DbType::sqlite: {
      const TextRows rows =
          session.rows("SELECT sql FROM sqlite_master WHERE type='view' AND name=?", {view});
      // SQLite stores the whole CREATE VIEW statement, so it needs no header.
      return rows.rows.empty() ? std::string() : text_at(rows.rows[0], 0);
    }
    default: {
      // Identifiers cannot be bound as parameters, so both names are quoted into the text. Without
      // a database the view is looked up in the session's current one.
      const TextRows rows = session.rows(
          "SHOW CREATE VIEW " +
          (database.empty() ? "" : engines::quote_ident(DbType::mysql, database) + ".") +
          engines::quote_ident(DbType::mysql, view));
      // Cell 0 of SHOW CREATE VIEW is the view's name; the statement is in cell 1.
      return rows.rows.empty() ? std::string() : text_at(rows.rows[0], 1);
    }
  }
}

std::string view_definition_any_engine(const Connection& conn, const std::string& database,
                                       const std::string& view) {
  if (conn.db_type == DbType::mssql)
    return engines::mssql::mssql_view_definition(conn, database, view);
  return view_definition_any_engine(*open_session(conn, database), database, view);
}

bool table_name_available(const std::vector<std::string>& taken, const std::string& table) {
  // The comparison is exact, so Users and users count as different names.
  return std::find(taken.begin(), taken.end(), table) == taken.end();
}

std::string find_paste_name(const std::vector<std::string>& taken, const std::string& base) {
  // The set keeps each try cheap, since the loop below may test as many candidates as there are
  // taken names.
  const std::unordered_set<std::string> set(taken.begin(), taken.end());
  if (!set.count(base)) return base;
  // Every taken candidate is one of the names, so this ends within
  // taken.size() + 1 tries.
  for (uint64_t n = 1;; ++n) {
    // With orders and orders_copy1 taken, base orders gives orders_copy2. A suffix already in the
    // base is not parsed: a taken orders_copy1 as base gives orders_copy1_copy1.
    std::string candidate = fmt::format("{}_copy{}", base, n);
    if (!set.count(candidate)) return candidate;
  }
}

}  // namespace quorsql::catalog
