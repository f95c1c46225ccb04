#include "transfer/exec_sql.hpp"

#include "connections/pool_registry.hpp"
#include "core/text.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/quote.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::transfer {
namespace {

bool uses_tunnel(const records::Connection& conn) {
  return conn.http_tunnel && conn.http_tunnel->enabled;
}

// Until the restore's splitter is merged: statements end at ";" outside
// quotes, quoted names and comments, with MySQL's rules (a backslash
// escapes inside quotes, "#" starts a comment).
std::vector<std::string> split_script(std::string_view sql) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      const size_t start = i;
      for (++i; i < sql.size() && sql[i] != c; ++i)
        if (sql[i] == '\\' && c != '`') ++i;
      current.append(sql.substr(start, i - start + 1));
      continue;
    }
    if (c == '#' || (c == '-' && sql.substr(i, 3) == "-- ")) {
      const size_t end = sql.find('\n', i);
      current.append(sql.substr(i, end == std::string_view::npos ? end : end - i));
      i = end == std::string_view::npos ? sql.size() : end - 1;
      continue;
    }
    if (c == '/' && sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? sql.size() : end + 2;
      current.append(sql.substr(i, stop - i));
      i = stop - 1;
      continue;
    }
    if (c == ';') {
      out.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  out.push_back(std::move(current));
  return out;
}

}  // namespace

std::vector<std::string> mysql_destination_statements(std::string_view sql) {
  std::vector<std::string> out;
  for (auto& s : split_script(sql))
    if (!core::trim_ascii(s).empty()) out.push_back(std::string(core::trim_ascii(s)));
  return out;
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
      const auto pool = connections::get_sqlite_pool(destination);
      try {
        auto lease = pool->acquire();
        lease->execute(sql);
      } catch (...) {
        pool->close();
        throw;
      }
      pool->close();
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
