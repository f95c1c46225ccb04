// Times write_database_dump of the benchmark database on MariaDB or
// PostgreSQL (argument "mariadb" or "postgres") into a file, or of an
// SQLite file ("sqlite" FILE SOURCE), and prints
// "ours dump_<engine> seconds=... max_rss_kb=...".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "backup/database_dump.hpp"
#include "common/bench_profile.hpp"
#include "core/error.hpp"

int main(int argc, char** argv) {
  using namespace quorsql;
  const std::string engine = argc > 1 ? argv[1] : "mariadb";
  const bool pg = engine == "postgres";
  std::string database = bench::env("QUORSQL_BENCH_DATABASE", "quorsql_bench");
  const std::string out = argc > 2 ? argv[2] : "/tmp/quorsql-dump-bench.sql";
  records::Connection conn;
  if (engine == "sqlite") {
    if (argc < 4) {
      std::fprintf(stderr, "usage: dump_bench sqlite FILE SOURCE\n");
      return 2;
    }
    conn.id = "bench-dump-sqlite";
    conn.db_type = records::DbType::sqlite;
    conn.host = argv[3];
    database = "main";
  } else {
    conn = bench::server_profile(pg, "bench-dump");
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    backup::write_database_dump(conn, database, out, true);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("ours dump_%s seconds=%.3f max_rss_kb=%ld\n", engine.c_str(), s, ru.ru_maxrss);
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench] dump failed: %s\n", e.text());
    return 1;
  }
  return 0;
}
