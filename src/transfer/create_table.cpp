#include "transfer/create_table.hpp"

#include <fmt/core.h>

#include "connections/server_version.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/destination_defaults.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;

std::string mapped_type(const records::ColumnInfo& c, const ColumnLineContext& ctx) {
  return transfer_map_type(ctx.source, ctx.destination, c.col_type);
}

std::string default_clause(const records::ColumnInfo& c, const ColumnLineContext& ctx,
                           std::string_view type) {
  return transfer_default_clause(ctx.flags.inline_defaults, ctx.source, ctx.destination, c, type);
}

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

// A key column never holds NULL; SQLite reports its INTEGER PRIMARY KEY as
// nullable, and SQL Server refuses a key on a nullable column.
bool nullable(const records::ColumnInfo& c) { return c.nullable && !c.primary_key; }

}  // namespace

// "CURRENT_TIMESTAMP", "current_timestamp(6)": a function name and its
// precision, never anything that could end the clause.
static bool is_on_update_expression(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(is_option_word(std::string_view(&c, 1)) || c == '(' || c == ')')) return false;
  return true;
}

std::string col_defs_transfer_mysql(const records::ColumnInfo& c, ColumnLineContext& ctx) {
  const std::string type = mapped_type(c, ctx);
  if (c.primary_key) ctx.primary_key.push_back(engines::quote_ident(DbType::mysql, c.name));
  // Within the family a column keeps its collation (a binary one keeps its
  // comparisons case-sensitive) and its ON UPDATE clause.
  const bool family = records::is_mysql_family(ctx.source);
  std::string collate;
  if (family && c.collation && is_option_word(*c.collation)) collate = " COLLATE " + *c.collation;
  std::string on_update;
  if (family && c.on_update && is_on_update_expression(*c.on_update))
    on_update = " ON UPDATE " + *c.on_update;
  return fmt::format("  {} {}{} {}{}{}{}", engines::quote_ident(DbType::mysql, c.name), type,
                     collate, nullable(c) ? "NULL" : "NOT NULL", default_clause(c, ctx, type),
                     on_update,
                     c.auto_increment && ctx.flags.inline_auto_increment ? " AUTO_INCREMENT" : "");
}

std::string col_defs_transfer_pg(const records::ColumnInfo& c, ColumnLineContext& ctx) {
  std::string type = mapped_type(c, ctx);
  // The copy creates the source's domains on the destination first.
  if (c.domain && ctx.source == DbType::postgres)
    type = engines::quote_ident(DbType::postgres, *c.domain);
  if (c.primary_key) ctx.primary_key.push_back(engines::quote_ident(DbType::postgres, c.name));
  return fmt::format("  {} {}{}{}", engines::quote_ident(DbType::postgres, c.name), type,
                     nullable(c) ? "" : " NOT NULL", default_clause(c, ctx, type));
}

std::string col_defs_transfer_sqlite(const records::ColumnInfo& c, ColumnLineContext& ctx) {
  std::string type = mapped_type(c, ctx);
  // A counter keeps SQLite's INTEGER key even where a wide type (BIGINT
  // UNSIGNED) would go to TEXT.
  if (c.auto_increment && type == "TEXT") type = "INTEGER";
  const bool inline_key = c.primary_key && ctx.sqlite_inline_key;
  if (c.primary_key && !ctx.sqlite_inline_key)
    ctx.primary_key.push_back(engines::quote_ident(DbType::sqlite, c.name));
  return fmt::format("  {} {}{}{}{}", engines::quote_ident(DbType::sqlite, c.name), type,
                     inline_key ? " PRIMARY KEY" : "", nullable(c) ? "" : " NOT NULL",
                     default_clause(c, ctx, type));
}

std::string col_defs_transfer_mssql(const records::ColumnInfo& c, ColumnLineContext& ctx) {
  const std::string type = mapped_type(c, ctx);
  if (c.primary_key) ctx.primary_key.push_back(engines::quote_ident(DbType::mssql, c.name));
  return fmt::format("  {} {} {}{}", engines::quote_ident(DbType::mssql, c.name), type,
                     nullable(c) ? "NULL" : "NOT NULL", default_clause(c, ctx, type));
}

std::string transfer_create_table_sql(std::string_view table,
                                      const std::vector<records::ColumnInfo>& columns,
                                      DbType destination, DbType source,
                                      const CreateTableFlags& flags, const TableOptions& options) {
  std::string out;
  if (flags.drop_first) out += drop_statement(table, destination);
  out += fmt::format("CREATE TABLE {} (\n", engines::quote_ident(destination, table));

  ColumnLineContext ctx{source, destination, flags, {}, false};
  size_t key_columns = 0;
  for (const auto& c : columns)
    if (c.primary_key) ++key_columns;
  ctx.sqlite_inline_key = key_columns == 1;

  std::vector<std::string> lines;
  lines.reserve(columns.size());
  for (const auto& c : columns) {
    switch (destination) {
      case DbType::postgres:
        lines.push_back(col_defs_transfer_pg(c, ctx));
        break;
      case DbType::sqlite:
        lines.push_back(col_defs_transfer_sqlite(c, ctx));
        break;
      case DbType::mssql:
        lines.push_back(col_defs_transfer_mssql(c, ctx));
        break;
      default:
        lines.push_back(col_defs_transfer_mysql(c, ctx));
        break;
    }
  }
  out += core::join(lines, ",\n");
  if (!ctx.primary_key.empty())
    out += fmt::format(",\n  PRIMARY KEY ({})", core::join(ctx.primary_key, ", "));
  out += "\n)";
  if (records::is_mysql_family(destination)) {
    out += fmt::format(" ENGINE={} DEFAULT CHARSET={}", option_or(options.engine, "InnoDB"),
                       option_or(options.charset, "utf8mb4"));
    if (options.collation && is_option_word(*options.collation))
      out += " COLLATE=" + *options.collation;
  }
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
