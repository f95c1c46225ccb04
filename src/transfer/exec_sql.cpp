#include "transfer/exec_sql.hpp"

#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/quote.hpp"
#include "restore/split.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::transfer {
namespace {

bool uses_tunnel(const records::Connection& conn) {
  return conn.http_tunnel && conn.http_tunnel->enabled;
}

}  // namespace

std::vector<std::string> mysql_destination_statements(std::string_view sql) {
  return restore::split_sql_script(sql, restore::ScriptDialect::mysql_family);
}

void transfer_exec_sql(const records::Connection& destination, const std::string& database,
                       std::string_view sql) {
  switch (destination.db_type) {
    case records::DbType::postgres: {
      const auto pool = connections::get_pg_pool(destination, database);
      auto lease = pool->acquire();
      lease->execute(sql);
      return;
    }
    case records::DbType::sqlite: {
      connections::ScopedSqliteLease lease(destination);
      lease->execute(sql);
      return;
    }
    case records::DbType::mssql:
      engines::mssql::mssql_run_query(destination, database, std::string(sql), {});
      return;
    case records::DbType::mysql:
    case records::DbType::mariadb:
      break;
  }
  if (uses_tunnel(destination)) {
    const auto statements = mysql_destination_statements(sql);
    if (statements.empty()) return;
    tunnels::http::tunnel_batch_checked(destination, database, statements);
    return;
  }
  const auto pool = connections::get_mysql_pool(destination, database);
  const auto statements = mysql_destination_statements(sql);
  if (statements.empty()) return;
  auto lease = pool->acquire();
  // The pooled session may stand in another database; the statements name
  // their tables only.
  if (!database.empty())
    lease->execute("USE " + engines::quote_ident(records::DbType::mysql, database));
  for (const auto& s : statements) lease->execute(s);
}

}  // namespace quorsql::transfer
