/*
 * Answers what a grid page must know about a table and keeps answers in one process-wide map, so
 * that paging need not ask the catalog again. A reader tries lookup(); on a miss it takes the
 * catalog epoch, reads outside the lock, and hands the result to keep() with that epoch. An entry
 * counts while its pool is alive and its epoch is the present one. missing_table() and
 * ask_table_is_there() keep nothing: they ask the server whether a table is still there, to give a
 * clearer Error.
 */
#include "grid/table_facts.hpp"

#include <map>
#include <mutex>
#include <tuple>

#include <fmt/core.h>

#include "catalog/columns.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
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

// One row with two counts, so a database that is gone can be told from a table that is gone; the
// home is therefore bound twice, ahead of the table.
constexpr const char* kMysqlTableThere =
    "SELECT (SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?), "
    "(SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?)";
constexpr const char* kPgTableThere =
    "SELECT COUNT(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
    "c.relnamespace WHERE n.nspname = $1 AND c.relname = $2";
// SQLite matches names in any case; a temporary table of the name serves too.
constexpr const char* kSqliteTableThere =
    "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE name = ?1 COLLATE NOCASE AND type IN "
    "('table', 'view')) + (SELECT COUNT(*) FROM sqlite_temp_master WHERE name = ?1 COLLATE "
    "NOCASE AND type IN ('table', 'view'))";

// Entries beyond this many are swept of the stale ones.
constexpr size_t kSweepAbove = 256;

using Key = std::tuple<const void*, std::string, std::string>;

// One table's facts, all read under the same epoch from the same pool. The weak pointer does not
// keep the pool alive, and shows it as expired even if a new pool gets the old address that the
// map's key holds.
struct Entry {
  std::weak_ptr<const void> pool;
  uint64_t epoch = 0;
  std::optional<std::vector<records::ColumnInfo>> columns;
  // Two levels: the outer is empty while nothing has been read, the inner when the read found no
  // vector columns.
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
  // Still empty when the entry holds only other facts. The field is copied under the lock, so no
  // reference into the map leaves this function.
  return it->second.*field;
}

template <typename Field>
void keep(const std::shared_ptr<const void>& pool, const std::string& database,
          const std::string& table, uint64_t read_under, std::optional<Field> Entry::*field,
          Field value) {
  if (!pool) return;
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  // Stale entries go and current ones stay, so the map may grow past the limit: with 300 current
  // entries none is erased.
  if (f.entries.size() > kSweepAbove) {
    const uint64_t now = query::catalog_epoch();
    for (auto it = f.entries.begin(); it != f.entries.end();)
      it = (it->second.epoch != now || it->second.pool.expired()) ? f.entries.erase(it) : ++it;
  }
  // Taken after the sweep, which might have erased the entry. One just created has no pool, so
  // current() refuses it and the next line fills it in.
  Entry& e = f.entries[Key{pool.get(), database, table}];
  // Replaced whole rather than field by field, as one epoch speaks for all fields: columns read
  // under 7 are dropped when byte keys read under 8 arrive, but stay when both were read under 8.
  if (!current(e, pool.get(), read_under)) e = Entry{pool, read_under, {}, {}, {}};
  e.*field = std::move(value);
}

}  // namespace

std::vector<records::ColumnInfo> grid_table_columns(const Place& place, const std::string& table,
                                                    bool fresh) {
  const auto pool = place.session.pool_token();
  const std::string& database = place.database;
  // `fresh` skips the lookup but not keep(), so the new reading also serves later callers.
  if (!fresh)
    if (auto kept = lookup(pool, database, table, &Entry::columns)) return *kept;
  // The count before the read: a change during the read leaves the entry stale.
  const uint64_t epoch = query::catalog_epoch();
  auto columns = catalog::table_columns(place.session, database, table);
  keep(pool, database, table, epoch, &Entry::columns, columns);
  return columns;
}

std::optional<catalog::VectorInfo> read_vector_info(const Place& place, const std::string& table) {
  return catalog::mysql_vector_select(
      rows_kept(place.session, kVectorQuery, {place.home, table}).rows);
}

std::optional<catalog::VectorInfo> grid_vector_info(const Place& place, const std::string& table) {
  const auto pool = place.session.pool_token();
  const std::string& database = place.home;
  if (auto kept = lookup(pool, database, table, &Entry::vectors)) return *kept;
  const uint64_t epoch = query::catalog_epoch();
  std::optional<catalog::VectorInfo> info;
  try {
    info = read_vector_info(place, table);
  } catch (const Error&) {
    // Without vector facts the statement is built with plain placeholders.
    return std::nullopt;
  }
  // An empty result is kept too, so a table without vector columns is not asked about on every
  // page.
  keep(pool, database, table, epoch, &Entry::vectors, info);
  return info;
}

