#include "transfer/prepare_table.hpp"

#include <exception>

#include <fmt/core.h>

#include "catalog/columns.hpp"
#include "catalog/indexes.hpp"
#include "transfer/ddl_rewrite.hpp"
#include "transfer/destination_defaults.hpp"
#include "transfer/index_statements.hpp"

namespace quorsql::transfer {

using records::DbType;

PreparedTable prepare_table(const records::Connection& source, const std::string& source_db,
                            const std::string& table, DbType destination,
                            const connections::MysqlVersion& version,
                            const records::TransferOptions& o,
                            const std::vector<std::string>& tables, IndexNames& names) {
  const DbType src = source.db_type;
  PreparedTable p;
  try {
    p.source_columns = catalog::table_columns(source, source_db, table);
  } catch (const std::exception& e) {
    p.error = e.what();
    return p;
  }
  // Copying a table that is not there would create an empty one and
  // report success.
  if (p.source_columns.empty()) {
    p.error = fmt::format("Table {} not found in {}", table, source_db);
    return p;
  }
  mark_counter_columns(p.source_columns, src);
  if (src == DbType::postgres) mark_pg_identity_columns(source, source_db, table, p.source_columns);
  p.arriving = destination_columns(source, source_db, table, p.source_columns, destination,
                                   version, o, tables);
  // Column collations travel within the family, through the user's map.
  if (records::is_mysql_family(src) && records::is_mysql_family(destination))
    for (auto& c : p.arriving.columns)
      if (c.collation) c.collation = mapped_collation(*c.collation, o.collation_map);
  if (o.include_indexes) {
    try {
      p.indexes = catalog::list_indexes(source, source_db, table);
      p.index_sql = transfer_index_statements(table, p.indexes, src, destination, &names);
    } catch (const std::exception& e) {
      p.indexes.clear();
      p.index_read_error = e.what();
    }
  }
  if (src != destination && o.create_table && o.include_defaults)
    p.default_sql = transfer_default_statements(table, p.arriving.columns, destination, src);
  return p;
}

}  // namespace quorsql::transfer
