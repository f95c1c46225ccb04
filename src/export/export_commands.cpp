#include "export/export_commands.hpp"

#include "core/error.hpp"
#include "export/export_spool.hpp"
#include "export/export_writer.hpp"
#include "export/table_exports.hpp"
#include "export/table_view_reader.hpp"
#include "query/result_cache.hpp"

namespace quorsql::exports {

uint64_t export_table_view(const records::Connection& conn, const std::string& database,
                           const std::string& table,
                           const std::optional<records::GridFilter>& filter,
                           const std::optional<records::GridSort>& sort,
                           const std::vector<std::string>& columns,
                           const std::filesystem::path& path,
                           const records::ExportOptions& options) {
  if (options.format == "sql")
    return export_table_view_sql(conn, database, table, filter, sort, columns, path, options);
  ExportSpool spool;
  const ViewColumns cols =
      export_table_view_rows(conn, database, table, columns, filter, sort, spool.pool());
  return export_from_cache(cols.names, cols.types, table, path, std::nullopt, spool.path(),
                           conn.db_type, options);
}

uint64_t export_rows(const std::vector<std::string>& columns,
                     const std::vector<std::string>& column_types,
                     const std::vector<query::Row>& rows, const std::filesystem::path& path,
                     const records::ExportOptions& options, records::DbType engine,
                     const std::string& table) {
  ExportSpool spool;
  SpoolWriter writer(spool.pool());
  for (const query::Row& row : rows) writer.add_row(row);
  writer.finish();
  return export_from_cache(columns, column_types, table, path, std::nullopt, spool.path(), engine,
                           options);
}

uint64_t export_query_from_cache(const std::string& query_id, const std::filesystem::path& path,
                                 const records::ExportOptions& options,
                                 const std::optional<records::CacheSort>& sort,
                                 records::DbType engine) {
  // A copy of the entry: the registry is not held while the file is read.
  std::optional<query::CachedResult> entry = query::find_cached_result(query_id);
  if (!entry) throw Error(kQueryCacheNotFound);
  return export_from_cache(entry->columns, entry->column_types, "query_result", path, sort,
                           entry->path, engine, options);
}

}  // namespace quorsql::exports
