#include "import/made_table.hpp"

#include <iostream>

#include <fmt/core.h>

#include "catalog/tables.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/create_table_sql.hpp"
#include "schema/creates.hpp"
#include "schema/drops.hpp"

namespace quorsql::import {

std::string text_table_sql(records::DbType engine, std::string table,
                           const std::vector<std::string>& columns) {
  const bool family = records::is_mysql_family(engine);
  engines::TableDefinition t;
  t.name = std::move(table);
  t.if_not_exists = true;
  for (const auto& c : columns) {
    engines::ColumnDefinition& d = t.columns.emplace_back();
    d.name = c;
    d.type = family ? "LONGTEXT" : "TEXT";
  }
  if (family) t.charset = "utf8mb4";
  return engines::create_table_sql(engine, t);
}

bool has_definitions(const ImportRowsRequest& r) {
  return r.new_columns && !r.new_columns->empty();
}

void create_from_definitions(const ImportRowsRequest& r) {
  schema::create_table(r.conn, r.database, r.table, *r.new_columns, std::nullopt, std::nullopt);
}

bool table_exists(const ImportRowsRequest& r) {
  for (const auto& name : catalog::list_table_names(r.conn, r.database))
    if (core::iequals_ascii(name, r.table)) return true;
  return false;
}

std::string remove_made_table(const ImportRowsRequest& r, bool& removed) {
  removed = false;
  try {
    if (!table_exists(r)) return {};
    schema::drop_tables(r.conn, r.database, {r.table});
    removed = true;
    return fmt::format("the table {} that the import created was removed", r.table);
  } catch (const Error& e) {
    std::cerr << "[import] the table " << r.table << " of " << r.database
              << " that an import created could not be removed: " << e.text() << "\n";
    return fmt::format("the table {} that the import created could not be removed ({})", r.table,
                       e.text());
  }
}

}  // namespace quorsql::import
