/*
 * Reads the columns of one table and turns each engine's catalog rows into the same ColumnInfo
 * record. table_columns and list_columns both end in columns_of, which picks the engine: its
 * session overload runs the queries kept here, while its Connection overload sends SQL Server to a
 * reader of its own and opens a session for the rest. MySQL and SQLite rows are mapped by cell
 * name, PostgreSQL rows by position, so the order of that SELECT list is part of the code.
 */
#include "catalog/columns.hpp"
#include "engines/mssql/mssql_catalog.hpp"

#include <unordered_set>

#include "catalog/sources.hpp"
#include "catalog/text_rules.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::catalog {
namespace {

// One reader for both roads to a MySQL-family server: the pool and the
// tunnel read the same columns, collation and ON UPDATE included.
constexpr std::string_view kMysqlColumns =
    "SELECT COLUMN_NAME, CAST(COLUMN_TYPE AS CHAR) AS COLUMN_TYPE, IS_NULLABLE, "
    "CAST(COLUMN_KEY AS CHAR) AS COLUMN_KEY, CAST(COLUMN_DEFAULT AS CHAR) AS COLUMN_DEFAULT, "
    "EXTRA, COLLATION_NAME, COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
    "? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";

// Only the current schema: a table of the same name in another schema
// must never lend its columns or keys.
constexpr std::string_view kPgColumns =
    "SELECT column_name, data_type, is_nullable, column_default,\n"
    "                character_maximum_length, numeric_precision, numeric_scale, udt_name, "
    "domain_name\n"
    "         FROM information_schema.columns\n"
    "         WHERE table_name = $1 AND table_schema = current_schema()\n"
    "         ORDER BY ordinal_position";

// From pg_catalog, not information_schema: the latter hides the keys of
// tables the role can read but does not own.
constexpr std::string_view kPgPrimaryKey =
    "SELECT a.attname FROM pg_index ix JOIN pg_class t ON t.oid = ix.indrelid\n"
    "         JOIN pg_namespace n ON n.oid = t.relnamespace\n"
    "         JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY (ix.indkey)\n"
    "         WHERE ix.indisprimary AND t.relname = $1 AND n.nspname = current_schema()";

// Lets a record tell "nothing there" from a text: MySQL gives an empty COLUMN_COMMENT for an
// uncommented column, and that becomes none.
std::optional<std::string> none_if_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Parses as 64 bits first so that the range test sees the real value: "50" gives 50, while
// "2147483648", NULL or a text that is no integer gives none instead of a wrapped number.
std::optional<int32_t> int32_cell(const TextCell& c) {
  if (!c) return std::nullopt;
  auto v = core::parse_integer<int64_t>(*c);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// A composite key puts several names in the set; a table without a primary key leaves it empty,
// and pg_columns then marks no column.
std::unordered_set<std::string> pg_primary_key_names(connections::Session& session,
                                                     const std::string& table) {
  std::unordered_set<std::string> names;
  for (const auto& r : session.rows(kPgPrimaryKey, {table}).rows)
    if (cell_at(r, 0)) names.insert(*cell_at(r, 0));
  return names;
}

std::string sqlite_table_info_sql(std::string_view table) {
  return "PRAGMA table_info(" + engines::quote_ident(DbType::sqlite, table) + ")";
}

}  // namespace

// Reads the row only through `cell`, so it works for any source that can look a column up by name.
// The default comes in apart from that because `cell` answers plain text and cannot tell a NULL
// default from an empty one.
ColumnInfo mysql_column_def_from_row(const std::function<std::string(std::string_view)>& cell,
                                     std::optional<std::string> default_value) {
  ColumnInfo c;
  c.name = cell("COLUMN_NAME");
  c.col_type = cell("COLUMN_TYPE");
  c.nullable = cell("IS_NULLABLE") == "YES";
  c.primary_key = cell("COLUMN_KEY") == "PRI";
  const std::string extra = cell("EXTRA");
  c.comment = none_if_empty(cell("COLUMN_COMMENT"));
  c.collation = none_if_empty(cell("COLLATION_NAME"));
  c.auto_increment = core::ascii_upper(extra).find("AUTO_INCREMENT") != std::string::npos;
  // Upper-casing ASCII keeps the length, so an offset found in `up` fits `extra`, from which the
  // text is cut in its own case. "DEFAULT_GENERATED on update CURRENT_TIMESTAMP" matches at 18;
  // skipping the 9 characters of ON UPDATE and trimming leaves "CURRENT_TIMESTAMP".
  const std::string up = core::ascii_upper(extra);
  if (size_t at = up.find("ON UPDATE"); at != std::string::npos)
    c.on_update = std::string(core::trim_ascii(std::string_view(extra).substr(at + 9)));
  c.extra = none_if_empty(extra);
  c.default_value = std::move(default_value);
  return c;
}

std::vector<ColumnInfo> mysql_detail_column_rows(const TextRows& rows) {
  std::vector<ColumnInfo> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    auto cell = [&](std::string_view name) { return text_named(rows, r, name); };
    out.push_back(mysql_column_def_from_row(cell, cell_named(rows, r, "COLUMN_DEFAULT")));
  }
  return out;
}

