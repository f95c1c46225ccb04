/*
 * Copies text rows into records, one mapper per statement shape. Mappers taking TextRows find
 * cells by column name, while those taking plain row vectors go by position, so their SELECT lists
 * must keep the column order read here. Routine kinds are passed on as text, except for SQL
 * Server, whose type codes are translated.
 */
#include "catalog/row_mappers.hpp"

#include "core/text.hpp"

namespace quorsql::catalog {
namespace {

std::vector<FunctionInfo> named_routines(const TextRows& result) {
  std::vector<FunctionInfo> out;
  for (const auto& r : result.rows) {
    FunctionInfo f;
    f.name = text_named(result, r, "ROUTINE_NAME");
    f.kind = text_named(result, r, "ROUTINE_TYPE");
    // The row is judged by its name alone; one with a name but an empty type is kept with an empty
    // kind.
    if (!f.name.empty()) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::vector<FunctionInfo> mysql_routine_rows(const TextRows& result) {
  return named_routines(result);
}
std::vector<FunctionInfo> tunnel_routine_rows(const TextRows& result) {
  return named_routines(result);
}

std::vector<FunctionInfo> pg_routine_rows(const TextRows& result) {
  std::vector<FunctionInfo> out;
  out.reserve(result.rows.size());
  for (const auto& r : result.rows) {
    FunctionInfo f;
    f.name = text_named(result, r, "routine_name");
    // The replacement applies when the cell is missing or NULL. A cell holding empty text stays
    // empty.
    f.kind = cell_named(result, r, "routine_type").value_or("FUNCTION");
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<FunctionInfo> mssql_routine_rows(const std::vector<TextRow>& rows) {
  std::vector<FunctionInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    FunctionInfo f;
    f.name = text_at(r, 0);
    // The type code is a fixed two-character column, so a procedure arrives as "P" followed by a
    // space and would not equal "P" untrimmed.
    const std::string_view code = core::trim_ascii(text_at(r, 1));
    // Just P and PC are procedures. Any other code, such as FN, IF or TF, and also an empty one,
    // becomes FUNCTION.
    f.kind = code == "P" || code == "PC" ? "PROCEDURE" : "FUNCTION";
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> mssql_trigger_name_rows(const std::vector<TextRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string name = text_at(r, 0);
    // Unlike mssql_routine_rows, this drops rows with an empty name, so the result can be shorter
    // than the input.
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

std::vector<CharsetRow> tunnel_charset_rows(const std::vector<TextRow>& rows) {
  std::vector<CharsetRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({text_at(r, 0), text_at(r, 1), text_at(r, 2)});
  return out;
}

std::vector<CollationRow> tunnel_collation_rows(const std::vector<TextRow>& rows) {
  std::vector<CollationRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({text_at(r, 0), text_at(r, 1)});
  return out;
}

std::vector<TableCollationInfo> table_collation_entries(const std::vector<TextRow>& rows) {
  std::vector<TableCollationInfo> out;
  out.reserve(rows.size());
  // The empty third member is the list of column collations, which tables_with_column_collations
  // fills after indexing these entries by name.
  for (const auto& r : rows) out.push_back({text_at(r, 0), text_at(r, 1), {}});
  return out;
}

}  // namespace quorsql::catalog
