// Per-column SQL pieces for row saving, key conditions, imports and the
// database search: one piece per name, in input order; the caller joins
// them and writes the statement around them. Names are quoted with the
// quote character doubled, so a name always reaches the column it names.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/engine.hpp"
#include "query/statement_kind.hpp"

namespace quorsql::catalog {

using Names = std::vector<std::string>;
using Pieces = std::vector<std::string>;

// VECTOR columns of a MySQL-family table and how to read and write them.
struct VectorInfo {
  std::vector<std::string> names;
  std::string select_list;
  std::string from_text_function;  // "VEC_FromText" or "STRING_TO_VECTOR"
};

struct SearchColumn {
  std::string name;
  bool text_column = false;
};

Pieces quote_idents_mysql(const Names& names);
Pieces quote_idents_pg(const Names& names);  // also SQLite
Pieces quote_idents_mssql(const Names& names);
Pieces quote_idents_text_columns_mysql(const Names& names);
Pieces quote_idents_text_columns_pg(const Names& names);

// "`c` = ?" per name.
Pieces mysql_assignments(const Names& names);
// "`c` = ?", or "`c` = <from-text>(?)" for a VECTOR column.
Pieces mysql_vector_assignments(const Names& names, const std::optional<VectorInfo>& vectors);
// "?" or "<from-text>(?)" per name: the VALUES of an INSERT.
Pieces mysql_vector_placeholders(const Names& names, const std::optional<VectorInfo>& vectors);
// "\"c\" = $n<cast>" numbered from first + 1.
Pieces pg_assignments(const Names& names, const query::CastMap& casts, uint64_t first);
// "[c] = @Pn" numbered from first + 1.
Pieces mssql_assignments(const Names& names, uint64_t first);
// Key conditions of a single-cell read, numbered from 1.
Pieces cell_key_predicates(const Names& names, DbType engine);
// "$n" or "$n::<type>" for a column the import creates with a declared type.
Pieces pg_import_placeholders(const Names& names,
                              const std::map<std::string, std::string, std::less<>>& declared);
// "<expr> LIKE|ILIKE <placeholder> ESCAPE '!'" per column, numbered from 1.
Pieces search_column_conditions(const std::vector<SearchColumn>& columns, DbType engine);
Pieces mssql_search_column_conditions(const std::vector<SearchColumn>& columns, char escape);

}  // namespace quorsql::catalog
