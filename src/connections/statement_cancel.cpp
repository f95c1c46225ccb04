#include "connections/statement_cancel.hpp"

#include "connections/connect_options.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_stream.hpp"

namespace quorsql::connections {

void kill_mysql_statement(const records::Connection& conn, const std::string& database,
                          std::uint64_t id) {
  auto killer = engines::mysql::Connection::connect(mysql_connect_options(conn, database));
  killer->execute("KILL QUERY " + std::to_string(id));
}

void cancel_pg_statement(const records::Connection& conn, const std::string& database,
                         std::int32_t pid) {
  auto killer = engines::postgres::Connection::connect(pg_connect_options(conn, database));
  engines::postgres::pg_cancel_backend(*killer, pid);
}

}  // namespace quorsql::connections
