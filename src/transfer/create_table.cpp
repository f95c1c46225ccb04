#include "transfer/create_table.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "connections/server_version.hpp"
#include "core/text.hpp"
#include "engines/create_table_sql.hpp"
#include "engines/quote.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/destination_defaults.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;

// What the column lines share with the statement around them.
struct LineContext {
  DbType source;
  DbType destination;
  CreateTableFlags flags;
  // MySQL family: the one column that keeps its counter.
  std::optional<std::string> mysql_counter;
  const std::vector<CheckConstraint>* checks = nullptr;
  size_t key_columns = 0;
};

std::string drop_statement(std::string_view table, DbType destination) {
  if (destination == DbType::mssql) {
    const std::string quoted = engines::quote_ident(DbType::mssql, table);
    // The bracketed name inside N'...': single quotes doubled for the literal.
    return fmt::format("IF OBJECT_ID(N'{}', N'U') IS NOT NULL DROP TABLE {};\n",
                       core::doubled(quoted, '\''), quoted);
  }
  return fmt::format("DROP TABLE IF EXISTS {};\n", engines::quote_ident(destination, table));
}

// Engine, character set and collation names are words; anything else
// (read from a server or typed into the collation map) never reaches the
// statement text.
bool is_option_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

std::string option_or(const std::optional<std::string>& v, const char* fallback) {
  return v && is_option_word(*v) ? *v : fallback;
}

// "CURRENT_TIMESTAMP", "current_timestamp(6)": a function name and its
// precision, never anything that could end the clause.
bool is_on_update_expression(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(is_option_word(std::string_view(&c, 1)) || c == '(' || c == ')')) return false;
  return true;
}

size_t key_column_count(const std::vector<records::ColumnInfo>& columns) {
  return static_cast<size_t>(
      std::count_if(columns.begin(), columns.end(), [](const auto& c) { return c.primary_key; }));
}

// On SQLite only a lone key declared exactly INTEGER is the rowid, which
// numbers new rows by itself: a counter gets it, whatever its width (even
// a wide BIGINT UNSIGNED mapped to TEXT); an integer key that does not
// count is kept out of it, or a copy back would find a counter.
std::string sqlite_column_type(const records::ColumnInfo& c, size_t key_columns,
                               std::string mapped) {
  const bool rowid = c.primary_key && key_columns == 1;
  const bool integer = std::holds_alternative<type_class::Integer>(
      classify_sqlite_type(normalize_type_text(mapped)));
  if (c.auto_increment && (mapped == "TEXT" || (rowid && integer))) return "INTEGER";
  if (rowid && !c.auto_increment && mapped == "INTEGER") return "INT8";
  return mapped;
}

// Between SQLite files the key is copied as it reads.
bool sqlite_autoincrement(const records::ColumnInfo& c, size_t key_columns, DbType source,
                          const CreateTableFlags& flags) {
  return source != DbType::sqlite && c.auto_increment && c.primary_key && key_columns == 1 &&
         (flags.inline_auto_increment || flags.counters_after_rows);
}

// The copied column on the destination: its mapped type (a PostgreSQL
// domain the copy creates first keeps its name), and never NULL in a key
// column (SQLite reports its INTEGER PRIMARY KEY as nullable, and SQL
// Server refuses a key on a nullable column).
engines::ColumnDefinition column_definition(const records::ColumnInfo& c, const LineContext& ctx) {
  engines::ColumnDefinition d;
  d.name = c.name;
  d.type = transfer_map_type(ctx.source, ctx.destination, c.col_type);
  d.nullable = c.nullable && !c.primary_key;
  d.primary_key = c.primary_key;
  switch (ctx.destination) {
    case DbType::postgres:
      if (c.domain && ctx.source == DbType::postgres)
        d.type = engines::quote_ident(DbType::postgres, *c.domain);
      break;
    case DbType::sqlite:
      d.type = sqlite_column_type(c, ctx.key_columns, std::move(d.type));
      // AUTOINCREMENT keeps the counter's place past deleted rows, as the
      // other engines' counters do, and a copy can set it.
      d.counter = sqlite_autoincrement(c, ctx.key_columns, ctx.source, ctx.flags);
      break;
    case DbType::mssql:
      break;
    default: {
      // Within the family a column keeps its collation (a binary one keeps
      // its comparisons case-sensitive) and its ON UPDATE clause.
      const bool family = records::is_mysql_family(ctx.source);
      if (family && c.collation && is_option_word(*c.collation)) d.collation = *c.collation;
      if (family && c.on_update && is_on_update_expression(*c.on_update))
        d.on_update = *c.on_update;
      d.counter = c.auto_increment && ctx.flags.inline_auto_increment && ctx.mysql_counter &&
                  *ctx.mysql_counter == c.name;
      std::vector<std::string> checks;
      for (const auto& k : *ctx.checks)
        if (k.column && core::iequals_ascii(*k.column, c.name))
          checks.push_back("CHECK (" + k.expression + ")");
      d.tail = core::join(checks, " ");
      break;
    }
  }
  const std::string clause =
      transfer_default_clause(ctx.flags.inline_defaults, ctx.source, ctx.destination, c, d.type);
  constexpr std::string_view kDefault = " DEFAULT ";
  if (clause.starts_with(kDefault)) d.default_sql = clause.substr(kDefault.size());
  return d;
}

}  // namespace

