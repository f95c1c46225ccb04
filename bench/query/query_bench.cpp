// Runs execute_query of the whole benchmark table on one engine until the
// last row is in the result cache and, with --pages, times pages of 200
// rows near the end. One engine per process, so the peak RSS printed is
// that run's own. The figures go to standard output, or with --print-to to
// that file (so a timed run can send its output to /dev/null like a peer).
//
//   query_bench mariadb|postgres [--pages] [--print-to FILE]
//
// Reads the QUORSQL_TEST_* variables of the test servers and
// QUORSQL_BENCH_DATABASE / QUORSQL_BENCH_TABLE (default quorsql_bench /
// bench_rows). Prints:
//   query <engine> seconds=<s> rows=<n> max_rss_kb=<kb>
//   page <engine> offset=<n> ms=<median of 50 pages>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/bench_profile.hpp"
#include "core/error.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"

int main(int argc, char** argv) {
  using namespace quorsql;
  using bench::env;
  using Clock = std::chrono::steady_clock;
  bool pages = false;
  FILE* out = stdout;
  bool usage =
      argc < 2 || (std::string(argv[1]) != "mariadb" && std::string(argv[1]) != "postgres");
  for (int i = 2; !usage && i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pages") {
      pages = true;
    } else if (a == "--print-to" && i + 1 < argc) {
      out = std::fopen(argv[++i], "w");
      if (out == nullptr) {
        std::perror(argv[i]);
        return 2;
      }
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr, "usage: query_bench mariadb|postgres [--pages] [--print-to FILE]\n");
    return 2;
  }
  const std::string engine = argv[1];
  const bool pg = engine == "postgres";
  records::Connection conn = bench::server_profile(pg, "bench");
  const std::string database = env("QUORSQL_BENCH_DATABASE", "quorsql_bench");
  const std::string table = env("QUORSQL_BENCH_TABLE", "bench_rows");
  conn.database = database;

  try {
    const auto start = Clock::now();
    auto r = query::execute_query(conn, database, "SELECT * FROM " + table, std::nullopt,
                                  std::string("bench-run"));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::fprintf(out, "query %s seconds=%.3f rows=%llu max_rss_kb=%ld\n", engine.c_str(), seconds,
                 static_cast<unsigned long long>(r.rows_total), ru.ru_maxrss);
    if (!pages) {
      if (r.query_id) query::close_query(*r.query_id);
      std::fclose(out);
      return 0;
    }
    if (!r.query_id || r.rows_total < 200) {
      std::fprintf(stderr, "[query-bench] too few rows to page\n");
      return 1;
    }
    const uint64_t offset = r.rows_total - 200;
    std::vector<double> ms;
    for (int i = 0; i < 50; ++i) {
      const auto t0 = Clock::now();
      auto page = query::fetch_query_rows(*r.query_id, offset, 200);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (page.size() != 200) {
        std::fprintf(stderr, "[query-bench] page held %zu rows\n", page.size());
        return 1;
      }
    }
    std::sort(ms.begin(), ms.end());
    std::fprintf(out, "page %s offset=%llu ms=%.3f\n", engine.c_str(),
                 static_cast<unsigned long long>(offset), ms[ms.size() / 2]);
    query::close_query(*r.query_id);
    std::fclose(out);
  } catch (const Error& e) {
    std::fprintf(stderr, "[query-bench] %s\n", e.text());
    return 1;
  }
  return 0;
}
