#include "import/made_table.hpp"

#include <iostream>

#include <fmt/core.h>

#include "catalog/tables.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "schema/drops.hpp"

namespace quorsql::import {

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
