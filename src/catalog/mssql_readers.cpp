/*
 * Reads SQL Server's catalog views and maps the rows to the engine-neutral records. Most readers
 * send a statement through query, which connects for that one call, and pass the typed rows to a
 * mapper that works by column position; the select lists and the mappers therefore have to agree.
 * Trigger names and routines first become text rows, so that the shared row mappers can take them.
 * The statistical row counts use mssql_run_query instead and find their columns by name. Missing
 * or NULL cells mostly turn into empty text or a default rather than an error.
 */
#include "catalog/mssql_readers.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "catalog/row_mappers.hpp"
#include "catalog/text_rules.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_catalog.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"

namespace quorsql::catalog {
namespace {

namespace ms = engines::mssql;

// mssql_foreign_key_rows reads these eight columns as cells 0 to 7, so their order is part of the
// contract. Sorting by constraint_column_id last keeps the columns of a composite key together and
// in key order.
const char* const kForeignKeys =
    "SELECT tp.name AS table_name, cp.name AS column_name, tr.name AS referenced_table, cr.name "
    "AS referenced_column, fk.name AS constraint_name, fkc.constraint_column_id, "
    "fk.delete_referential_action_desc, fk.update_referential_action_desc FROM sys.foreign_keys "
    "fk JOIN sys.tables tp ON fk.parent_object_id = tp.object_id JOIN sys.tables tr ON "
    "fk.referenced_object_id = tr.object_id JOIN sys.foreign_key_columns fkc ON fk.object_id = "
    "fkc.constraint_object_id JOIN sys.columns cp ON fkc.parent_object_id = cp.object_id AND "
    "fkc.parent_column_id = cp.column_id JOIN sys.columns cr ON fkc.referenced_object_id = "
    "cr.object_id AND fkc.referenced_column_id = cr.column_id ORDER BY tp.name, fk.name, "
    "fkc.constraint_column_id";

// Any cell as its display text; NULL, or a column beyond the row, as none.
std::optional<std::string> cell_text(const ms::Row& row, size_t i) {
  if (i >= row.cells.size()) return std::nullopt;
  return ms::mssql_cell_text(row.cells[i]);
}

std::string text_or_empty(const ms::Row& row, size_t i) { return cell_text(row, i).value_or(""); }

// An Error raised while reading the cell becomes none, so one unreadable number does not fail the
// whole list.
std::optional<int64_t> int_or_none(const ms::Row& row, size_t i) {
  try {
    return ms::mssql_opt_int(row, i);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The rows are returned by value, so they outlive the client, which is destroyed when this
// function returns.
std::vector<ms::Row> query(const Connection& conn, const std::string& database,
                           const std::string& sql) {
  ms::MssqlClient client = ms::mssql_connect(conn, database);
  return ms::mssql_query_rows(client, sql);
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a const pointer at
// namespace scope would otherwise be local to its source file.
const char* const kMssqlForeignKeyCatalogSql = kForeignKeys;
const char* const kMssqlFunctionsSql =
    "SELECT name, type FROM sys.objects WHERE type IN ('FN','IF','TF','FS','FT','P','PC') AND "
    "is_ms_shipped = 0 ORDER BY type, name";
const char* const kMssqlTriggerNamesSql =
    "SELECT t.name FROM sys.triggers t WHERE t.parent_class_desc = 'OBJECT_OR_COLUMN' AND "
    "t.is_ms_shipped = 0 ORDER BY t.name";
// Index id 0 is a heap and 1 a clustered index, and a table has one or the other. Without that
// filter each nonclustered index would add the rows again: partitions of 100 and 50 rows plus one
// such index would sum to 300 instead of 150.
const char* const kMssqlRowCountsSql =
    "SELECT t.name AS table_name, SUM(p.rows) AS cnt FROM sys.tables t JOIN sys.partitions p ON "
    "t.object_id = p.object_id WHERE p.index_id IN (0, 1) GROUP BY t.name";

// The subquery joins the events with a comma before each, as in ",INSERT,UPDATE", and STUFF
// replaces the first character with nothing, leaving "INSERT,UPDATE". The optional filter is
// inserted right after "is_ms_shipped = 0", so it has to begin with a space. A table named a'b is
// written as N'a''b'.
std::string mssql_trigger_info_sql(const std::optional<std::string>& table) {
  return fmt::format(
      "SELECT t.name, OBJECT_NAME(t.parent_id), CASE WHEN t.is_instead_of_trigger = 1 THEN "
      "'INSTEAD OF' ELSE 'AFTER' END, STUFF((SELECT ',' + te.type_desc FROM sys.trigger_events "
      "te WHERE te.object_id = t.object_id ORDER BY te.type FOR XML PATH('')), 1, 1, '') FROM "
      "sys.triggers t WHERE t.parent_class_desc = 'OBJECT_OR_COLUMN' AND t.is_ms_shipped = "
      "0{} ORDER BY OBJECT_NAME(t.parent_id), t.name",
      table ? fmt::format(" AND OBJECT_NAME(t.parent_id) = N'{}'", core::doubled(*table, '\''))
            : "");
}

// COLLATIONPROPERTY returns a sql_variant; the cast makes the code page arrive as plain text such
// as "1252", which mssql_code_page_charset expects.
std::string mssql_properties_sql(const std::string& database) {
  return fmt::format(
      "SELECT CAST(collation_name AS NVARCHAR(256)), CAST(COLLATIONPROPERTY(collation_name, "
      "'CodePage') AS NVARCHAR(16)) FROM sys.databases WHERE name = N'{}'",
      core::doubled(database, '\''));
}

std::vector<ForeignKeyInfo> mssql_foreign_key_rows(const std::vector<ms::Row>& rows) {
  std::vector<ForeignKeyInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    ForeignKeyInfo f;
    f.table_name = text_or_empty(r, 0);
    f.column_name = text_or_empty(r, 1);
    f.referenced_table = text_or_empty(r, 2);
    f.referenced_column = text_or_empty(r, 3);
    f.constraint_name = text_or_empty(r, 4);
    const auto ord = int_or_none(r, 5);
    // Accepts 2 up to INT32_MAX and uses 1 for everything else: 3 stays 3, while NULL, 0 or -5
    // become 1. The range check comes before the cast, so a negative or huge value cannot wrap.
    f.ordinal = ord && *ord > 1 && *ord <= INT32_MAX ? static_cast<uint32_t>(*ord) : 1;
    // The cell is passed on as an optional, so the action mapper can tell NULL from empty text.
    f.on_delete = mssql_fk_action_word(cell_text(r, 6));
    f.on_update = mssql_fk_action_word(cell_text(r, 7));
    out.push_back(std::move(f));
  }
  return out;
}

// Cells 0 to 3 are name, table, timing and the comma-joined events of mssql_trigger_info_sql.
// "INSERT,UPDATE" gives two events; empty pieces are dropped, so NULL event text leaves the list
// empty.
std::vector<TriggerInfo> mssql_trigger_rows(const std::vector<ms::Row>& rows) {
  std::vector<TriggerInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    TriggerInfo t;
    t.name = text_or_empty(r, 0);
    t.table = text_or_empty(r, 1);
    t.timing = text_or_empty(r, 2);
    for (auto& e : split_commas(text_or_empty(r, 3)))
      if (!e.empty()) t.events.push_back(std::move(e));
    out.push_back(std::move(t));
  }
  return out;
}

// Keeps the number and order of cells, so mappers that work by position still find their columns.
std::vector<TextRow> mssql_text_rows(const std::vector<ms::Row>& rows) {
  std::vector<TextRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    TextRow t;
    t.reserve(r.cells.size());
    for (const auto& c : r.cells) t.push_back(ms::mssql_cell_text(c));
    out.push_back(std::move(t));
  }
  return out;
}

// Code page "1252" gives "CP1252". No code page, or an empty one, gives empty text rather than a
// bare "CP".
std::string mssql_code_page_charset(const std::optional<std::string>& code_page) {
  if (!code_page || code_page->empty()) return "";
  if (*code_page == "65001") return "UTF-8 (CP65001)";
  return "CP" + *code_page;
}

std::vector<ForeignKeyInfo> mssql_foreign_keys(const Connection& conn,
                                               const std::string& database) {
  return mssql_foreign_key_rows(query(conn, database, kForeignKeys));
}

std::vector<TriggerInfo> mssql_trigger_info(const Connection& conn, const std::string& database,
                                            const std::optional<std::string>& table) {
  return mssql_trigger_rows(query(conn, database, mssql_trigger_info_sql(table)));
}

std::vector<std::string> mssql_trigger_names(const Connection& conn, const std::string& database) {
  return mssql_trigger_name_rows(mssql_text_rows(query(conn, database, kMssqlTriggerNamesSql)));
}

std::vector<FunctionInfo> mssql_functions(const Connection& conn, const std::string& database) {
  return mssql_routine_rows(mssql_text_rows(query(conn, database, kMssqlFunctionsSql)));
}

// COUNT_BIG returns a bigint, so counts above the int range do not overflow as they would with
// COUNT. An empty result, or a count that is NULL or unreadable, is reported as 0.
int64_t mssql_count_table_rows(const Connection& conn, const std::string& database,
                               const std::string& table) {
  const auto rows =
      query(conn, database, "SELECT COUNT_BIG(*) FROM " + ms::mssql_quote_name(table));
  if (rows.empty()) return 0;
  return int_or_none(rows.front(), 0).value_or(0);
}

RowCounts mssql_table_row_counts(const Connection& conn, const std::string& database,
                                 const std::vector<std::string>& tables) {
  // A failed login or statement is the answer's error, not an empty map
  // that would read as tables without rows.
  const records::QueryResult r = ms::mssql_run_query(conn, database, kMssqlRowCountsSql, {}, 10000);
  // Finds a column by its exact name and otherwise falls back to its place in the select list. The
  // fallback can lie beyond a short row, hence the size checks in the loop.
  auto position = [&](std::string_view name, size_t fallback) {
    const auto it = std::find(r.columns.begin(), r.columns.end(), name);
    return it == r.columns.end() ? fallback : static_cast<size_t>(it - r.columns.begin());
  };
  const size_t name_at = position("table_name", 0);
  const size_t count_at = position("cnt", 1);
  RowCounts out;
  for (const auto& row : r.rows) {
    const std::string name = name_at < row.size() ? row[name_at].value_or("") : "";
    // The statement counts all tables of the database; those not asked for are dropped here,
    // compared byte for byte. A requested table the server did not report gets no entry at all,
    // which differs from an entry of 0.
    if (std::find(tables.begin(), tables.end(), name) == tables.end()) continue;
    const auto cnt = count_at < row.size() ? row[count_at] : std::nullopt;
    out[name] = cnt ? core::parse_integer<int64_t>(*cnt).value_or(0) : 0;
  }
  return out;
}

records::DatabaseProperties mssql_database_properties(const Connection& conn,
                                                      const std::string& database) {
  // Asks master, whose sys.databases lists the server's databases, so the target itself need not
  // be opened.
  const auto rows = query(conn, "master", mssql_properties_sql(database));
  // No row means that the name is unknown or not visible to this login, and that is an error
  // rather than a record of blanks.
  if (rows.empty()) throw Error::format("Database '{}' not found", database);
  records::DatabaseProperties p;
  p.name = database;
  p.collation = text_or_empty(rows.front(), 0);
  p.charset = mssql_code_page_charset(cell_text(rows.front(), 1));
  p.editable = false;
  return p;
}

}  // namespace quorsql::catalog
