/*
 * Answers schema questions about a server by running one catalog query per call and turning its
 * rows into records. A list function takes a fixed query text or has one built for a table, passes
 * it to one_query, which logs in, runs it and drops the client, and hands the rows to a mapper.
 * The mappers read cells by position, so the SELECT list of a query and the indexes in its mapper
 * must change together. A table name may be bare or "schema.name", and the server resolves it.
 */
#include "engines/mssql/mssql_catalog.hpp"

#include <cctype>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_catalog_sql.hpp"
#include "engines/mssql/mssql_values.hpp"

namespace quorsql::engines::mssql {

// The extern declarations in the header give these pointers external linkage; a namespace-scope
// const would otherwise be local to this translation unit.
const char* const kMssqlDatabasesSql = sql::kDatabasesSql;
const char* const kMssqlBaseTablesSql = sql::kBaseTablesSql;
const char* const kMssqlViewsSql = sql::kViewsSql;
const char* const kMssqlForeignKeysSql = sql::kForeignKeysSql;

namespace {

using core::doubled;

// Splits at the first dot: "sales.orders" gives "orders", and a name without a dot comes back
// whole. The result is a view into the argument and must not outlive it.
std::string_view bare_name(std::string_view table) {
  const auto dot = table.find('.');
  return dot == std::string_view::npos ? table : table.substr(dot + 1);
}

// A row whose first cell yields no text is skipped, so the list can be shorter than the rows.
std::vector<std::string> first_texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows)
    if (auto t = mssql_first_text(r)) out.push_back(std::move(*t));
  return out;
}

// The rows stay valid after the client is destroyed on return, because each one holds its own
// cells and a shared pointer to its column metadata.
std::vector<Row> one_query(const records::Connection& profile, const std::string& database,
                           const std::string& text) {
  MssqlClient client = mssql_connect(profile, database);
  return mssql_query_rows(client, text);
}

// The column type text of INFORMATION_SCHEMA's columns: nvarchar(50),
// nvarchar(max), decimal(10,2), int.
std::string column_type_text(std::string_view raw, std::optional<int64_t> len,
                             std::optional<int64_t> prec, std::optional<int64_t> scale) {
  const std::string name(core::trim_ascii(raw));
  const std::string lower = core::ascii_lower(name);
  // The substring test covers char, varchar, nchar and nvarchar as well as binary and varbinary.
  // INFORMATION_SCHEMA gives character lengths in characters, so the number is printed as it
  // comes.
  if (lower.find("char") != std::string::npos || lower.find("binary") != std::string::npos) {
    if (len && *len > 0) return fmt::format("{}({})", name, *len);
    if (len && *len == -1) return name + "(max)";
    return name;
  }
  // A missing scale is written as 0: precision 10 without a scale gives decimal(10,0).
  if ((lower == "decimal" || lower == "numeric") && prec && *prec > 0)
    return fmt::format("{}({},{})", name, *prec, scale && *scale > 0 ? *scale : 0);
  return name;
}

}  // namespace

std::string mssql_columns_sql(std::string_view table) {
  // The schema is an SQL expression evaluated by the server, which is how a bare name finds its
  // schema. For an unknown table it is NULL, the comparison matches nothing and the query returns
  // no rows.
  const std::string schema =
      "OBJECT_SCHEMA_NAME(OBJECT_ID(N'" + mssql_quote_name_literal(table) + "'))";
  // The bare name lands inside an N'...' literal, so its single quotes are doubled: o'brien
  // becomes o''brien.
  return fmt::format(fmt::runtime(sql::kColumnsSql), schema, doubled(bare_name(table), '\''));
}

std::string mssql_indexes_sql(std::string_view table) {
  return fmt::format(fmt::runtime(sql::kIndexesSql), mssql_quote_name_literal(table));
}

std::string mssql_definition_sql(std::string_view name) {
  return "SELECT OBJECT_DEFINITION(OBJECT_ID(N'" + doubled(name, '\'') + "'))";
}

