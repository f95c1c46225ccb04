// execute_query of the same query on the MariaDB pool and through the HTTP
// tunnel, for each row count asked (100,000 and 1,000,000 by default): a
// warm-up round of each side, then paired rounds that alternate the sides,
// and the ratio of the tunnel's time to the direct road's taken round by
// round. Each run ends when its last row is in the result cache, so both
// sides do the whole work a user waits for; afterwards the two caches are
// compared row by row. The peak memory of each side is that of a process
// of its own (this program again, with --peak), which runs one query.
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

struct Profiles {
  records::Connection direct, tunnel;
  std::string database;
};

Profiles profiles() {
  using bench::env;
  Profiles p;
  p.direct = bench::server_profile(false, "bench-http-direct");
  p.database = env("QUORSQL_TEST_MYSQL_DATABASE");
  p.direct.database = p.database;
  p.tunnel = p.direct;
  p.tunnel.id = "bench-http-tunnel";
  p.tunnel.ssl.reset();
  records::HttpTunnelConfig t;
  t.enabled = true;
  t.url = env("QUORSQL_TEST_TUNNEL_URL");
  t.key = env("QUORSQL_TEST_TUNNEL_KEY");
  p.tunnel.http_tunnel = t;
  return p;
}

std::string query_of(uint64_t rows) {
  using bench::env;
  const std::string db = env("QUORSQL_BENCH_DATABASE", ""), table = env("QUORSQL_BENCH_TABLE", "");
  const std::string n = std::to_string(rows);
  if (!db.empty() && !table.empty() && rows <= 100000)
    return "SELECT * FROM `" + db + "`.`" + table + "` ORDER BY id LIMIT " + n;
  return "SELECT seq, seq * 7, CONCAT('code-', seq), REPEAT(SHA2(seq, 256), 4), "
         "TIMESTAMP('2024-01-01') + INTERVAL seq MICROSECOND, seq / 3 FROM seq_1_to_" +
         n;
}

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

// The process's peak resident memory in kB (VmHWM).
uint64_t peak_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) {
      uint64_t v = 0;
      const char* p = line.data() + 6;
      while (*p == ' ' || *p == '\t') ++p;
      std::from_chars(p, line.data() + line.size(), v);
      return v;
    }
  return 0;
}

// The peak of a process of its own that runs `side`'s query of `rows` once.
uint64_t side_peak_kb(const char* self, const std::string& side, uint64_t rows) {
  const std::string cmd = std::string("'") + self + "' --peak " + side + " " + std::to_string(rows);
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  uint64_t kb = 0;
  if (std::fscanf(p, "peak_kb=%llu", reinterpret_cast<unsigned long long*>(&kb)) != 1) kb = 0;
  const int status = pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kb : 0;
}

// Cells that differ between the two caches, read in slices.
uint64_t differing_cells(const records::QueryResult& a, const records::QueryResult& b) {
  uint64_t differing = 0;
  constexpr uint64_t kSlice = 20000;
  for (uint64_t at = 0; at < a.rows_total; at += kSlice) {
    const auto x = query::fetch_query_rows(*a.query_id, at, kSlice);
    const auto y = query::fetch_query_rows(*b.query_id, at, kSlice);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
      for (size_t j = 0; j < x[i].size() && j < y[i].size(); ++j)
        if (x[i][j] != y[i][j] && differing++ == 0)
          std::fprintf(stderr,
                       "[bench http_tunnel] row %llu column %zu: '%s' direct, '%s' tunnel\n",
                       static_cast<unsigned long long>(at + i), j, x[i][j].value_or("NULL").c_str(),
                       y[i][j].value_or("NULL").c_str());
  }
  return differing;
}

int peak_main(const std::string& side, uint64_t rows) {
  const Profiles p = profiles();
  Run r = run(side == "tunnel" ? p.tunnel : p.direct, p.database, query_of(rows));
  const bool whole = !r.result.truncated && r.result.rows_total == rows;
  release(r);
  std::printf("peak_kb=%llu\n", static_cast<unsigned long long>(peak_kb()));
  return whole ? 0 : 1;
}

int bench_rows(const char* self, const Profiles& p, uint64_t rows, int rounds) {
  const std::string sql = query_of(rows);
  const std::string name = "http_tunnel_" + std::to_string(rows) + "_rows";
  // Warm-up: the server's caches, the pool, the endpoint's PHP workers.
  release(run(p.direct, p.database, sql));
  release(run(p.tunnel, p.database, sql));
  std::vector<double> directs, tunnels;
  Run d, tu;
  for (int i = 0; i < rounds; ++i) {
    release(d);
    release(tu);
    // Which side goes first alternates, so neither always follows the other.
    if (i % 2 == 0) {
      d = run(p.direct, p.database, sql);
      tu = run(p.tunnel, p.database, sql);
    } else {
      tu = run(p.tunnel, p.database, sql);
      d = run(p.direct, p.database, sql);
    }
    directs.push_back(d.seconds);
    tunnels.push_back(tu.seconds);
  }
  if (tu.result.truncated || d.result.rows_total != rows ||
      tu.result.rows_total != d.result.rows_total) {
    std::fprintf(stderr, "[bench http_tunnel] %llu rows direct, %llu through the tunnel%s\n",
                 static_cast<unsigned long long>(d.result.rows_total),
                 static_cast<unsigned long long>(tu.result.rows_total),
                 tu.result.truncated ? " (cut off)" : "");
    return 1;
  }
  const uint64_t differing = differing_cells(d.result, tu.result);
  release(d);
  release(tu);
  const bench::Spread ds = bench::spread(directs), ts = bench::spread(tunnels);
  std::printf("bench %s direct seconds=%.3f min=%.3f rows=%llu\n", name.c_str(), ds.median, ds.min,
              static_cast<unsigned long long>(rows));
  std::printf("bench %s tunnel seconds=%.3f min=%.3f rows=%llu differing_cells=%llu\n",
              name.c_str(), ts.median, ts.min, static_cast<unsigned long long>(rows),
              static_cast<unsigned long long>(differing));
  bench::print_paired_ratio(name, tunnels, directs);
  const uint64_t direct_kb = side_peak_kb(self, "direct", rows);
  const uint64_t tunnel_kb = side_peak_kb(self, "tunnel", rows);
  std::printf("memory %s direct_peak_mb=%.1f tunnel_peak_mb=%.1f\n", name.c_str(),
              direct_kb / 1024.0, tunnel_kb / 1024.0);
  return differing == 0 && direct_kb > 0 && tunnel_kb > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "--peak")
      return peak_main(argv[2], std::stoull(argv[3]));
    std::vector<uint64_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::stoull(argv[i]));
    if (counts.empty()) counts = {100000, 1000000};
    const int rounds = std::max(1, std::stoi(bench::env("QUORSQL_BENCH_RUNS", "5")));
    const Profiles p = profiles();
    int rc = 0;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (uint64_t rows : counts) rc |= bench_rows(self.c_str(), p, rows, rounds);
    return rc;
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench http_tunnel] %s\n", e.text());
    return 1;
  }
}
