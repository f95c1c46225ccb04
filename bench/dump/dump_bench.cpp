// Times write_database_dump of the benchmark database on MariaDB or
// PostgreSQL (argument "mariadb" or "postgres") into a file, and prints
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
  const bool pg = argc > 1 && std::string(argv[1]) == "postgres";
  const std::string database = bench::env("QUORSQL_BENCH_DATABASE", "quorsql_bench");
  const std::string out = argc > 2 ? argv[2] : "/tmp/quorsql-dump-bench.sql";
  records::Connection conn = bench::server_profile(pg, "bench-dump");
  try {
    const auto start = std::chrono::steady_clock::now();
    backup::write_database_dump(conn, database, out, true);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("ours dump_%s seconds=%.3f max_rss_kb=%ld\n", pg ? "postgres" : "mariadb", s,
                ru.ru_maxrss);
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench] dump failed: %s\n", e.text());
    return 1;
  }
  return 0;
}
