/*
 * Counts many tables in as few statements as the engine allows. MySQL gets one statement with the
 * names in its IN list, and PostgreSQL one read of the whole schema that is filtered here
 * afterwards; both results pass through count_rows. SQLite keeps no such statistics table to read,
 * so it runs one COUNT per table and builds its map directly. Both overloads return early on an
 * empty list.
 */
#include "catalog/row_counts.hpp"

#include <algorithm>

#include "catalog/mssql_readers.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {

std::string mysql_row_count_sql(const std::string& database,
                                const std::vector<std::string>& tables) {
  // REQUIRES: `tables` is not empty, because IN () is a syntax error in MySQL;
  // get_table_row_counts returns before this for an empty list. COALESCE turns the NULL of a view
  // into 0.
  std::string sql =
      "SELECT TABLE_NAME, COALESCE(TABLE_ROWS, 0) as cnt FROM information_schema.TABLES "
      "WHERE TABLE_SCHEMA = ";
  engines::append_mysql_quote_literal(sql, database);
  sql += " AND TABLE_NAME IN (";
  for (size_t i = 0; i < tables.size(); ++i) {
    if (i) sql += ',';
    engines::append_mysql_quote_literal(sql, tables[i]);
  }
  sql += ')';
  return sql;
}

RowCounts count_rows(const TextRows& rows, const std::vector<std::string>* wanted) {
  RowCounts out;
  for (const auto& r : rows.rows) {
    std::string name = text_named(rows, r, "table_name");
    // Names are compared exactly, including case. The search is linear, so the cost is rows times
    // wanted names.
    if (wanted && std::find(wanted->begin(), wanted->end(), name) == wanted->end()) continue;
    const TextCell cnt = cell_named(rows, r, "cnt");
    // Assignment through operator[] means the last row wins if a name repeats. A NULL count and
    // one that does not parse both end as 0, so 0 is not proof of an empty table.
    out[std::move(name)] = cnt ? core::parse_integer<int64_t>(*cnt).value_or(0) : 0;
  }
  return out;
}

RowCounts get_table_row_counts(connections::Session& session, const std::string& database,
                               const std::vector<std::string>& tables) {
  if (tables.empty()) return {};
  switch (session.engine()) {
    case DbType::postgres:
      // The statistics of the current schema only, so a table of the same
      // name elsewhere never stands in for the one the user sees.
      return count_rows(session.rows("SELECT relname AS table_name, n_live_tup::bigint AS cnt FROM "
                                     "pg_stat_user_tables WHERE schemaname = current_schema()"),
                        &tables);
    case DbType::sqlite: {
      RowCounts out;
      for (const auto& t : tables) {
        // The name is quoted as an identifier with inner backticks doubled: a`b becomes `a``b`.
        // SQLite accepts this MySQL style of quoting.
        std::string quoted = "`";
        for (char c : t) {
          if (c == '`') quoted += '`';
          quoted += c;
        }
        quoted += '`';
        // A table that cannot be counted is left out; the others still are.
        try {
          const TextRows rows = session.rows("SELECT COUNT(*) AS cnt FROM " + quoted);
          const TextCell cnt = rows.rows.empty() ? TextCell() : cell_at(rows.rows[0], 0);
          // The entry is made only after the statement has succeeded, so a failed table is absent
          // rather than 0.
          out[t] = cnt ? core::parse_integer<int64_t>(*cnt).value_or(0) : 0;
        } catch (const Error&) {
          // Only this table's count is missing from the answer; nothing is changed.
        }
      }
      return out;
    }
    default:
      // The IN list has already restricted the rows, so no filter is passed. An exact comparison
      // could also lose a table whose name the server reports in a different case from the
      // request.
      return count_rows(session.rows(mysql_row_count_sql(database, tables), {}), nullptr);
  }
}

RowCounts get_table_row_counts(const Connection& conn, const std::string& database,
                               const std::vector<std::string>& tables) {
  if (tables.empty()) return {};
  if (conn.db_type == DbType::mssql) return mssql_table_row_counts(conn, database, tables);
  return get_table_row_counts(*open_session(conn, database), database, tables);
}

}  // namespace quorsql::catalog
