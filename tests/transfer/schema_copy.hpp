// The schema half of a copy as the tests drive it: each planned table
// created on the destination from its source columns, then the plan's
// index, default and foreign-key statements, every text through the
// transfer's executor.
#pragma once

#include <string>
#include <vector>

#include "catalog/columns.hpp"
#include "connections/server_version.hpp"
#include "records/long_results.hpp"
#include "transfer/create_table.hpp"
#include "transfer/exec_sql.hpp"

namespace quorsql::transfer::testing {

inline std::string create_sql_for(const records::Connection& src, const std::string& src_db,
                                  const std::string& table, const records::Connection& dst) {
  const auto version = connections::detect_server_version(dst);
  const auto columns =
      adapt_columns_for_target(catalog::table_columns(src, src_db, table), src.db_type, dst.db_type,
                               version.number, version.is_mariadb);
  const bool same = src.db_type == dst.db_type;
  return transfer_create_table_sql(table, columns, dst.db_type, src.db_type, {true, true, same},
                                   {});
}

inline void copy_schema(const records::Connection& src, const std::string& src_db,
                        const records::TransferPlan& plan, const records::Connection& dst,
                        const std::string& dst_db, bool with_foreign_keys = true) {
  for (const auto& t : plan.tables)
    transfer_exec_sql(dst, dst_db, create_sql_for(src, src_db, t.table, dst));
  for (const auto& t : plan.tables) {
    for (const auto& s : t.index_ddl) transfer_exec_sql(dst, dst_db, s);
    for (const auto& s : t.default_ddl) transfer_exec_sql(dst, dst_db, s);
  }
  if (with_foreign_keys)
    for (const auto& t : plan.tables)
      for (const auto& s : t.fk_ddl) transfer_exec_sql(dst, dst_db, s);
}

}  // namespace quorsql::transfer::testing
