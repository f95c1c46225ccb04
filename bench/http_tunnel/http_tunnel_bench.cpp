// execute_query of the same 100,000-row query on the MariaDB pool and
// through the HTTP tunnel, alternating, several rounds; prints the best time
// of each and their ratio. Each run ends when its last row is in the result
// cache, so both sides do the whole work a user waits for. Afterwards the two
// caches are compared row by row.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/bench_profile.hpp"
#include "../common/rounds.hpp"
#include "core/error.hpp"
#include "query/query_run.hpp"
#include "query/result_cache.hpp"

namespace {

using namespace quorsql;
using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  records::QueryResult result;
};

Run run(const records::Connection& conn, const std::string& database, const std::string& sql) {
  Run r;
  const auto t0 = Clock::now();
  r.result = query::execute_query(conn, database, sql, std::nullopt, std::nullopt);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return r;
}

void release(const Run& r) {
  if (r.result.query_id) query::close_query(*r.result.query_id);
}

}  // namespace

int main() {
  using bench::env;
  records::Connection direct = bench::server_profile(false, "bench-http-direct");
  const std::string database = env("QUORSQL_TEST_MYSQL_DATABASE");
  direct.database = database;
  records::Connection tunnel = direct;
  tunnel.id = "bench-http-tunnel";
  tunnel.ssl.reset();
  records::HttpTunnelConfig t;
  t.enabled = true;
  t.url = env("QUORSQL_TEST_TUNNEL_URL");
  t.key = env("QUORSQL_TEST_TUNNEL_KEY");
  tunnel.http_tunnel = t;

  const std::string db = env("QUORSQL_BENCH_DATABASE", ""), table = env("QUORSQL_BENCH_TABLE", "");
  const std::string sql =
      !db.empty() && !table.empty()
          ? "SELECT * FROM `" + db + "`.`" + table + "` ORDER BY id LIMIT 100000"
          : "SELECT seq, seq * 7, CONCAT('code-', seq), REPEAT(SHA2(seq, 256), 4), "
            "TIMESTAMP('2024-01-01') + INTERVAL seq MICROSECOND, seq / 3 FROM seq_1_to_100000";
  const int rounds = std::max(1, std::stoi(env("QUORSQL_BENCH_RUNS", "3")));

  try {
    release(run(direct, database, sql));  // warm the server's caches and the pool
    double best_direct = 1e9, best_tunnel = 1e9;
    std::vector<double> directs, tunnels;
    Run d, tu;
    for (int i = 0; i < rounds; ++i) {
      release(d);
      release(tu);
      d = run(direct, database, sql);
      tu = run(tunnel, database, sql);
      best_direct = std::min(best_direct, d.seconds);
      best_tunnel = std::min(best_tunnel, tu.seconds);
      directs.push_back(d.seconds);
      tunnels.push_back(tu.seconds);
    }
    if (tu.result.truncated || d.result.rows_total != 100000 ||
        tu.result.rows_total != d.result.rows_total) {
      std::fprintf(stderr, "[bench http_tunnel] %llu rows direct, %llu through the tunnel%s\n",
                   static_cast<unsigned long long>(d.result.rows_total),
                   static_cast<unsigned long long>(tu.result.rows_total),
                   tu.result.truncated ? " (cut off)" : "");
      return 1;
    }
    // Same rows, cell for cell; type names differ by design (the tunnel
    // knows type numbers only).
    uint64_t differing = 0;
    const auto a = query::fetch_query_rows(*d.result.query_id, 0, d.result.rows_total);
    const auto b = query::fetch_query_rows(*tu.result.query_id, 0, tu.result.rows_total);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      for (size_t j = 0; j < a[i].size() && j < b[i].size(); ++j)
        if (a[i][j] != b[i][j]) {
          if (differing++ == 0)
            std::fprintf(stderr,
                         "[bench http_tunnel] row %zu column %zu: '%s' direct, '%s' tunnel\n", i, j,
                         a[i][j].value_or("NULL").c_str(), b[i][j].value_or("NULL").c_str());
        }
    release(d);
    release(tu);
    std::printf("bench http_tunnel_100k_rows direct seconds=%.3f rows=%llu\n", best_direct,
                static_cast<unsigned long long>(d.result.rows_total));
    std::printf("bench http_tunnel_100k_rows tunnel seconds=%.3f rows=%llu differing_cells=%llu\n",
                best_tunnel, static_cast<unsigned long long>(tu.result.rows_total),
                static_cast<unsigned long long>(differing));
    bench::print_paired_ratio("http_tunnel_100k_rows", tunnels, directs);
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench http_tunnel] %s\n", e.text());
    return 1;
  }
  return 0;
}
