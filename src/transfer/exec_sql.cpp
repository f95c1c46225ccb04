#include "transfer/exec_sql.hpp"

#include <algorithm>

#include "connections/mysql/mysql_session.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/quote.hpp"
#include "script/statement_splitter.hpp"

namespace quorsql::transfer {

std::vector<std::string> mysql_destination_statements(std::string_view sql) {
  std::vector<std::string> statements;
  for (script::Statement& s : script::split_sql_script(sql, script::ScriptDialect::mysql_family))
    if (s.kind != script::StatementKind::delimiter) statements.push_back(std::move(s.text));
  return statements;
}

void transfer_exec_sql(connections::Session& session, std::string_view sql) {
  if (!records::is_mysql_family(session.engine())) {
    // The text goes whole: the engine runs each of its statements in turn.
    session.execute(sql);
    return;
  }
  auto statements = mysql_destination_statements(sql);
  if (statements.empty()) return;
  session.mysql_statement([&](connections::MysqlSession& mysql) {
    // The statements name their tables only: the session is put on the
    // database first (a pooled one may stand in another). One batch, so
    // over the tunnel they share one server session too.
    if (!mysql.database().empty())
      statements.insert(statements.begin(),
                        "USE " + engines::quote_ident(records::DbType::mysql, mysql.database()));
    mysql.batch_checked(statements);
  });
}

void transfer_exec_sql(const records::Connection& destination, const std::string& database,
                       std::string_view sql) {
  if (destination.db_type == records::DbType::mssql) {
    engines::mssql::mssql_run_query(destination, database, std::string(sql), {});
    return;
  }
  transfer_exec_sql(*connections::Session::open(destination, database), sql);
}

namespace {

// MySQL 8 refuses the mode NO_AUTO_CREATE_USER that MariaDB still sets by
// default; it only concerned GRANT, never a definition.
std::optional<std::string> mode_for(records::DbType destination,
                                    const std::optional<std::string>& sql_mode) {
  if (!sql_mode || destination != records::DbType::mysql) return sql_mode;
  std::vector<std::string> kept;
  std::string_view rest = *sql_mode;
  while (!rest.empty()) {
    const size_t comma = std::min(rest.find(','), rest.size());
    const std::string_view word = rest.substr(0, comma);
    if (!core::iequals_ascii(core::trim_ascii(word), "NO_AUTO_CREATE_USER"))
      kept.emplace_back(word);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  return core::join(kept, ",");
}

}  // namespace

void transfer_exec_definition(const records::Connection& destination, const std::string& database,
                              const std::string& definition,
                              const std::optional<std::string>& sql_mode) {
  if (!records::is_mysql_family(destination.db_type))
    return transfer_exec_sql(destination, database, definition);
  connections::MysqlSession session(destination, database);
  session.reset_on_return();
  auto statements =
      connections::definition_statements(definition, mode_for(destination.db_type, sql_mode));
  if (!database.empty())
    statements.insert(statements.begin(),
                      "USE " + engines::quote_ident(records::DbType::mysql, database));
  session.batch_checked(statements);
}

}  // namespace quorsql::transfer