std::vector<records::ColumnInfo> mssql_column_rows(const std::vector<Row>& rows) {
  std::vector<records::ColumnInfo> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    records::ColumnInfo c;
    c.name = mssql_opt_text(r, 0).value_or("");
    c.col_type = column_type_text(mssql_opt_text(r, 1).value_or(""), mssql_opt_int(r, 5),
                                  mssql_opt_int(r, 6), mssql_opt_int(r, 7));
    const auto nullable = mssql_opt_text(r, 2);
    // The view reports YES or NO as text; a missing value counts as nullable.
    c.nullable = !nullable || *nullable == "YES";
    c.default_value = mssql_opt_text(r, 3);
    c.primary_key = mssql_opt_bool(r, 4).value_or(false);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<records::IndexInfo> mssql_index_rows(const std::vector<Row>& rows) {
  std::vector<records::IndexInfo> out;
  for (const Row& r : rows) {
    records::IndexInfo i;
    i.name = mssql_opt_text(r, 0).value_or("");
    i.unique = mssql_opt_bool(r, 1).value_or(false);
    i.index_type = mssql_opt_text(r, 2).value_or("");
    const std::string cols = mssql_opt_text(r, 3).value_or("");
    // Without this test an empty list would still add one empty column name.
    if (!cols.empty()) {
      size_t start = 0;
      for (;;) {
        const size_t comma = cols.find(',', start);
        // For "id,name" the first pass takes 2 characters from 0 and the second starts at 3. There
        // comma is npos, and substr cuts the huge count down to the end of the text.
        i.columns.push_back(cols.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    out.push_back(std::move(i));
  }
  return out;
}

// Gives one record per column pair, so a two-column key yields two records with the same
// constraint name and ordinals 1 and 2.
std::vector<records::ForeignKeyInfo> mssql_fk_rows(const std::vector<Row>& rows) {
  std::vector<records::ForeignKeyInfo> out;
  for (const Row& r : rows) {
    records::ForeignKeyInfo f;
    f.table_name = mssql_row_string(r, 0);
    f.column_name = mssql_row_string(r, 1);
    f.referenced_table = mssql_row_string(r, 2);
    f.referenced_column = mssql_row_string(r, 3);
    f.constraint_name = mssql_row_string(r, 4);
    const auto ord = mssql_opt_int(r, 5);
    // A missing, zero or negative ordinal becomes 1, which also keeps the cast to unsigned from
    // wrapping.
    f.ordinal = ord && *ord >= 2 ? static_cast<uint32_t>(*ord) : 1;
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> mssql_list_databases(const records::Connection& profile) {
  // No database has been chosen at this point, so the login goes to master.
  return first_texts(one_query(profile, "master", kMssqlDatabasesSql));
}

std::vector<std::string> mssql_list_base_tables(const records::Connection& profile,
                                                const std::string& database) {
  return first_texts(one_query(profile, database, kMssqlBaseTablesSql));
}

std::vector<std::string> mssql_list_views(const records::Connection& profile,
                                          const std::string& database) {
  return first_texts(one_query(profile, database, kMssqlViewsSql));
}

std::vector<records::ColumnInfo> mssql_list_columns(const records::Connection& profile,
                                                    const std::string& database,
                                                    const std::string& table) {
  return mssql_column_rows(one_query(profile, database, mssql_columns_sql(table)));
}

std::vector<records::IndexInfo> mssql_list_indexes(const records::Connection& profile,
                                                   const std::string& database,
                                                   const std::string& table) {
  return mssql_index_rows(one_query(profile, database, mssql_indexes_sql(table)));
}

std::vector<records::ForeignKeyInfo> mssql_list_foreign_keys(const records::Connection& profile,
                                                             const std::string& database) {
  return mssql_fk_rows(one_query(profile, database, kMssqlForeignKeysSql));
}

std::string mssql_view_definition(const records::Connection& profile, const std::string& database,
                                  const std::string& name) {
  auto rows = one_query(profile, database, mssql_definition_sql(name));
  // OBJECT_DEFINITION answers one row holding NULL for an unknown or encrypted object, so the
  // empty text normally comes from the value_or below.
  if (rows.empty()) return "";
  return mssql_opt_text(rows.front(), 0).value_or("");
}

std::string mssql_routine_definition(const records::Connection& profile,
                                     const std::string& database, const std::string& name) {
  // OBJECT_DEFINITION takes procedures and functions as well as views, so the same query serves
  // both.
  return mssql_view_definition(profile, database, name);
}

}  // namespace quorsql::engines::mssql
