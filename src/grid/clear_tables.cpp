#include "grid/clear_tables.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "catalog/foreign_keys.hpp"
#include "catalog/sources.hpp"
#include "connections/connect_options.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "grid/statements.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;

bool listed(const std::vector<std::string>& tables, const std::string& name) {
  return std::find(tables.begin(), tables.end(), name) != tables.end();
}

using core::join;

// A referring table as a message names it: with its database or schema
// when that is not the command's own.
std::string shown(const TableRef& t, const std::string& home) {
  return t.first == home ? t.second : t.first + "." + t.second;
}

// Refuses, before anything is cleared, when rows outside the list (in
// this database or any other) would be left referring to removed rows:
// the checks are off for the clear.
void refuse_orphans(const Place& s, const std::vector<std::string>& tables) {
  const DbType e = s.session.engine();
  std::vector<std::string> lines;
  for (const auto& k : catalog::key_links(s.session, s.database)) {
    if (k.referenced_schema != s.home || !listed(tables, k.referenced_table)) continue;
    if (k.schema == s.home && listed(tables, k.table)) continue;
    // A row whose key columns are all set refers to a row that is about to go.
    std::string cond;
    for (const auto& c : k.columns) {
      if (!cond.empty()) cond += " AND ";
      cond += engines::quote_ident(e, c) + " IS NOT NULL";
    }
    const std::string from = k.schema.empty() ? engines::quote_ident(e, k.table)
                                              : engines::quote_qualified(e, k.schema, k.table);
    auto r = rows_kept(s.session, fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1", from, cond), {});
    if (!r.rows.empty())
      lines.push_back(
          fmt::format("{} (refers to {})", shown({k.schema, k.table}, s.home), k.referenced_table));
  }
  if (!lines.empty())
    throw Error::format(
        "Nothing was cleared: rows of {} would be left referring to removed rows. Clear those "
        "tables first, or together with these.",
        join(lines, ", "));
}

// TRUNCATE without CASCADE: the server itself refuses, in the same
// statement, when a table of any schema that is not listed refers to a
// listed one, so nothing the user did not name is emptied (or has its
// counter restarted). Answers the tables outside the list to name when
// that was the refusal, or rethrows.
std::vector<std::string> pg_truncate(const Place& s, const std::vector<std::string>& tables) {
  std::vector<std::string> names;
  for (const auto& t : tables) names.push_back(table_name(s, t));
  try {
    execute_kept(s.session, fmt::format("TRUNCATE TABLE {} RESTART IDENTITY", join(names, ", ")),
                 {});
    return {};
  } catch (const Error& err) {
    if (!is_postgres_state(err, "0A000")) throw;
    std::vector<std::string> outside;
    for (const auto& t :
         referring_tables_outside(catalog::key_links(s.session, s.database), s.home, tables, true))
      outside.push_back(shown(t, s.home));
    if (outside.empty()) throw;
    return outside;
  }
}

}  // namespace

std::vector<TableRef> referring_tables_outside(const std::vector<catalog::KeyLink>& links,
                                               const std::string& home,
                                               const std::vector<std::string>& tables,
                                               bool transitive) {
  std::vector<TableRef> reached;
  for (const auto& t : tables) reached.emplace_back(home, t);
  const auto is_reached = [&](const TableRef& t) {
    return std::find(reached.begin(), reached.end(), t) != reached.end();
  };
  std::vector<TableRef> out;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& k : links) {
      const TableRef target{k.referenced_schema, k.referenced_table};
      const TableRef from{k.schema, k.table};
      const bool onto =
          transitive ? is_reached(target) : target.first == home && listed(tables, target.second);
      if (onto && !is_reached(from)) {
        reached.push_back(from);
        out.push_back(from);
        grew = transitive;
      }
    }
  }
  return out;
}

