#include "catalog/snapshot.hpp"

#include "catalog/columns.hpp"
#include "catalog/indexes.hpp"
#include "catalog/tables.hpp"
#include "core/error.hpp"

namespace quorsql::catalog {
namespace {

// The comparison shows what it could read; one unreadable table must not
// cost the user the whole comparison.
template <typename T, typename F>
std::vector<T> or_empty(const F& read, const std::string& table) {
  try {
    return read(table);
  } catch (const Error&) {
    return {};
  }
}

}  // namespace

records::SchemaSnapshot gather_snapshot(const std::string& database,
                                        const std::vector<std::string>& tables,
                                        const ColumnReader& columns, const IndexReader& indexes) {
  records::SchemaSnapshot out;
  out.database = database;
  out.tables.reserve(tables.size());
  for (const auto& name : tables) {
    records::SnapshotTable t;
    t.name = name;
    t.columns = or_empty<ColumnInfo>(columns, name);
    t.indexes = or_empty<IndexInfo>(indexes, name);
    out.tables.push_back(std::move(t));
  }
  return out;
}

records::SchemaSnapshot get_schema_snapshot(const Connection& conn, const std::string& database) {
  const std::vector<std::string> tables = list_table_names(conn, database);
  switch (conn.db_type) {
    case DbType::postgres:
      return gather_snapshot(
          database, tables,
          [&](const std::string& t) { return pg_list_columns(conn, database, t); },
          [&](const std::string& t) { return pg_list_indexes(conn, database, t); });
    case DbType::sqlite:
      return gather_snapshot(
          database, tables, [&](const std::string& t) { return sqlite_list_columns(conn, t); },
          [&](const std::string& t) { return sqlite_list_indexes(conn, t); });
    default:
      return gather_snapshot(
          database, tables,
          [&](const std::string& t) { return mysql_list_columns(conn, database, t); },
          [&](const std::string& t) { return mysql_list_indexes(conn, database, t); });
  }
}

}  // namespace quorsql::catalog
