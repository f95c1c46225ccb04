/*
 * Reads foreign keys from each engine's catalog and gives them in two shapes: get_foreign_keys one
 * record per key column, key_links one record per key with its columns gathered. Query results
 * pass through row mappers that take plain rows and need no connection. The columns of a composite
 * key stay together through the row order of the queries, and `ordinal` tells their place from 1
 * up. For SQLite the tables are listed first and each is then asked for its keys in turn.
 */
#include "catalog/foreign_keys.hpp"

#include <map>

#include <fmt/core.h>

#include "catalog/indexes.hpp"
#include "catalog/mssql_readers.hpp"
#include "catalog/sources.hpp"
#include "catalog/text_rules.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::catalog {
namespace {

// REFERENCED_TABLE_NAME IS NOT NULL drops primary and unique keys, which this view lists as well.
constexpr std::string_view kMysqlKeys =
    "SELECT TABLE_NAME, COLUMN_NAME, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME, "
    "CONSTRAINT_NAME, ORDINAL_POSITION, TABLE_SCHEMA, REFERENCED_TABLE_SCHEMA FROM "
    "information_schema.KEY_COLUMN_USAGE WHERE "
    "REFERENCED_TABLE_NAME IS NOT NULL AND TABLE_SCHEMA = ? ORDER BY TABLE_NAME, "
    "CONSTRAINT_NAME, ORDINAL_POSITION";

// The delete and update rules live in another view, so they are read apart and joined to the keys
// in mysql_foreign_key_rows.
constexpr std::string_view kMysqlRules =
    "SELECT TABLE_NAME, CONSTRAINT_NAME, DELETE_RULE, UPDATE_RULE FROM "
    "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = ?";

// unnest walks conkey and confkey side by side, so a key (a, b) onto (x, y) gives the rows a-x
// with ord 1 and b-y with ord 2, not every pairing. referenced_schema is NULL when the target is
// in the current schema.
constexpr std::string_view kPgKeys =
    "SELECT cl.relname AS table_name, a.attname AS column_name, rcl.relname AS "
    "referenced_table, ra.attname AS referenced_column, c.conname AS constraint_name, "
    "k.ord::int AS ordinal, c.confdeltype, c.confupdtype, CASE WHEN rn.nspname <> current_schema() "
    "THEN rn.nspname END AS referenced_schema FROM pg_constraint c JOIN pg_class cl  "
    "ON cl.oid = c.conrelid JOIN pg_class rcl ON rcl.oid = c.confrelid JOIN pg_namespace rn ON "
    "rn.oid = rcl.relnamespace JOIN pg_namespace n ON "
    "n.oid = cl.relnamespace JOIN LATERAL unnest(c.conkey, c.confkey) WITH ORDINALITY AS k(att, "
    "ratt, ord) ON TRUE JOIN pg_attribute a  ON a.attrelid  = c.conrelid  AND a.attnum  = k.att "
    "JOIN pg_attribute ra ON ra.attrelid = c.confrelid AND ra.attnum = k.ratt WHERE c.contype = "
    "'f' AND n.nspname = current_schema() ORDER BY cl.relname, c.conname, k.ord";

// Keys onto the database from every database, one row per column.
constexpr std::string_view kMysqlLinks =
    "SELECT TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, REFERENCED_TABLE_SCHEMA, "
    "REFERENCED_TABLE_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE "
    "REFERENCED_TABLE_SCHEMA = ? AND REFERENCED_TABLE_NAME IS NOT NULL ORDER BY TABLE_SCHEMA, "
    "TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION";

// Every key of the database in every schema; a partition's copy of its
// parent's key is the parent's.
constexpr std::string_view kPgLinks =
    "SELECT n.nspname::text, cl.relname::text, c.conname::text, a.attname::text, "
    "rn.nspname::text, rcl.relname::text FROM pg_catalog.pg_constraint c JOIN "
    "pg_catalog.pg_class cl ON cl.oid = c.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = "
    "cl.relnamespace JOIN pg_catalog.pg_class rcl ON rcl.oid = c.confrelid JOIN "
    "pg_catalog.pg_namespace rn ON rn.oid = rcl.relnamespace CROSS JOIN LATERAL "
    "unnest(c.conkey) WITH ORDINALITY AS k(att, ord) JOIN pg_catalog.pg_attribute a ON "
    "a.attrelid = c.conrelid AND a.attnum = k.att WHERE c.contype = 'f' AND c.conparentid = 0 "
    "ORDER BY n.nspname COLLATE \"C\", cl.relname COLLATE \"C\", c.conname COLLATE \"C\", k.ord";

// The underscore is escaped so that user tables such as sqliteusers are
// still read; only SQLite's own sqlite_ tables are left out.
constexpr std::string_view kSqliteTables =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE "
    "'\\'";

std::optional<std::string> rule(const TextCell& c) {
  if (!c || c->empty()) return std::nullopt;
  return c;
}

// A cell that is absent or no integer gives 1, the place of the column in a key of one column.
uint32_t ordinal_from(const TextCell& c) {
  auto v = c ? core::parse_integer<int64_t>(core::trim_ascii(*c)) : std::nullopt;
  return v ? static_cast<uint32_t>(static_cast<uint64_t>(*v)) : 1;
}

std::string sqlite_literal(std::string_view s) { return "'" + core::doubled(s, '\'') + "'"; }

}  // namespace

