/*
 * Builds database connection pools and keeps the MySQL and PostgreSQL ones in two maps, so callers
 * with equal connection settings share a pool. A cached lookup computes the key, returns an open
 * pool if the map has one, and otherwise creates a pool and inserts it. Creation gives each pool a
 * factory and liveness test, then installs the checks that decide whether a returned connection is
 * kept. SQLite pools and the single-connection MySQL pools bypass the maps and belong to their
 * caller. Removing an entry and closing a pool are separate steps, so a forgotten pool keeps
 * serving those who hold it.
 */
#include "connections/pool_registry.hpp"

#include <mutex>
#include <unordered_map>

#include <fmt/core.h>

#include "connections/connect_options.hpp"
#include "core/error.hpp"
#include "engines/quote.hpp"

namespace quorsql::connections {
namespace {

// One map from pool key to pool, guarded by its own mutex. Each entry also records the profile id,
// so that all pools of a profile can be found without taking keys apart.
template <typename P>
struct PoolMapOf {
  struct Entry {
    std::shared_ptr<P> pool;
    std::string profile_id;
  };
  std::mutex mu;
  std::unordered_map<std::string, Entry> entries;

  std::shared_ptr<P> find_open(const std::string& key) {
    std::lock_guard lock(mu);
    auto it = entries.find(key);
    // A closed pool counts as a miss. Its entry stays until an insert under the same key replaces
    // it or a removal takes it out.
    if (it == entries.end() || it->second.pool->is_closed()) return nullptr;
    return it->second.pool;
  }
  void insert(const std::string& key, std::shared_ptr<P> pool, const std::string& id) {
    std::lock_guard lock(mu);
    // Replaces an entry already under this key; the map then gives up its handle to the old pool,
    // which lives on while others hold it.
    entries[key] = Entry{std::move(pool), id};
  }
  std::shared_ptr<P> remove(const std::string& key) {
    std::lock_guard lock(mu);
    auto it = entries.find(key);
    if (it == entries.end()) return nullptr;
    // The handle is moved out and returned, so if it is the last one, the pool and its connections
    // are destroyed in the caller, after the mutex is released.
    auto pool = std::move(it->second.pool);
    entries.erase(it);
    return pool;
  }
  std::vector<std::shared_ptr<P>> remove_profile(const std::string& id) {
    std::vector<std::shared_ptr<P>> out;
    std::lock_guard lock(mu);
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->second.profile_id == id) {
        out.push_back(std::move(it->second.pool));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
};

// Built on the first call, which the language makes thread-safe, and shared by the whole process.
PoolMapOf<MysqlPool>& mysql_map() {
  static PoolMapOf<MysqlPool> m;
  return m;
}

PoolMapOf<PgPool>& pg_map() {
  static PoolMapOf<PgPool> m;
  return m;
}

// Back to the state a fresh pool connection has: the pool's database, its
// session statement and after-connect hook, no transaction.
bool mysql_reset(engines::mysql::Connection& c, const engines::mysql::ConnectOptions& opts,
                 const std::function<void(engines::mysql::Connection&)>& hook) {
  // Also forgets the statements kept on the session, which the reset drops.
  c.reset_session();
  // A borrower may have switched databases, so the pool's own is selected again. For a pool
  // without one, the connection is kept only if no database is selected now.
  if (opts.database) {
    c.execute("USE " + engines::quote_ident(records::DbType::mariadb, *opts.database));
  } else if (c.query_value("SELECT DATABASE()")) {
    // There is no statement that leaves a database again.
    return false;
  }
  if (!opts.session_statement.empty()) c.execute(opts.session_statement);
  // Runs the same hook as the factory, because the session reset has undone the session settings
  // it made.
  hook(c);
  return true;
}

bool pg_reset(engines::postgres::Connection& c) {
  // An open or failed transaction can be rolled back and the session then reset. The remaining
  // states, such as a command still running or a lost connection, return false, and the pool
  // closes the connection.
  switch (c.transaction_status()) {
    case PQTRANS_IDLE:
      break;
    case PQTRANS_INTRANS:
    case PQTRANS_INERROR:
      // DISCARD ALL is refused inside a transaction block.
      c.execute("ROLLBACK");
      if (c.transaction_status() != PQTRANS_IDLE) return false;
      break;
    default:
      return false;
  }
  // Also forgets the statements kept on the session, which DISCARD ALL drops.
  c.reset_session();
  return true;
}

// The factory lambda copies the options and hook, which lets the session reset take the originals
// by move further down. Creation has already opened and returned one connection before the three
// tests are installed; that connection has run nothing but the factory's steps.
std::shared_ptr<MysqlPool> make_mysql_pool(engines::mysql::ConnectOptions opts,
                                           PoolSettings settings,
                                           std::function<void(engines::mysql::Connection&)> hook) {
  auto p = MysqlPool::create(
      settings,
      [opts, hook] {
        auto c = engines::mysql::Connection::connect(opts);
        hook(*c);
        return c;
      },
      [](engines::mysql::Connection& c) { return c.ping(); });
  p->set_quick_test([](engines::mysql::Connection& c) { return c.socket_quiet(); });
  p->set_return_test([](engines::mysql::Connection& c) { return c.idle(); });
  p->set_session_reset([opts = std::move(opts), hook = std::move(hook)](
                           engines::mysql::Connection& c) { return mysql_reset(c, opts, hook); });
  return p;
}

}  // namespace

std::string pool_key(const records::Connection& conn, std::string_view database) {
  // For example, id a1, user app, host db, port 3306, database shop and start schema s1 give
  // "a1:app@db:3306/shop#s1". A change to any of these leads to a different pool.
  std::string key =
      fmt::format("{}:{}@{}:{}/{}", conn.id, conn.username, conn.host, conn.port, database);
  if (conn.start_schema) key += "#" + *conn.start_schema;
  return key;
}

PoolSettings cached_pool_settings(const records::Connection& conn) {
  PoolSettings s;
  // A tunnel that is configured but disabled counts as none and gets 10.
  s.max_connections = conn.ssh && conn.ssh->enabled ? 3 : 10;
  return s;
}

std::shared_ptr<MysqlPool> get_mysql_pool(const records::Connection& conn,
                                          const std::string& database) {
  const std::string key = pool_key(conn, database);
  if (auto p = mysql_map().find_open(key)) return p;
  auto p = create_mysql_pool(conn, database);
  // No lock is held between the lookup and this insert, so two callers missing together each
  // create a pool. The later insert stays in the map, and the other caller goes on with its own
  // handle.
  mysql_map().insert(key, p, conn.id);
  return p;
}

std::shared_ptr<PgPool> get_pg_pool(const records::Connection& conn, const std::string& database) {
  const std::string key = pool_key(conn, database);
  if (auto p = pg_map().find_open(key)) return p;
  auto p = create_pg_pool(conn, database);
  pg_map().insert(key, p, conn.id);
  return p;
}

std::shared_ptr<MysqlPool> create_mysql_pool(const records::Connection& conn,
                                             const std::string& database) {
  return make_mysql_pool(mysql_connect_options(conn, database), cached_pool_settings(conn),
                         mysql_after_connect);
}

std::shared_ptr<PgPool> create_pg_pool(const records::Connection& conn,
                                       const std::string& database) {
  auto opts = pg_connect_options(conn, database);
  auto p = PgPool::create(
      cached_pool_settings(conn), [opts] { return engines::postgres::Connection::connect(opts); },
      [](engines::postgres::Connection& c) { return c.ping(); });
  p->set_quick_test([](engines::postgres::Connection& c) { return c.socket_quiet(); });
  p->set_session_reset(pg_reset);
  p->set_return_test([](engines::postgres::Connection& c) { return c.idle(); });
  {
    // The first connection is fresh, so this is the schema every
    // connection of the pool starts in.
    auto first = p->acquire();
    // The server answers NULL when no schema on the search path exists, and home is then empty.
    // The block ends the lease, so the connection is idle again before the pool is returned.
    p->set_home(first->query_value("SELECT current_schema()").value_or(""));
  }
  return p;
}

std::shared_ptr<SqlitePool> get_sqlite_pool(const records::Connection& conn) {
  const std::string target = conn.host;
  PoolSettings s;
  s.max_connections = 10;
  auto p = SqlitePool::create(
      s, [target] { return engines::sqlite::Database::open(target); },
      [](engines::sqlite::Database& db) { return db.ping(); });
  // A connection returned with a transaction open is closed instead of reused. No session reset is
  // installed, so a lease marked for reset is closed as well.
  p->set_return_test([](engines::sqlite::Database& db) { return !db.in_transaction(); });
  return p;
}

std::shared_ptr<MysqlPool> open_mysql_pool_with_init(const records::Connection& conn,
                                                     const std::string& database,
                                                     std::vector<std::string> statements) {
  auto opts = mysql_connect_options(conn, database);
  PoolSettings s;
  s.max_connections = 1;
  // The statements become the pool's hook, so they run on each new connection and again after each
  // session reset.
  return make_mysql_pool(std::move(opts), s,
                         [statements = std::move(statements)](engines::mysql::Connection& c) {
                           mysql_init_after_connect(c, statements);
                         });
}

void mysql_after_connect(engines::mysql::Connection& c) {
  try {
    c.execute("SET SESSION system_versioning_alter_history = KEEP");
  } catch (const Error&) {
    // Servers without system versioning do not know the variable.
  }
}

void mysql_init_after_connect(engines::mysql::Connection& c,
                              const std::vector<std::string>& statements) {
  for (const auto& sql : statements) {
    try {
      c.execute(sql);
    } catch (const Error&) {
      // The caller's session statements are best effort, one by one.
    }
  }
}

void close_pools(const records::Connection& conn, const std::string& database) {
  const std::string key = pool_key(conn, database);
  // Removing comes first, so callers arriving during the wait miss the map and get a new pool. The
  // calling thread must hold no lease of these pools, or the wait would not end.
  if (auto p = mysql_map().remove(key)) p->close();
  if (auto p = pg_map().remove(key)) p->close();
}

void forget_pools_for(const records::Connection& conn) {
  mysql_map().remove_profile(conn.id);
  pg_map().remove_profile(conn.id);
}

void forget_cached_pool(PoolMap map, const records::Connection& conn, const std::string& database) {
  const std::string key = pool_key(conn, database);
  if (map == PoolMap::mysql)
    mysql_map().remove(key);
  else
    pg_map().remove(key);
}

std::shared_ptr<MysqlPool> cached_mysql_pool(const records::Connection& conn,
                                             const std::string& database) {
  // Reads the map directly instead of through find_open, so a pool that is closed but still listed
  // is returned too.
  std::lock_guard lock(mysql_map().mu);
  auto it = mysql_map().entries.find(pool_key(conn, database));
  return it == mysql_map().entries.end() ? nullptr : it->second.pool;
}

std::shared_ptr<PgPool> cached_pg_pool(const records::Connection& conn,
                                       const std::string& database) {
  std::lock_guard lock(pg_map().mu);
  auto it = pg_map().entries.find(pool_key(conn, database));
  return it == pg_map().entries.end() ? nullptr : it->second.pool;
}

}  // namespace quorsql::connections
