// Times one grid page of 500 rows of the benchmark table with a filter and a
// sort on the indexed column qty, total count included, on one engine.
//
//   grid_bench mariadb|postgres
//
// Reads the QUORSQL_TEST_* variables of the test servers and
// QUORSQL_BENCH_DATABASE / QUORSQL_BENCH_TABLE (default quorsql_bench /
// bench_rows). Creates the index on qty when it is missing. Prints:
//   page <engine> rows=<n> total=<n> ms=<median of 20> best_ms=<best>
//   target page_ms_<engine> 100 ratio <median / 100>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/bench_profile.hpp"
#include "core/error.hpp"
#include "grid/grid_ops.hpp"

int main(int argc, char** argv) {
  using namespace quorsql;
  using bench::env;
  using Clock = std::chrono::steady_clock;
  if (argc != 2 || (std::string(argv[1]) != "mariadb" && std::string(argv[1]) != "postgres")) {
    std::fprintf(stderr, "usage: grid_bench mariadb|postgres\n");
    return 2;
  }
  const std::string engine = argv[1];
  const bool pg = engine == "postgres";
  records::Connection conn = bench::server_profile(pg, "grid-bench");
  const std::string database = env("QUORSQL_BENCH_DATABASE", "quorsql_bench");
  const std::string table = env("QUORSQL_BENCH_TABLE", "bench_rows");
  conn.database = database;

  try {
    {
      grid::RowSession s(conn, database);
      const std::string t = pg ? "\"" + table + "\"" : "`" + table + "`";
      if (pg) {
        s.execute("CREATE INDEX IF NOT EXISTS bench_rows_qty ON " + t + " (qty)", {});
      } else {
        const auto have = s.rows(
            "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
            "TABLE_NAME = ? AND INDEX_NAME = 'bench_rows_qty'",
            {table});
        if (have.rows.empty()) s.execute("CREATE INDEX bench_rows_qty ON " + t + " (qty)", {});
      }
    }
    records::GridFilter filter;
    filter.conditions = {{"qty", records::FilterOp::ge, "45000"}};
    const records::GridSort sort{"qty", true};
    std::vector<double> ms;
    records::QueryResult last;
    for (int i = 0; i < 21; ++i) {
      const auto t0 = Clock::now();
      last = grid::query_table_data(conn, database, table, 500, 0, filter, sort);
      // The first call opens the pool; it is not a page read.
      if (i != 0)
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("page %s rows=%zu total=%llu ms=%.2f best_ms=%.2f\n", engine.c_str(),
                last.rows.size(), static_cast<unsigned long long>(last.rows_total), median, ms[0]);
    std::printf("target page_ms_%s 100 ratio %.3f\n", engine.c_str(), median / 100.0);
    if (last.rows.size() != 500) {
      std::fprintf(stderr, "[grid-bench] expected a full page of 500 rows\n");
      return 1;
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "[grid-bench] %s\n", e.what());
    return 1;
  }
  return 0;
}
