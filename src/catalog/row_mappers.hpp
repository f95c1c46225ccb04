// Rows of the routine, trigger-name, character-set and table-collation
// statements turned into their records. Every mapper keeps row order and
// never fails: a missing or NULL cell takes the replacement its source
// has always had (the routine list differs per engine at its edges).
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"
#include "records/analysis_results.hpp"

namespace quorsql::catalog {

struct CharsetRow {
  std::string name;
  std::string description;
  std::string default_collation;
  bool operator==(const CharsetRow&) const = default;
};

struct CollationRow {
  std::string name;
  std::string charset;
  bool operator==(const CollationRow&) const = default;
};

// column_collations stays empty: the command fills it.
using records::TableCollationInfo;

// Pool rows read by name (ROUTINE_NAME, ROUTINE_TYPE); nameless rows dropped.
std::vector<FunctionInfo> mysql_routine_rows(const TextRows& result);
// Tunnel rows, columns found ignoring ASCII case; nameless rows dropped.
std::vector<FunctionInfo> tunnel_routine_rows(const TextRows& result);
// routine_name, routine_type; a missing type is "FUNCTION", no row dropped.
std::vector<FunctionInfo> pg_routine_rows(const TextRows& result);
// Column 0 the name, column 1 the sys.objects type code.
std::vector<FunctionInfo> mssql_routine_rows(const std::vector<TextRow>& rows);
std::vector<std::string> mssql_trigger_name_rows(const std::vector<TextRow>& rows);
std::vector<CharsetRow> tunnel_charset_rows(const std::vector<TextRow>& rows);
std::vector<CollationRow> tunnel_collation_rows(const std::vector<TextRow>& rows);
std::vector<TableCollationInfo> table_collation_entries(const std::vector<TextRow>& rows);

}  // namespace quorsql::catalog
