// Times one grid page of 500 rows of the benchmark table with a filter and a
// sort on the indexed column qty, total count included, on one engine, beside
// what a plain client sends for the same page: the COUNT and the SELECT on
// one open connection, each row read to its last cell. Both sides are timed
// inside this program on open connections, in alternating rounds.
//
//   grid_bench mariadb|postgres
//
// Reads the QUORSQL_TEST_* variables of the test servers and
// QUORSQL_BENCH_DATABASE / QUORSQL_BENCH_TABLE (default quorsql_bench /
// bench_rows). Creates the index on qty when it is missing. Prints:
//   page <engine> rows=<n> total=<n> ms=<median> min_ms=<> max_ms=<>
//   peer <engine> statements=2 ms=<median> min_ms=<> max_ms=<>
//   ratio grid_page_<engine> <median of ours_i/peer_i> min=<> max=<> rounds=<n>  (target: 1.2)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../common/bench_profile.hpp"
#include "../common/rounds.hpp"
#include "connections/connect_options.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "grid/grid_ops.hpp"

namespace {

// Reads every cell of every row, as a client printing them would.
template <typename Reader>
size_t drain(Reader&& reader) {
  size_t bytes = 0;
  while (auto row = reader.next())
    for (size_t i = 0; i < row->size(); ++i)
      if (auto v = row->value(i)) bytes += v->size();
  return bytes;
}

}  // namespace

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
    const std::string qualified =
        pg ? "\"public\".\"" + table + "\"" : "`" + database + "`.`" + table + "`";
    const std::string count_sql = "SELECT COUNT(*) FROM " + qualified + " WHERE qty >= 45000";
    const std::string page_sql =
        "SELECT * FROM " + qualified + " WHERE qty >= 45000 ORDER BY qty DESC LIMIT 500 OFFSET 0";
    std::unique_ptr<engines::mysql::Connection> my_peer;
    std::unique_ptr<engines::postgres::Connection> pg_peer;
    if (pg)
      pg_peer =
          engines::postgres::Connection::connect(connections::pg_connect_options(conn, database));
    else
      my_peer =
          engines::mysql::Connection::connect(connections::mysql_connect_options(conn, database));
    auto peer_page = [&] {
      if (pg) {
        pg_peer->query_value(count_sql);
        return drain(pg_peer->query(page_sql));
      }
      my_peer->query_value(count_sql);
      return drain(my_peer->query(page_sql));
    };

    const int rounds = std::max(3, std::stoi(env("QUORSQL_BENCH_GRID_ROUNDS", "101")));
    std::vector<double> ours, theirs;
    records::QueryResult last;
    // The first of each opens what it needs (the pool, the peer's warm
    // caches); it is not a page read.
    last = grid::query_table_data(conn, database, table, 500, 0, filter, sort);
    peer_page();
    for (int i = 0; i < rounds; ++i) {
      double a = 0, b = 0;
      for (int side = 0; side < 2; ++side) {
        const bool our_turn = (side == 0) == (i % 2 == 0);
        const auto t0 = Clock::now();
        if (our_turn)
          last = grid::query_table_data(conn, database, table, 500, 0, filter, sort);
        else
          peer_page();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        (our_turn ? a : b) = ms;
      }
      ours.push_back(a);
      theirs.push_back(b);
    }
    const bench::Spread o = bench::spread(ours), t = bench::spread(theirs);
    std::printf("page %s rows=%zu total=%llu ms=%.2f min_ms=%.2f max_ms=%.2f\n", engine.c_str(),
                last.rows.size(), static_cast<unsigned long long>(last.rows_total), o.median, o.min,
                o.max);
    std::printf("peer %s statements=2 ms=%.2f min_ms=%.2f max_ms=%.2f\n", engine.c_str(), t.median,
                t.min, t.max);
    bench::print_paired_ratio("grid_page_" + engine, ours, theirs);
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
