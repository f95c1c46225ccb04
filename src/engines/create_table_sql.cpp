/*
 * Builds the statement in two passes over the columns. The first settles whether the key stands on
 * its column's own line; the second writes the column lines and gathers the key and unique names,
 * which follow as items of their own ahead of the constraints. Column names are quoted here, while
 * types, expressions, constraints and the table name go in exactly as given.
 */
#include "engines/create_table_sql.hpp"

#include "core/text.hpp"
#include "engines/column_types.hpp"
#include "engines/quote.hpp"

namespace quorsql::engines {
namespace {

using records::DbType;

// An unset nullable writes nothing, which differs from true: with says_null, true writes NULL
// outright.
std::string nullability(const ColumnDefinition& c, bool says_null) {
  if (!c.nullable) return {};
  if (!*c.nullable) return " NOT NULL";
  return says_null ? " NULL" : "";
}

std::string default_clause(const ColumnDefinition& c) {
  return c.default_sql.empty() ? std::string() : " DEFAULT " + c.default_sql;
}

// A 64-bit integer type in any of PostgreSQL's spellings, whose counter
// must not stop at 2,147,483,647.
bool eight_byte_integer(std::string_view type) {
  if (core::ascii_upper(type).find("BIGINT") != std::string::npos) return true;
  const std::string word = declared_type_word(type);
  return word == "int8" || word == "bigserial" || word == "serial8";
}

std::string column_line(DbType engine, const ColumnDefinition& c, bool inline_key,
                        bool counter_after_type) {
  std::string line = quote_ident(engine, c.name) + " ";
  switch (engine) {
    case DbType::postgres:
      // SERIAL replaces the type and brings its own default, so a counter column must come with
      // default_sql empty. A type of "int8" gives BIGSERIAL, "integer" gives SERIAL.
      if (c.counter)
        line += eight_byte_integer(c.type) ? "BIGSERIAL" : "SERIAL";
      else
        line += c.type;
      line += nullability(c, false) + default_clause(c);
      break;
    case DbType::sqlite:
      line += c.type;
      // A counter shows on SQLite only through the inline key; on any other column the flag writes
      // nothing.
      if (inline_key) line += c.counter ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
      if (c.unique && !c.primary_key) line += " UNIQUE";
      line += nullability(c, false) + default_clause(c);
      break;
    case DbType::mssql:
      line +=
          c.type + (c.counter ? " IDENTITY(1,1)" : "") + nullability(c, true) + default_clause(c);
      break;
    default:
      line += c.type;
      if (c.counter && counter_after_type) line += " AUTO_INCREMENT";
      if (!c.collation.empty()) line += " COLLATE " + c.collation;
      line += nullability(c, true) + default_clause(c);
      if (!c.on_update.empty()) line += " ON UPDATE " + c.on_update;
      if (c.counter && !counter_after_type) line += " AUTO_INCREMENT";
      break;
  }
  if (!c.tail.empty()) line += " " + c.tail;
  return line;
}

}  // namespace

std::string create_table_sql(DbType engine, const TableDefinition& table) {
  size_t key_columns = 0;
  bool counter_key = false;
  for (const auto& c : table.columns) {
    key_columns += c.primary_key ? 1 : 0;
    counter_key = counter_key || (c.primary_key && c.counter);
  }
  // SQLite's AUTOINCREMENT needs the key on its column's own line.
  const bool inline_key =
      engine == DbType::sqlite && key_columns == 1 && (!table.key_line_apart || counter_key);

  std::vector<std::string> items, key, unique;
  for (const auto& c : table.columns) {
    items.push_back(column_line(engine, c, inline_key && c.primary_key, table.counter_after_type));
    // An inline key column fails both branches, so it is not named a second time.
    if (c.primary_key && !inline_key)
      key.push_back(quote_ident(engine, c.name));
    else if (c.unique && !c.primary_key && engine != DbType::sqlite)
      unique.push_back(quote_ident(engine, c.name));
  }
  if (!key.empty()) items.push_back("PRIMARY KEY (" + core::join(key, ", ") + ")");
  const bool family = records::is_mysql_family(engine);
  // One item per column keeps each unique by itself; a joined list would only make the combination
  // unique.
  for (const auto& u : unique) items.push_back((family ? "UNIQUE KEY (" : "UNIQUE (") + u + ")");
  for (const auto& k : table.constraints) items.push_back(k);

  std::string sql =
      std::string("CREATE TABLE ") + (table.if_not_exists ? "IF NOT EXISTS " : "") + table.name;
  sql += table.indented ? " (\n  " + core::join(items, ",\n  ") + "\n)"
                        : " (" + core::join(items, ", ") + ")";
  // Presence decides, not content: an option set to an empty string would still write its keyword.
  if (family) {
    if (table.engine) sql += " ENGINE=" + *table.engine;
    if (table.charset) sql += " DEFAULT CHARSET=" + *table.charset;
    if (table.collation) sql += " COLLATE=" + *table.collation;
  }
  return sql;
}

}  // namespace quorsql::engines