std::string transfer_create_table_sql(std::string_view table,
                                      const std::vector<records::ColumnInfo>& columns,
                                      DbType destination, DbType source,
                                      const CreateTableFlags& flags, const TableOptions& options,
                                      const std::vector<CheckConstraint>& checks) {
  LineContext ctx{source, destination, flags, std::nullopt, &checks, key_column_count(columns)};
  const auto counter = mysql_kept_counter(columns);
  if (counter) ctx.mysql_counter = columns[*counter].name;

  engines::TableDefinition t;
  t.name = engines::quote_ident(destination, table);
  t.indented = true;
  for (const auto& c : columns) t.columns.push_back(column_definition(c, ctx));
  const bool family = records::is_mysql_family(destination);
  if (family && counter && (flags.inline_auto_increment || flags.counters_after_rows) &&
      mysql_counter_needs_key(columns))
    t.constraints.push_back("KEY (" + engines::quote_ident(DbType::mysql, *ctx.mysql_counter) +
                            ")");
  for (const auto& k : checks)
    if (!(family && k.column))
      t.constraints.push_back(fmt::format("CONSTRAINT {} CHECK ({})",
                                          engines::quote_ident(destination, k.name), k.expression));
  if (family) {
    t.engine = option_or(options.engine, "InnoDB");
    t.charset = option_or(options.charset, "utf8mb4");
    if (options.collation && is_option_word(*options.collation)) t.collation = *options.collation;
  }
  return (flags.drop_first ? drop_statement(table, destination) : std::string()) +
         engines::create_table_sql(destination, t);
}

bool sqlite_counts(const records::ColumnInfo& column,
                   const std::vector<records::ColumnInfo>& columns) {
  return column.auto_increment && column.primary_key && key_column_count(columns) == 1;
}

std::optional<size_t> mysql_kept_counter(const std::vector<records::ColumnInfo>& columns) {
  std::optional<size_t> first;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].auto_increment && !first) first = i;
  // The key's columns are written in column order: the first one leads it.
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].primary_key) return columns[i].auto_increment ? std::optional(i) : first;
  return first;
}

bool mysql_counter_needs_key(const std::vector<records::ColumnInfo>& columns) {
  const auto kept = mysql_kept_counter(columns);
  if (!kept) return false;
  // The key's columns are written in column order: only its first leads it.
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].primary_key) return i != *kept;
  return true;
}

std::vector<std::string> transfer_counter_notes(const std::vector<records::ColumnInfo>& columns,
                                                DbType destination, DbType source) {
  std::vector<std::string> out;
  if (source == destination) return out;
  if (records::is_mysql_family(destination)) {
    const auto kept = mysql_kept_counter(columns);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i].auto_increment) continue;
      if (kept && i == *kept && mysql_counter_needs_key(columns))
        out.push_back("counterIndexAdded: " + columns[i].name);
      else if (!kept || i != *kept)
        out.push_back("counterDropped: " + columns[i].name);
    }
  } else if (destination == DbType::sqlite) {
    // Only the one INTEGER PRIMARY KEY counts on SQLite.
    for (const auto& c : columns)
      if (c.auto_increment && !sqlite_counts(c, columns))
        out.push_back("counterDropped: " + c.name);
  } else if (destination == DbType::postgres) {
    // Every counter arrives as an identity: what travelled does not say
    // whether it once was a serial.
    const char* form = records::is_mysql_family(source) ? "AUTO_INCREMENT"
                       : source == DbType::sqlite       ? "INTEGER PRIMARY KEY"
                                                        : nullptr;
    for (const auto& c : columns) {
      if (!c.auto_increment) continue;
      if (!pg_integer_type(transfer_map_type(source, destination, c.col_type)))
        out.push_back("counterDropped: " + c.name);
      else if (form)
        out.push_back(fmt::format("counterChanged: {}: {} → identity", c.name, form));
    }
  }
  return out;
}

bool pg_integer_type(std::string_view type) {
  const std::string b = core::ascii_upper(core::trim_ascii(type.substr(0, type.find('('))));
  for (std::string_view t : {"SMALLINT", "INTEGER", "INT", "BIGINT", "INT2", "INT4", "INT8"})
    if (b == t) return true;
  return false;
}