std::vector<ForeignKeyInfo> mysql_foreign_key_rows(const TextRows& keys, const TextRows& rules) {
  using Rules = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // Keyed by table and constraint together, so two tables with a constraint of the same name keep
  // their own rules.
  std::map<std::pair<std::string, std::string>, Rules> by_key;
  for (const auto& r : rules.rows)
    by_key[{text_named(rules, r, "TABLE_NAME"), text_named(rules, r, "CONSTRAINT_NAME")}] = {
        rule(cell_named(rules, r, "DELETE_RULE")), rule(cell_named(rules, r, "UPDATE_RULE"))};

  std::vector<ForeignKeyInfo> out;
  out.reserve(keys.rows.size());
  for (const auto& r : keys.rows) {
    ForeignKeyInfo fk;
    fk.table_name = text_named(keys, r, "TABLE_NAME");
    fk.column_name = text_named(keys, r, "COLUMN_NAME");
    fk.referenced_table = text_named(keys, r, "REFERENCED_TABLE_NAME");
    fk.referenced_column = text_named(keys, r, "REFERENCED_COLUMN_NAME");
    fk.constraint_name = text_named(keys, r, "CONSTRAINT_NAME");
    fk.ordinal = ordinal_from(cell_named(keys, r, "ORDINAL_POSITION"));
    const std::string own = text_named(keys, r, "TABLE_SCHEMA");
    const std::string referenced = text_named(keys, r, "REFERENCED_TABLE_SCHEMA");
    // Set only when the target is in another database; equal or unknown names leave it none.
    if (!own.empty() && !referenced.empty() && own != referenced) fk.referenced_schema = referenced;
    // A key with no matching rule row is kept with both words unset, which is how an empty `rules`
    // still lists every key.
    if (auto it = by_key.find({fk.table_name, fk.constraint_name}); it != by_key.end()) {
      fk.on_delete = it->second.first;
      fk.on_update = it->second.second;
    }
    out.push_back(std::move(fk));
  }
  return out;
}

// Cells are read by position, so the SELECT list of kPgKeys and these indexes must change
// together.
std::vector<ForeignKeyInfo> pg_foreign_key_rows(const TextRows& rows) {
  std::vector<ForeignKeyInfo> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    ForeignKeyInfo fk;
    fk.table_name = text_at(r, 0);
    fk.column_name = text_at(r, 1);
    fk.referenced_table = text_at(r, 2);
    fk.referenced_column = text_at(r, 3);
    fk.constraint_name = text_at(r, 4);
    auto ord = cell_at(r, 5) ? core::parse_integer<int64_t>(*cell_at(r, 5)) : std::nullopt;
    // Anything outside 2 to INT32_MAX, unreadable text included, falls back to 1, which is also
    // the right value for "1".
    fk.ordinal = ord && *ord > 1 && *ord <= INT32_MAX ? static_cast<uint32_t>(*ord) : 1;
    if (cell_at(r, 6)) fk.on_delete = pg_fk_action_word(*cell_at(r, 6));
    if (cell_at(r, 7)) fk.on_update = pg_fk_action_word(*cell_at(r, 7));
    if (cell_at(r, 8)) fk.referenced_schema = *cell_at(r, 8);
    out.push_back(std::move(fk));
  }
  return out;
}

