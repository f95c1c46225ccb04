#include "transfer/exec_sql.hpp"

#include "connections/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/quote.hpp"
#include "script/split.hpp"

namespace quorsql::transfer {

std::vector<std::string> mysql_destination_statements(std::string_view sql) {
  return script::split_sql_script(sql, script::ScriptDialect::mysql_family);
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
  connections::MysqlSession session(destination, database);
  auto statements = mysql_destination_statements(sql);
  if (statements.empty()) return;
  // The statements name their tables only: the session is put on the
  // database first (a pooled one may stand in another). One batch, so over
  // the tunnel they share one server session too.
  if (!database.empty())
    statements.insert(statements.begin(),
                      "USE " + engines::quote_ident(records::DbType::mysql, database));
  session.batch_checked(statements);
}

}  // namespace quorsql::transfer
