#include "grid/table_facts.hpp"

#include <map>
#include <mutex>
#include <tuple>

#include "catalog/columns.hpp"
#include "core/error.hpp"
#include "engines/column_types.hpp"
#include "query/catalog_epoch.hpp"

namespace quorsql::grid {
namespace {

constexpr const char* kVectorQuery =
    "SELECT COLUMN_NAME, DATA_TYPE, EXTRA, VERSION() FROM information_schema.COLUMNS WHERE "
    "TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";

// The primary key's bytea columns (a domain over bytea too), in key order.
constexpr const char* kPgByteKeys =
    "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = "
    "i.indrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN "
    "pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY (i.indkey) JOIN "
    "pg_catalog.pg_type t ON t.oid = a.atttypid WHERE n.nspname = $1 AND c.relname = $2 AND "
    "i.indisprimary AND (CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END) = "
    "'pg_catalog.bytea'::pg_catalog.regtype ORDER BY array_position(i.indkey, a.attnum)";
// Every key column: a column of any declared type may hold a BLOB there.
constexpr const char* kSqliteKeys =
    "SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk";

// Entries beyond this many are swept of the stale ones.
constexpr size_t kSweepAbove = 256;

using Key = std::tuple<const void*, std::string, std::string>;

struct Entry {
  std::weak_ptr<const void> pool;
  uint64_t epoch = 0;
  std::optional<std::vector<records::ColumnInfo>> columns;
  std::optional<std::optional<catalog::VectorInfo>> vectors;
  std::optional<std::vector<std::string>> byte_keys;
};

struct Facts {
  std::mutex mutex;
  std::map<Key, Entry> entries;
};

Facts& facts() {
  static Facts f;
  return f;
}

bool current(const Entry& e, const void* pool, uint64_t epoch) {
  return e.epoch == epoch && !e.pool.expired() && e.pool.lock().get() == pool;
}

// The kept entry of the table when it still holds, else nullopt.
template <typename Field>
std::optional<Field> lookup(const std::shared_ptr<const void>& pool, const std::string& database,
                            const std::string& table, std::optional<Field> Entry::*field) {
  if (!pool) return std::nullopt;
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  auto it = f.entries.find(Key{pool.get(), database, table});
  if (it == f.entries.end() || !current(it->second, pool.get(), query::catalog_epoch()))
    return std::nullopt;
  return it->second.*field;
}

template <typename Field>
void keep(const std::shared_ptr<const void>& pool, const std::string& database,
          const std::string& table, uint64_t read_under, std::optional<Field> Entry::*field,
          Field value) {
  if (!pool) return;
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  if (f.entries.size() > kSweepAbove) {
    const uint64_t now = query::catalog_epoch();
    for (auto it = f.entries.begin(); it != f.entries.end();)
      it = (it->second.epoch != now || it->second.pool.expired()) ? f.entries.erase(it) : ++it;
  }
  Entry& e = f.entries[Key{pool.get(), database, table}];
  if (!current(e, pool.get(), read_under)) e = Entry{pool, read_under, {}, {}, {}};
  e.*field = std::move(value);
}

}  // namespace

std::vector<records::ColumnInfo> grid_table_columns(RowSession& s, const records::Connection& conn,
                                                    const std::string& database,
                                                    const std::string& table, bool fresh) {
  const auto pool = s.pool();
  if (!fresh)
    if (auto kept = lookup(pool, database, table, &Entry::columns)) return *kept;
  // The count before the read: a change during the read leaves the entry stale.
  const uint64_t epoch = query::catalog_epoch();
  auto columns = catalog::table_columns(conn, database, table);
  keep(pool, database, table, epoch, &Entry::columns, columns);
  return columns;
}

std::optional<catalog::VectorInfo> grid_vector_info(RowSession& s, const std::string& table) {
  const auto pool = s.pool();
  const std::string& database = s.home();
  if (auto kept = lookup(pool, database, table, &Entry::vectors)) return *kept;
  const uint64_t epoch = query::catalog_epoch();
  std::optional<catalog::VectorInfo> info;
  try {
    info = catalog::mysql_vector_select(s.rows(kVectorQuery, {s.home(), table}).rows);
  } catch (const Error&) {
    // Without vector facts the statement is built with plain placeholders.
    return std::nullopt;
  }
  keep(pool, database, table, epoch, &Entry::vectors, info);
  return info;
}

std::vector<std::string> grid_byte_key_columns(RowSession& s, const records::Connection& conn,
                                               const std::string& database,
                                               const std::string& table, bool fresh) {
  std::vector<std::string> out;
  switch (s.engine()) {
    case records::DbType::postgres: {
      const auto pool = s.pool();
      if (!fresh)
        if (auto kept = lookup(pool, s.home(), table, &Entry::byte_keys)) return *kept;
      const uint64_t epoch = query::catalog_epoch();
      // Asked on the page's own connection: a page takes one from the pool.
      for (const auto& row : s.rows(kPgByteKeys, {s.home(), table}).rows)
        out.push_back(catalog::text_at(row, 0));
      keep(pool, s.home(), table, epoch, &Entry::byte_keys, out);
      return out;
    }
    case records::DbType::sqlite:
      for (const auto& row : s.rows(kSqliteKeys, {table}).rows)
        out.push_back(catalog::text_at(row, 0));
      return out;
    default:
      return byte_key_names(s.engine(), grid_table_columns(s, conn, database, table, fresh));
  }
}

std::vector<std::string> byte_key_names(records::DbType engine,
                                        const std::vector<records::ColumnInfo>& columns) {
  std::vector<std::string> out;
  for (const records::ColumnInfo& c : columns)
    if (c.primary_key && engines::is_binary_type(engine, c.col_type)) out.push_back(c.name);
  return out;
}

void forget_table_facts() {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  f.entries.clear();
}

}  // namespace quorsql::grid
