#include "grid/clear_tables.hpp"

#include <algorithm>
#include <map>
#include <set>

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

// Tables outside the list with rows that TRUNCATE ... CASCADE would empty
// along with the listed ones, in first-found order.
std::vector<std::string> cascade_victims(const Place& s, const std::vector<std::string>& tables) {
  const auto keys = catalog::get_foreign_keys(s.session, s.database);
  std::vector<std::string> out;
  for (const auto& t : referencing_tables_outside(keys, tables, true)) {
    auto r = rows_kept(s.session, fmt::format("SELECT 1 FROM {} LIMIT 1", table_name(s, t)), {});
    if (!r.rows.empty()) out.push_back(t);
  }
  return out;
}

// Refuses, before anything is cleared, when rows outside the list would be
// left referring to removed rows (checks off) or would be removed with them
// (PostgreSQL CASCADE).
void refuse_hidden_damage(const Place& s, const std::vector<std::string>& tables, bool cascade) {
  std::vector<std::string> lines;
  if (cascade) {
    lines = cascade_victims(s, tables);
    if (!lines.empty())
      throw Error::format(
          "Nothing was truncated: rows of {} refer to these tables and would be removed with "
          "them. Select those tables too.",
          join(lines, ", "));
    return;
  }
  const auto keys = catalog::get_foreign_keys(s.session, s.database);
  const DbType e = s.session.engine();
  // One probe per key: a row whose key columns are all set refers to a row
  // that is about to go.
  std::map<std::pair<std::string, std::string>, std::vector<const records::ForeignKeyInfo*>> by_key;
  for (const auto& k : keys)
    if (listed(tables, k.referenced_table) && !listed(tables, k.table_name))
      by_key[{k.table_name, k.constraint_name}].push_back(&k);
  for (const auto& [id, cols] : by_key) {
    std::string cond;
    for (const auto* k : cols) {
      if (!cond.empty()) cond += " AND ";
      cond += engines::quote_ident(e, k->column_name) + " IS NOT NULL";
    }
    auto r = rows_kept(
        s.session, fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1", table_name(s, id.first), cond),
        {});
    if (!r.rows.empty())
      lines.push_back(fmt::format("{} (refers to {})", id.first, cols.front()->referenced_table));
  }
  if (!lines.empty())
    throw Error::format(
        "Nothing was cleared: rows of {} would be left referring to removed rows. Select those "
        "tables too.",
        join(lines, ", "));
}

}  // namespace

std::vector<std::string> referencing_tables_outside(
    const std::vector<records::ForeignKeyInfo>& keys, const std::vector<std::string>& tables,
    bool transitive) {
  std::vector<std::string> reached = tables;
  std::vector<std::string> out;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& k : keys) {
      const bool target =
          transitive ? listed(reached, k.referenced_table) : listed(tables, k.referenced_table);
      if (target && !listed(reached, k.table_name)) {
        reached.push_back(k.table_name);
        out.push_back(k.table_name);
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
      refuse_hidden_damage(s, tables, true);
      std::vector<std::string> names;
      for (const auto& t : tables) names.push_back(table_name(s, t));
      execute_kept(s.session,
                   fmt::format("TRUNCATE TABLE {} RESTART IDENTITY CASCADE", join(names, ", ")),
                   {});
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
    refuse_hidden_damage(s, tables, false);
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
  const std::string q = table_name(s, table);
  if (op == "truncate" && e == DbType::postgres) {
    // CASCADE would silently empty every table that refers to this one.
    const auto victims = cascade_victims(s, {table});
    if (!victims.empty())
      throw Error::format(
          "Nothing was truncated: rows of {} refer to \"{}\" and would be removed with it. "
          "Select those tables together with it and truncate them all.",
          join(victims, ", "), table);
  }
  std::string sql;
  if (op == "drop") {
    sql = "DROP TABLE " + q + (e == DbType::postgres ? " CASCADE" : "");
  } else if (op == "truncate" && e != DbType::sqlite) {
    sql = "TRUNCATE TABLE " + q + (e == DbType::postgres ? " RESTART IDENTITY CASCADE" : "");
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