std::vector<ForeignKeyInfo> sqlite_foreign_key_rows(const std::string& table,
                                                    const TextRows& rows) {
  std::vector<ForeignKeyInfo> out;
  out.reserve(rows.rows.size());
  auto integer = [&](const TextRow& r, std::string_view name) -> int64_t {
    auto c = cell_named(rows, r, name);
    return c ? core::parse_integer<int64_t>(*c).value_or(0) : 0;
  };
  // NO ACTION is SQLite's default and is reported for keys that state no rule, so it is taken as
  // none.
  auto rule_word = [&](const TextRow& r, std::string_view name) -> std::optional<std::string> {
    auto c = cell_named(rows, r, name);
    if (!c || *c == "NO ACTION") return std::nullopt;
    return c;
  };
  for (const auto& r : rows.rows) {
    ForeignKeyInfo fk;
    fk.table_name = table;
    fk.column_name = text_named(rows, r, "from");
    fk.referenced_table = text_named(rows, r, "table");
    fk.referenced_column = text_named(rows, r, "to");
    fk.constraint_name = fmt::format("fk_{}_{}", table, integer(r, "id"));
    // seq counts from 0, ordinal from 1.
    fk.ordinal = static_cast<uint32_t>(integer(r, "seq") + 1);
    fk.on_delete = rule_word(r, "on_delete");
    fk.on_update = rule_word(r, "on_update");
    out.push_back(std::move(fk));
  }
  return out;
}

std::vector<ForeignKeyInfo> get_foreign_keys(connections::Session& session,
                                             const std::string& database) {
  switch (session.engine()) {
    case DbType::postgres:
      return pg_foreign_key_rows(session.rows(kPgKeys));
    case DbType::sqlite: {
      std::vector<ForeignKeyInfo> out;
      for (const auto& table : collect_name_column(session.rows(kSqliteTables))) {
        auto rows = sqlite_foreign_key_rows(
            table, session.rows("PRAGMA foreign_key_list(" + sqlite_literal(table) + ")"));
        out.insert(out.end(), std::make_move_iterator(rows.begin()),
                   std::make_move_iterator(rows.end()));
      }
      return out;
    }
    default: {
      const TextRows keys = session.rows(kMysqlKeys, {database});
      TextRows rules;
      // The rules only decorate the keys: without them every key is still
      // listed, with no rule words.
      try {
        rules = session.rows(kMysqlRules, {database});
      } catch (const Error& e) {
        if (tunnels::http::is_tunnel_cut(e)) throw;  // part of the rules is no answer
        rules = {};
      }
      return mysql_foreign_key_rows(keys, rules);
    }
  }
}

std::vector<KeyLink> key_links(connections::Session& session, const std::string& database) {
  std::vector<KeyLink> out;
  // Starts a new link only when schema, table or constraint differs from the last one, so the rows
  // of one key must be adjacent. Rows (s, t, k1, a), (s, t, k1, b), (s, t, k2, c) give k1 with {a,
  // b} and k2 with {c}; with the k2 row in the middle, k1 would come out twice.
  const auto add = [&](KeyLink link, std::string column) {
    if (out.empty() || out.back().schema != link.schema || out.back().table != link.table ||
        out.back().constraint_name != link.constraint_name)
      out.push_back(std::move(link));
    out.back().columns.push_back(std::move(column));
  };
  if (session.engine() == DbType::sqlite) {
    // The records of one key are adjacent and in key order.
    for (auto& k : get_foreign_keys(session, database))
      add({"", k.table_name, k.constraint_name, {}, "", k.referenced_table}, k.column_name);
    return out;
  }
  // kPgLinks takes no parameter: pg_catalog covers the database the session is on, so `database`
  // is bound for the MySQL family alone.
  const TextRows rows = session.engine() == DbType::postgres
                            ? session.rows(kPgLinks)
                            : session.rows(kMysqlLinks, {database});
  // Cell 3 is the column name and goes in apart from the link, whose column list starts empty and
  // is filled by `add`.
  for (const auto& r : rows.rows)
    add({text_at(r, 0), text_at(r, 1), text_at(r, 2), {}, text_at(r, 4), text_at(r, 5)},
        text_at(r, 3));
  return out;
}

std::vector<ForeignKeyInfo> get_foreign_keys(const Connection& conn, const std::string& database) {
  // Sent off before a session is opened; the session overload has no SQL Server branch and would
  // run the MySQL queries.
  if (conn.db_type == DbType::mssql) return mssql_foreign_keys(conn, database);
  return get_foreign_keys(*open_session(conn, database), database);
}

}  // namespace quorsql::catalog
