#include "connections/statement_cancel.hpp"

#include <chrono>
#include <thread>

#include "connections/connect_options.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "engines/postgres/pg_stream.hpp"

namespace quorsql::connections {
namespace {

// How long a kill waits for the killed thread to leave its statement.
constexpr std::chrono::seconds kKillSettles{3};

}  // namespace

void kill_mysql_statement(const records::Connection& conn, const std::string& database,
                          std::uint64_t id) {
  auto killer = engines::mysql::Connection::connect(mysql_connect_options(conn, database));
  const std::string thread = std::to_string(id);
  killer->execute("KILL QUERY " + thread);
  // The kill only marks the thread: until it wakes, a lock it waits for
  // may still be granted and the statement run. Answer once it has left
  // the statement, so a caller that ends the program after this leaves
  // nothing running there.
  const auto until = std::chrono::steady_clock::now() + kKillSettles;
  const std::string running =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + thread +
      " AND INFO IS NOT NULL";
  try {
    while (killer->query_value(running).value_or("0") != "0" &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } catch (const Error&) {
    // The kill went; only its settling could not be watched.
  }
}

void cancel_pg_statement(const records::Connection& conn, const std::string& database,
                         std::int32_t pid) {
  auto killer = engines::postgres::Connection::connect(pg_connect_options(conn, database));
  engines::postgres::pg_cancel_backend(*killer, pid);
}

}  // namespace quorsql::connections
