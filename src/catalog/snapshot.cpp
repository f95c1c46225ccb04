#include "catalog/snapshot.hpp"

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "catalog/columns.hpp"
#include "catalog/indexes.hpp"
#include "catalog/sources.hpp"
#include "catalog/tables.hpp"
#include "catalog/text_rules.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::catalog {
namespace {

// The comparison shows what it could read; one unreadable table must not
// cost the user the whole comparison.
template <typename T, typename F>
std::vector<T> or_empty(const F& read, const std::string& table) {
  try {
    return read(table);
  } catch (const Error& e) {
    // A list the tunnel cut short is no unreadable table: it must not pass
    // for an empty one.
    if (tunnels::http::is_tunnel_cut(e)) throw;
    return {};
  }
}

// The statements of pg_list_columns and pg_list_indexes with the table
// filter taken out and the table name in front.
constexpr std::string_view kPgSchemaColumns =
    "SELECT table_name, column_name, data_type, is_nullable, column_default, "
    "character_maximum_length, numeric_precision, numeric_scale, udt_name, domain_name FROM "
    "information_schema.columns WHERE table_schema = current_schema() ORDER BY table_name, "
    "ordinal_position";
constexpr std::string_view kPgSchemaPrimaryKeys =
    "SELECT t.relname, a.attname FROM pg_index ix JOIN pg_class t ON t.oid = ix.indrelid JOIN "
    "pg_namespace n ON n.oid = t.relnamespace JOIN pg_attribute a ON a.attrelid = t.oid AND "
    "a.attnum = ANY (ix.indkey) WHERE ix.indisprimary AND n.nspname = current_schema()";
constexpr std::string_view kPgSchemaIndexes =
    "SELECT t.relname, i.relname, ix.indisunique, am.amname, COALESCE(a.attname, ''), "
    "ix.indisprimary FROM pg_index ix JOIN pg_class t ON t.oid = ix.indrelid JOIN pg_class i ON "
    "i.oid = ix.indexrelid "
    "JOIN pg_am am ON am.oid = i.relam JOIN pg_namespace n ON n.oid = t.relnamespace JOIN LATERAL "
    "unnest(ix.indkey) WITH ORDINALITY AS k(attnum, ord) ON true LEFT JOIN pg_attribute a ON "
    "a.attrelid = t.oid AND a.attnum = k.attnum WHERE t.relkind = 'r' AND n.nspname = "
    "current_schema() ORDER BY t.relname, i.relname, k.ord";

std::optional<int32_t> int32_cell(const TextCell& c) {
  if (!c) return std::nullopt;
  auto v = core::parse_integer<int64_t>(*c);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

}  // namespace

records::SchemaSnapshot pg_snapshot_batched(const Connection& conn, const std::string& database,
                                            const std::vector<std::string>& tables) {
  return pg_snapshot_batched(*open_session(conn, database), database, tables);
}

records::SchemaSnapshot pg_snapshot_batched(connections::Session& session,
                                            const std::string& database,
                                            const std::vector<std::string>& tables) {
  std::unordered_map<std::string, std::unordered_set<std::string>> keys;
  for (const auto& r : session.rows(kPgSchemaPrimaryKeys).rows)
    if (cell_at(r, 1)) keys[text_at(r, 0)].insert(*cell_at(r, 1));

  std::unordered_map<std::string, std::vector<ColumnInfo>> columns;
  for (const auto& r : session.rows(kPgSchemaColumns).rows) {
    const std::string table = text_at(r, 0);
    ColumnInfo c;
    c.name = text_at(r, 1);
    c.col_type = pg_column_type_text(text_at(r, 2), text_at(r, 8), int32_cell(cell_at(r, 5)),
                                     int32_cell(cell_at(r, 6)), int32_cell(cell_at(r, 7)));
    c.nullable = text_at(r, 3) == "YES";
    c.default_value = cell_at(r, 4);
    auto k = keys.find(table);
    c.primary_key = k != keys.end() && k->second.count(c.name) > 0;
    if (std::string domain = text_at(r, 9); !domain.empty()) c.domain = std::move(domain);
    columns[table].push_back(std::move(c));
  }

  // Per table, indexes by name in byte order as pg_list_indexes answers
  // them; the first row of an index decides its flag and type.
  std::unordered_map<std::string, std::map<std::string, IndexInfo>> indexes;
  for (const auto& r : session.rows(kPgSchemaIndexes).rows) {
    auto [it, fresh] = indexes[text_at(r, 0)].try_emplace(text_at(r, 1));
    IndexInfo& info = it->second;
    if (fresh) {
      info.name = it->first;
      info.unique = text_at(r, 2) == "t";
      info.index_type = core::ascii_upper(cell_at(r, 3).value_or("btree"));
      info.primary = text_at(r, 5) == "t";
    }
    info.columns.push_back(text_at(r, 4));
  }

  return gather_snapshot(
      database, tables,
      [&](const std::string& t) {
        auto it = columns.find(t);
        return it == columns.end() ? std::vector<ColumnInfo>() : std::move(it->second);
      },
      [&](const std::string& t) {
        std::vector<IndexInfo> out;
        if (auto it = indexes.find(t); it != indexes.end())
          for (auto& [_, info] : it->second) out.push_back(std::move(info));
        return out;
      });
}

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

records::SchemaSnapshot get_schema_snapshot(connections::Session& session,
                                            const std::string& database) {
  const std::vector<std::string> tables = list_tables(session, database);
  if (session.engine() == DbType::postgres) {
    // The information_schema views cost milliseconds per call, so many
    // tables are read in three statements for the whole schema; when
    // one fails, the per-table readers drop only what they cannot read.
    try {
      return pg_snapshot_batched(session, database, tables);
    } catch (const Error&) {
      // Read again below, table by table; what fails there is left out.
    }
  }
  return gather_snapshot(
      database, tables, [&](const std::string& t) { return table_columns(session, database, t); },
      [&](const std::string& t) { return list_indexes(session, database, t); });
}

records::SchemaSnapshot get_schema_snapshot(const Connection& conn, const std::string& database) {
  if (conn.db_type == DbType::mssql) refuse_mssql();
  return get_schema_snapshot(*open_session(conn, database), database);
}

}  // namespace quorsql::catalog