uint64_t clear_tables(const records::Connection& conn, const std::string& database,
                      const std::vector<std::string>& tables, const std::string& op) {
  if (op != "empty" && op != "truncate") throw Error::format("Unknown operation: {}", op);
  const bool truncate = op == "truncate";
  const DbType e = conn.db_type;
  if (e == DbType::mssql) throw Error(connections::kMssqlNotYet);

  const auto session = open_grid_session(conn, database);
  const Place s = place_of(*session, database);
  uint64_t cleared = 0;
  std::vector<std::string> errors;

  if (e == DbType::postgres) {
    if (truncate) {
      const auto outside = pg_truncate(s, tables);
      if (!outside.empty())
        throw Error::format(
            "Nothing was truncated: these tables are referred to from {}, and a table is "
            "truncated only together with every table that refers to it. Select those too, or "
            "empty these tables instead.",
            join(outside, ", "));
      return tables.size();
    }
    // Children before the parents they reference: a pass retries what the
    // foreign keys refused until a pass makes no progress.
    std::vector<std::string> pending = tables;
    for (;;) {
      std::vector<std::string> failed;
      errors.clear();
      for (const auto& t : pending) {
        try {
          execute_kept(s.session, "DELETE FROM " + table_name(s, t), {});
          ++cleared;
        } catch (const Error& err) {
          failed.push_back(t);
          errors.push_back(fmt::format("{}: {}", t, err.what()));
        }
      }
      if (failed.empty() || failed.size() == pending.size()) break;
      pending = std::move(failed);
    }
  } else {
    refuse_orphans(s, tables);
    const bool sqlite = e == DbType::sqlite;
    HeldSettings held(*session);
    if (sqlite) {
      try {
        held.hold("PRAGMA foreign_keys = OFF", "PRAGMA foreign_keys = ON");
      } catch (const Error&) {
        // The checks stay on: a table others refer to then fails with its own line in `errors`.
      }
    } else {
      held.hold("SET FOREIGN_KEY_CHECKS = 0", "SET FOREIGN_KEY_CHECKS = 1");
    }
    // A session whose checks cannot be switched back on, or that unwinds
    // before it tried, never returns to the pool; the SQLite file is closed
    // with its pool when the command ends.
    for (const auto& t : tables) {
      const std::string q = table_name(s, t);
      try {
        execute_kept(s.session, truncate && !sqlite ? "TRUNCATE TABLE " + q : "DELETE FROM " + q,
                     {});
        ++cleared;
      } catch (const Error& err) {
        errors.push_back(fmt::format("{}: {}", t, err.what()));
        continue;
      }
      if (sqlite && truncate) {
        // A database without AUTOINCREMENT tables has no sqlite_sequence.
        try {
          execute_kept(s.session, "DELETE FROM sqlite_sequence WHERE name = ?", {t});
        } catch (const Error&) {
          // No sequence table, so no counter to reset; the rows are already gone.
        }
      }
    }
    try {
      held.put_back();
    } catch (const Error&) {
      // The tables were cleared; the session is closed instead of pooled.
    }
  }
  if (!errors.empty()) throw Error(join(errors, "\n"));
  return cleared;
}

uint64_t table_operation(const records::Connection& conn, const std::string& database,
                         const std::string& table, const std::string& op) {
  const DbType e = conn.db_type;
  if (e == DbType::mssql) throw Error(connections::kMssqlNotYet);
  const bool known = op == "empty" || op == "truncate" || op == "drop";
  if (records::is_mysql_family(e) && !known) throw Error::format("Unknown operation: {}", op);

  const auto session = open_grid_session(conn, database);
  const Place s = place_of(*session, database);
  if (!known) throw Error::format("Unknown operation: {}", op);
  if (op == "truncate" && e == DbType::postgres) {
    const auto outside = pg_truncate(s, {table});
    if (!outside.empty())
      throw Error::format(
          "Nothing was truncated: \"{}\" is referred to from {}, and a table is truncated only "
          "together with every table that refers to it. Select those tables together with it "
          "and truncate them all, or empty it instead.",
          table, join(outside, ", "));
    return 0;
  }
  const std::string q = table_name(s, table);
  std::string sql;
  if (op == "drop") {
    sql = "DROP TABLE " + q + (e == DbType::postgres ? " CASCADE" : "");
  } else if (op == "truncate" && e != DbType::sqlite) {
    sql = "TRUNCATE TABLE " + q;
  } else {
    sql = "DELETE FROM " + q;
  }
  const uint64_t n = execute_kept(s.session, sql, {});
  if (e == DbType::sqlite && op != "drop") {
    try {
      execute_kept(s.session, "DELETE FROM sqlite_sequence WHERE name = ?", {table});
    } catch (const Error&) {
      // No sequence table (no AUTOINCREMENT anywhere), so no counter to reset.
    }
  }
  return e == DbType::postgres ? 0 : n;
}

}  // namespace quorsql::grid