std::vector<std::string> grid_byte_key_columns(const Place& place, const std::string& table,
                                               bool fresh) {
  std::vector<std::string> out;
  const std::string& home = place.home;
  switch (place.session.engine()) {
    case records::DbType::postgres: {
      const auto pool = place.session.pool_token();
      if (!fresh)
        if (auto kept = lookup(pool, home, table, &Entry::byte_keys)) return *kept;
      const uint64_t epoch = query::catalog_epoch();
      // Asked on the page's own connection: a page takes one from the pool.
      for (const auto& row : rows_kept(place.session, kPgByteKeys, {home, table}).rows)
        out.push_back(catalog::text_at(row, 0));
      keep(pool, home, table, epoch, &Entry::byte_keys, out);
      return out;
    }
    case records::DbType::sqlite:
      // No lookup and no keep here: SQLite's key is asked each time, and `fresh` changes nothing.
      for (const auto& row : rows_kept(place.session, kSqliteKeys, {table}).rows)
        out.push_back(catalog::text_at(row, 0));
      return out;
    default:
      return byte_key_names(place.session.engine(), grid_table_columns(place, table, fresh));
  }
}

// Names come in the order of `columns`, not necessarily the key's order; a byte column outside the
// primary key is left out.
std::vector<std::string> byte_key_names(records::DbType engine,
                                        const std::vector<records::ColumnInfo>& columns) {
  std::vector<std::string> out;
  for (const records::ColumnInfo& c : columns)
    if (c.primary_key && engines::is_binary_type(engine, c.col_type)) out.push_back(c.name);
  return out;
}

std::optional<Error> missing_table(const Place& place, const std::string& table) {
  connections::Session& s = place.session;
  // Unlike first_count(), an absent row or unreadable number stays empty instead of becoming 0,
  // since 0 here means the table is gone.
  const auto count = [](const catalog::TextRows& r, size_t i) {
    return r.rows.empty() ? std::optional<int64_t>{}
                          : core::parse_integer<int64_t>(catalog::text_at(r.rows[0], i));
  };
  const std::string& home = place.home;
  try {
    switch (s.engine()) {
      case records::DbType::postgres: {
        const auto n = count(rows_kept(s, kPgTableThere, {home, table}), 0);
        // An empty optional also differs from 0, so an unknown count returns here; only a count of
        // exactly 0 goes on to the message.
        if (n != 0) return std::nullopt;
        return Error::format(
            "The table \"{}\" is not in the schema \"{}\" any more: it was dropped, renamed or "
            "moved to another schema; nothing was read.",
            table, home);
      }
      case records::DbType::sqlite: {
        const auto n = count(rows_kept(s, kSqliteTableThere, {table}), 0);
        if (n != 0) return std::nullopt;
        return Error::format(
            "The table \"{}\" is not in the database file any more: it was dropped or renamed; "
            "nothing was read.",
            table);
      }
      default: {
        const auto r = rows_kept(s, kMysqlTableThere, {home, home, table});
        const auto schema = count(r, 0), tables = count(r, 1);
        // Counts of 1 and 0 mean the table alone is gone, 0 and 0 the database as well; an unknown
        // count or a table found ends with no Error.
        if (!schema || !tables || *tables != 0) return std::nullopt;
        // A rename moves the tables first and drops the old database last.
        if (*schema == 0)
          return Error::format(
              "The database \"{}\" does not exist any more: it was dropped or renamed; nothing "
              "was read.",
              home);
        return Error::format(
            "The table \"{}\" is not in the database \"{}\" any more: it was dropped, renamed "
            "or moved to another database (a database rename moves its tables first); nothing "
            "was read.",
            table, home);
      }
    }
  } catch (const Error&) {
    // Unknown is not "gone": the caller keeps the error it had.
  }
  return std::nullopt;
}

// SQLite reports a missing table under its general error code, so this can be true for other
// faults such as a syntax error. The mask drops the extended part of the code: 257 is 256 + 1 and
// counts as 1.
bool may_be_missing_table(const Error& e) {
  return is_mysql_error(e, 1146) || is_mysql_error(e, 1049) || is_postgres_state(e, "42P01") ||
         is_postgres_state(e, "3F000") || (e.kind() == ErrorKind::sqlite && (e.code() & 0xff) == 1);
}

void ask_table_is_there(const Place& place, const std::string& table) {
  try {
    rows_kept(place.session, fmt::format("SELECT 1 FROM {} WHERE 1 = 0", table_name(place, table)),
              {});
  } catch (const Error& e) {
    if (!may_be_missing_table(e)) throw;
    // missing_table() swallows the Error of its own read, so when it cannot confirm, the bare
    // throw below passes on the server's first answer.
    if (auto gone = missing_table(place, table)) throw *gone;
    throw;
  }
}

// Clears what is kept at this moment; a read already under way on another thread may still add its
// entry afterwards.
void forget_table_facts() {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  f.entries.clear();
}

}  // namespace quorsql::grid