namespace {

struct IntegerShape {
  int bytes;
  bool is_unsigned;
};

// The integer a source type becomes on a MySQL-family destination.
std::optional<IntegerShape> mysql_integer_shape(DbType source, DbType destination,
                                                std::string_view source_type) {
  const std::string mapped = transfer_map_type(source, destination, source_type);
  const TypeClass c = classify_mysql_type(normalize_type_text(mapped));
  const auto* i = std::get_if<type_class::Integer>(&c);
  if (i == nullptr) return std::nullopt;
  return IntegerShape{i->bytes, core::icontains_ascii(mapped, "unsigned")};
}

struct Arriving {
  std::string type;
  std::string referenced;  // "t.c" of the key that widened it
};

// The source type `column` of `table` arrives with, following the keys
// a few steps deep (a key to a column that is itself widened).
Arriving arriving_type(std::string_view table, const records::ColumnInfo& column,
                       const std::vector<ForeignKeyGroup>& keys,
                       const std::vector<std::string>& transferred, const SourceColumnReader& read,
                       DbType source, DbType destination, int depth) {
  Arriving out{column.col_type, {}};
  if (depth > 8) return out;
  for (const auto& k : keys) {
    if (!core::iequals_ascii(k.table, table) || !references_transferred(k, transferred) ||
        k.columns.size() != k.referenced_columns.size())
      continue;
    for (size_t j = 0; j < k.columns.size(); ++j) {
      if (!core::iequals_ascii(k.columns[j], column.name)) continue;
      const auto& referenced = read(k.referenced_table);
      const auto ref = std::find_if(referenced.begin(), referenced.end(), [&](const auto& c) {
        return core::iequals_ascii(c.name, k.referenced_columns[j]);
      });
      if (ref == referenced.end()) continue;
      const auto target = arriving_type(k.referenced_table, *ref, keys, transferred, read, source,
                                        destination, depth + 1);
      const auto mine = mysql_integer_shape(source, destination, out.type);
      const auto theirs = mysql_integer_shape(source, destination, target.type);
      if (mine && theirs && theirs->bytes > mine->bytes && mine->is_unsigned == theirs->is_unsigned)
        out = {target.type, k.referenced_table + "." + ref->name};
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> widen_foreign_key_columns(std::string_view table,
                                                   std::vector<records::ColumnInfo>& columns,
                                                   const std::vector<ForeignKeyGroup>& keys,
                                                   const std::vector<std::string>& transferred,
                                                   const SourceColumnReader& read, DbType source,
                                                   DbType destination) {
  std::vector<std::string> notes;
  if (!records::is_mysql_family(destination)) return notes;
  for (auto& c : columns) {
    const auto arriving = arriving_type(table, c, keys, transferred, read, source, destination, 0);
    if (arriving.referenced.empty()) continue;
    notes.push_back(fmt::format("typeWidened: {}: {} → {} (foreign key to {})", c.name,
                                transfer_map_type(source, destination, c.col_type),
                                transfer_map_type(source, destination, arriving.type),
                                arriving.referenced));
    c.col_type = arriving.type;
  }
  return notes;
}

std::vector<std::string> transfer_column_notes(
    const std::vector<records::ColumnInfo>& source_columns,
    const std::vector<records::ColumnInfo>& prepared, DbType destination, DbType source,
    bool defaults, bool counters) {
  std::vector<std::string> out;
  if (source == destination) return out;
  const bool family = records::is_mysql_family(source) && records::is_mysql_family(destination);
  const size_t keys = key_column_count(prepared);
  for (size_t i = 0; i < std::min(source_columns.size(), prepared.size()); ++i) {
    const auto& c = source_columns[i];
    const bool domain = c.domain && source == DbType::postgres;
    const std::string mapped = transfer_map_type(source, destination, prepared[i].col_type);
    const std::string to =
        destination == DbType::sqlite ? sqlite_column_type(prepared[i], keys, mapped) : mapped;
    // Between MySQL and MariaDB a type changes only where the server lacks it.
    // SQLite's rowid counter is 64 bits whatever the column had.
    // Out of the MySQL family the prepared type differs only where the
    // source's values made the copy choose another one (into it, a widened
    // key has a note of its own).
    const bool chosen =
        !records::is_mysql_family(destination) && prepared[i].col_type != c.col_type;
    const bool changed = family ? prepared[i].col_type != c.col_type
                                : domain || (to == "INTEGER" && mapped != to) || chosen ||
                                      type_changes(source, destination, c.col_type);
    if (!changed) continue;
    const std::string from = domain ? fmt::format("{} ({})", *c.domain, c.col_type) : c.col_type;
    out.push_back(fmt::format("typeChanged: {}: {} → {}", c.name, from, to));
  }
  if (defaults)
    for (auto& n : transfer_default_notes(prepared, destination, source))
      out.push_back(std::move(n));
  if (counters)
    for (auto& n : transfer_counter_notes(prepared, destination, source))
      out.push_back(std::move(n));
  return out;
}

std::vector<records::ColumnInfo> adapt_columns_for_target(
    const std::vector<records::ColumnInfo>& columns, DbType source, DbType destination,
    uint32_t destination_version, bool destination_is_mariadb) {
  std::vector<records::ColumnInfo> out = columns;
  if (!records::is_mysql_family(source) || !records::is_mysql_family(destination)) return out;
  for (auto& c : out)
    c.col_type = connections::server_version_type_text(c.col_type, destination_version,
                                                       destination_is_mariadb);
  return out;
}

}  // namespace quorsql::transfer