std::vector<ColumnInfo> sqlite_column_rows(const TextRows& rows) {
  std::vector<ColumnInfo> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    ColumnInfo c;
    c.name = text_named(rows, r, "name");
    c.col_type = text_named(rows, r, "type");
    auto notnull = cell_named(rows, r, "notnull");
    auto pk = cell_named(rows, r, "pk");
    auto notnull_v = notnull ? core::parse_integer<int64_t>(*notnull) : std::nullopt;
    auto pk_v = pk ? core::parse_integer<int64_t>(*pk) : std::nullopt;
    // A NOT NULL flag that is missing or unreadable counts as nullable.
    c.nullable = !notnull_v || *notnull_v == 0;
    // SQLite's pk is the column's 1-based place in the primary key and 0 outside it, so the second
    // column of a composite key has 2 and still counts.
    c.primary_key = pk_v && *pk_v > 0;
    c.default_value = cell_named(rows, r, "dflt_value");
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<ColumnInfo> mysql_list_columns(connections::Session& session,
                                           const std::string& database, const std::string& table) {
  return mysql_detail_column_rows(session.rows(kMysqlColumns, {database, table}));
}

std::vector<ColumnInfo> mysql_list_columns(const Connection& conn, const std::string& database,
                                           const std::string& table) {
  return mysql_list_columns(*open_session(conn, database), database, table);
}

namespace {

// The PostgreSQL columns of `table`, each type written out with its length
// or precision and its domain kept (`full_types`), or as the catalog's
// data_type names it.
std::vector<ColumnInfo> pg_columns(connections::Session& session, const std::string& table,
                                   bool full_types) {
  const TextRows rows = session.rows(kPgColumns, {table});
  // The key is a second query on the same session, so both reads resolve current_schema() on one
  // connection and speak of the same table.
  const auto pk = pg_primary_key_names(session, table);
  std::vector<ColumnInfo> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    ColumnInfo c;
    c.name = text_at(r, 0);
    // Indexes follow kPgColumns: 1 data_type, 4 character length, 5 and 6 numeric precision and
    // scale, 7 udt_name. A varchar(50) column has 50 in cell 4, which only the full form uses; the
    // short form stays "character varying".
    c.col_type = full_types
                     ? pg_column_type_text(text_at(r, 1), text_at(r, 7), int32_cell(cell_at(r, 4)),
                                           int32_cell(cell_at(r, 5)), int32_cell(cell_at(r, 6)))
                     : text_at(r, 1);
    c.nullable = text_at(r, 2) == "YES";
    c.default_value = cell_at(r, 3);
    c.primary_key = pk.count(c.name) > 0;
    if (full_types) c.domain = none_if_empty(text_at(r, 8));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::vector<ColumnInfo> pg_list_columns(connections::Session& session, const std::string& table) {
  return pg_columns(session, table, true);
}

std::vector<ColumnInfo> pg_list_columns(const Connection& conn, const std::string& database,
                                        const std::string& table) {
  return pg_list_columns(*open_session(conn, database), table);
}

std::vector<ColumnInfo> sqlite_list_columns(connections::Session& session,
                                            const std::string& table) {
  return sqlite_column_rows(session.rows(sqlite_table_info_sql(table)));
}

std::vector<ColumnInfo> sqlite_list_columns(const Connection& conn, const std::string& table) {
  return sqlite_list_columns(*open_session(conn, ""), table);
}

namespace {

// The columns of `table` on every engine: the two column lists differ in
// how PostgreSQL's types are written alone (pg_columns).
std::vector<ColumnInfo> columns_of(connections::Session& session, const std::string& database,
                                   const std::string& table, bool full_pg_types) {
  switch (session.engine()) {
    case DbType::postgres:
      return pg_columns(session, table, full_pg_types);
    case DbType::sqlite:
      return sqlite_list_columns(session, table);
    // Whatever is neither PostgreSQL nor SQLite gets the MySQL query, so a SQL Server session must
    // not come here.
    default:
      return mysql_list_columns(session, database, table);
  }
}

std::vector<ColumnInfo> columns_of(const Connection& conn, const std::string& database,
                                   const std::string& table, bool full_pg_types) {
  // Tested before a session is opened, since the session overload has no branch for SQL Server.
  if (conn.db_type == DbType::mssql)
    return engines::mssql::mssql_list_columns(conn, database, table);
  return columns_of(*open_session(conn, database), database, table, full_pg_types);
}

}  // namespace

// Asks for the full PostgreSQL types; list_columns differs in that flag alone, so on the other
// engines both give the same records.
std::vector<ColumnInfo> table_columns(connections::Session& session, const std::string& database,
                                      const std::string& table) {
  return columns_of(session, database, table, true);
}

std::vector<ColumnInfo> table_columns(const Connection& conn, const std::string& database,
                                      const std::string& table) {
  return columns_of(conn, database, table, true);
}

std::vector<ColumnInfo> list_columns(connections::Session& session, const std::string& database,
                                     const std::string& table) {
  return columns_of(session, database, table, false);
}

std::vector<ColumnInfo> list_columns(const Connection& conn, const std::string& database,
                                     const std::string& table) {
  return columns_of(conn, database, table, false);
}

}  // namespace quorsql::catalog
