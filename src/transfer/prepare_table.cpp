#include "transfer/prepare_table.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

#include <fmt/core.h>

#include "catalog/columns.hpp"
#include "core/text.hpp"
#include "catalog/indexes.hpp"
#include "catalog/sources.hpp"
#include "engines/quote.hpp"
#include "transfer/ddl_rewrite.hpp"
#include "transfer/destination_defaults.hpp"
#include "transfer/index_statements.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

// A MariaDB table's earlier row versions, when it is system-versioned: the
// copy holds its current rows, so the plan and the report say how many stay
// behind. None for any other table.
std::optional<uint64_t> history_left_behind(const records::Connection& source,
                                            const std::string& db, const std::string& table) {
  if (source.db_type != DbType::mariadb) return std::nullopt;
  const auto kind = catalog::mysql_rows(
      source, db,
      fmt::format("SELECT TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = {} AND "
                  "TABLE_NAME = {}",
                  engines::mysql_quote_literal(db), engines::mysql_quote_literal(table)));
  if (kind.rows.empty() || catalog::text_at(kind.rows[0], 0) != "SYSTEM VERSIONED")
    return std::nullopt;
  const std::string name = engines::quote_ident(DbType::mariadb, db) + "." +
                           engines::quote_ident(DbType::mariadb, table);
  const auto n = catalog::mysql_rows(
      source, db,
      fmt::format("SELECT (SELECT COUNT(*) FROM {0} FOR SYSTEM_TIME ALL) - (SELECT COUNT(*) FROM {0})",
                  name));
  return std::stoull(catalog::text_at(n.rows.at(0), 0));
}

}  // namespace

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
  try {
    if (auto older = history_left_behind(source, source_db, table)) {
      p.arriving.losses.push_back(fmt::format("historyNotCopied: {}", *older));
      // Explicit period columns arrive as plain ones, which the implicit
      // row_start and row_end of WITH SYSTEM VERSIONING would meet by name.
      p.keeps_versioning =
          destination == DbType::mariadb && o.create_table &&
          std::none_of(p.source_columns.begin(), p.source_columns.end(), [](const auto& c) {
            return core::iequals_ascii(c.name, "row_start") ||
                   core::iequals_ascii(c.name, "row_end") ||
                   (c.extra && core::icontains_ascii(*c.extra, "GENERATED"));
          });
    }
  } catch (const std::exception& e) {
    p.arriving.losses.push_back(std::string("historyReadFailed: ") + e.what());
  }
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
