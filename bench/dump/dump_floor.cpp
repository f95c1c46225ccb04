// The floor under a MariaDB dump of the benchmark table: the dump's own
// SELECT, read on a session of its own as the dump reads it (the session's
// table read), every row dropped as it arrives. What it takes is the server
// sending the rows; a dump can only add to it. Prints
// "floor dump_mariadb rows=... seconds=...".
#include <chrono>
#include <cstdio>
#include <string>

#include "common/bench_profile.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "core/error.hpp"
#include "dump_text/dump_text.hpp"
#include "scripting/table_ddl.hpp"

int main() {
  using namespace quorsql;
  const std::string database = bench::env("QUORSQL_BENCH_DATABASE", "quorsql_bench");
  const std::string table = bench::env("QUORSQL_BENCH_TABLE", "bench_rows");
  const records::Connection conn = bench::server_profile(false, "bench-dump-floor");
  try {
    const engines::TableDdl ddl = scripting::table_ddl(conn, database, table);
    const std::string sql = dump_text::dump_select_sql(conn.db_type, table, ddl, std::nullopt, {},
                                                       std::nullopt, 0, database, true);
    auto session = connections::MysqlSession::dedicated(conn, database, {});
    const auto start = std::chrono::steady_clock::now();
    uint64_t rows = 0;
    session.read_table(sql, [](uint64_t, uint64_t) -> std::string { return {}; },
                       {[](auto) {}, [&rows](const engines::mysql::Row&) { ++rows; }});
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("floor dump_mariadb rows=%llu seconds=%.3f\n",
                static_cast<unsigned long long>(rows), s);
    if (rows == 0) {
      std::fprintf(stderr, "[bench] the floor read no rows of %s\n", table.c_str());
      return 1;
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench] floor read failed: %s\n", e.text());
    return 1;
  }
  return 0;
}
