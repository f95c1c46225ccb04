// Connection pools for profiles: the process-wide registries of cached
// MySQL-family and PostgreSQL pools (one pool per pool key, shared by every
// command and the scheduled backups), SQLite pools opened per operation,
// and one-off MySQL pools of a single connection with statements of the
// caller's choice run on it as it opens.
//
// Thread safety: every function may be called from any thread. Each map has
// its own mutex, held only to look up, insert or remove an entry; never
// while options are built, a tunnel starts, a connection opens or a pool
// closes, so a slow server delays nobody else. The two are never held
// together.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connections/pool.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "records/connection.hpp"

namespace quorsql::connections {

using MysqlPool = Pool<engines::mysql::Connection>;
using PgPool = Pool<engines::postgres::Connection>;
using SqlitePool = Pool<engines::sqlite::Database>;

// "{id}:{username}@{host}:{port}/{database}", values as they stand, then
// "#" and the start schema when the profile names one.
std::string pool_key(const records::Connection& conn, std::string_view database);

// Size of a cached pool: 3 through an SSH tunnel, else 10.
PoolSettings cached_pool_settings(const records::Connection& conn);

// The cached pool of the key, created on a miss (or when the cached one was
// closed). Throws Error with the connect-option or driver text; a failed
// creation caches nothing.
std::shared_ptr<MysqlPool> get_mysql_pool(const records::Connection& conn,
                                          const std::string& database);
std::shared_ptr<PgPool> get_pg_pool(const records::Connection& conn, const std::string& database);

// A new pool, not cached, with its first connection open.
std::shared_ptr<MysqlPool> create_mysql_pool(const records::Connection& conn,
                                             const std::string& database);
std::shared_ptr<PgPool> create_pg_pool(const records::Connection& conn,
                                       const std::string& database);

// A new SQLite pool on the file the profile's `host` names (plain path or
// "sqlite:" URL); the file must exist. Belongs to the caller's operation;
// ScopedSqliteLease (scoped_sqlite_lease.hpp) holds it and closes it.
std::shared_ptr<SqlitePool> get_sqlite_pool(const records::Connection& conn);

// A new MySQL pool of exactly one connection, not cached; every connection
// it opens runs `statements` in order, ignoring their failures. The caller
// closes it when its work ends.
std::shared_ptr<MysqlPool> open_mysql_pool_with_init(const records::Connection& conn,
                                                     const std::string& database,
                                                     std::vector<std::string> statements);

// The after-connect hooks. Failures of the statements are ignored so the
// connection always joins the pool.
void mysql_after_connect(engines::mysql::Connection& c);
void mysql_init_after_connect(engines::mysql::Connection& c,
                              const std::vector<std::string>& statements);

// Removes the key's pool from both maps and closes each one, waiting for the
// connections still in use. Never fails.
void close_pools(const records::Connection& conn, const std::string& database);

// For the connection store when a profile is saved or deleted: removes every
// cached pool of the profile's id from the maps, whatever database, user or
// host it was made for, so the next use connects with the new settings.
// Closes nothing: a command or backup still holding one of these pools goes
// on with it, and the pool closes its connections when the last holder lets
// go. Never fails.
void forget_pools_for(const records::Connection& conn);

enum class PoolMap { mysql, postgres };
// Removes the key's entry from one map without closing its pool: holders
// of the handle go on using it. Never fails.
void forget_cached_pool(PoolMap map, const records::Connection& conn, const std::string& database);
// The cached pool of the key, or nullptr (for tests and diagnostics).
std::shared_ptr<MysqlPool> cached_mysql_pool(const records::Connection& conn,
                                             const std::string& database);
std::shared_ptr<PgPool> cached_pg_pool(const records::Connection& conn,
                                       const std::string& database);

}  // namespace quorsql::connections
