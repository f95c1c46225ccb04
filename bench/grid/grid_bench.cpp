// What a grid page of 500 rows of the benchmark table costs on one engine,
// beside what a plain client sends for the same page (the COUNT and the
// SELECT ... LIMIT on one open connection, each row read to its last cell):
// the CPU time of the server and of this program per page (the mean of 5
// pages: CPU time hardly depends on how loaded the machine is), and on
// MariaDB the changes of the server's global status counters over one page
// (this program must be the server's only client then). The timed
// comparison drives the real program (bench/grid/run); this one looks at
// the work behind it. The pages: the filtered one (qty >= 45000, sorted by
// the indexed qty descending) and the unfiltered table at offsets 0,
// 500,000 and 999,500.
//
//   grid_bench mariadb|postgres counters
//
// Reads the QUORSQL_TEST_* variables of the test servers,
// QUORSQL_BENCH_DATABASE / QUORSQL_BENCH_TABLE (default quorsql_bench /
// bench_rows) and QUORSQL_BENCH_GRID_PAGES (the pages to measure, by name:
// "filtered,offset_0"; default all). Creates the index on qty when it is
// missing and drops it at the end. Prints per page and side:
//   cpu <engine>_<page> ours|peer server_ms=<> client_ms=<>
//   counters <engine>_<page> ours|peer Handler_read_rnd_next=<n> ...
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../common/bench_profile.hpp"
#include "connections/connect_options.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "grid/grid_ops.hpp"
#include "grid/page_read.hpp"

namespace {

using namespace quorsql;

// Reads every cell of every row, as a client printing them would.
template <typename Reader>
size_t drain(Reader&& reader) {
  size_t bytes = 0;
  while (auto row = reader.next())
    for (size_t i = 0; i < row->size(); ++i)
      if (auto v = row->value(i)) bytes += v->size();
  return bytes;
}

struct Page {
  std::string name;  // in the page/peer lines
  std::optional<records::GridFilter> filter;
  std::optional<records::GridSort> sort;
  uint32_t offset = 0;
  std::string count_sql, page_sql;  // the plain client's two statements
};

// The server's counters that say how much work a page was: rows read by
// the storage engine, sorts, temporary tables, statements and bytes.
constexpr const char* kCounters[] = {
    "Handler_read_first", "Handler_read_key",   "Handler_read_next",
    "Handler_read_prev",  "Handler_read_rnd",   "Handler_read_rnd_next",
    "Sort_rows",          "Created_tmp_tables", "Questions",
    "Com_select",         "Com_stmt_prepare",   "Com_stmt_execute",
    "Com_stmt_close",     "Bytes_sent",         "Bytes_received"};

std::map<std::string, long long> global_counters(engines::mysql::Connection& monitor) {
  std::map<std::string, long long> out;
  auto r = monitor.query("SHOW GLOBAL STATUS");
  while (auto row = r.next()) {
    auto name = row->value(0), value = row->value(1);
    if (!name || !value) continue;
    for (const char* c : kCounters)
      if (*name == c) out[c] = std::atoll(std::string(*value).c_str());
  }
  return out;
}

// Seconds of CPU (user and system) that process `pid` and its children
// have used, from /proc: the server's threads, or the postmaster and its
// backends.
double process_tree_cpu(long pid) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The command name is in parentheses and may hold spaces.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0, skip = 0;
    unsigned long utime = 0, stime = 0;
    rest >> state >> ppid;
    for (int i = 0; i < 9; ++i) rest >> skip;
    rest >> utime >> stime;
    long self = 0;
    try {
      self = std::stol(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    if (self == pid || ppid == pid) total += static_cast<double>(utime + stime) / tick;
  }
  return total;
}

double own_cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long first_number_in(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  using bench::env;
  const bool usage_ok = argc == 3 &&
                        (std::string(argv[1]) == "mariadb" || std::string(argv[1]) == "postgres") &&
                        std::string(argv[2]) == "counters";
  if (!usage_ok) {
    std::fprintf(stderr, "usage: grid_bench mariadb|postgres counters\n");
    return 2;
  }
  const std::string engine = argv[1];
  const bool pg = engine == "postgres";
  records::Connection conn = bench::server_profile(pg, "grid-bench");
  const std::string database = env("QUORSQL_BENCH_DATABASE", "quorsql_bench");
  const std::string table = env("QUORSQL_BENCH_TABLE", "bench_rows");
  conn.database = database;

  // The index serves the filtered page only: the shared table goes back to
  // its own shape, so the benchmarks after this one copy what the peers copy.
  const auto drop_index = [&] {
    const auto s = grid::open_grid_session(conn, database);
    if (pg)
      grid::execute_kept(*s, "DROP INDEX IF EXISTS \"public\".\"bench_rows_qty\"", {});
    else
      grid::execute_kept(
          *s, "DROP INDEX IF EXISTS bench_rows_qty ON `" + database + "`.`" + table + "`", {});
  };
  try {
    {
      const auto s = grid::open_grid_session(conn, database);
      const std::string t = pg ? "\"" + table + "\"" : "`" + table + "`";
      if (pg) {
        grid::execute_kept(*s, "CREATE INDEX IF NOT EXISTS bench_rows_qty ON " + t + " (qty)", {});
      } else {
        const auto have = grid::rows_kept(
            *s,
            "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
            "TABLE_NAME = ? AND INDEX_NAME = 'bench_rows_qty'",
            {table});
        if (have.rows.empty())
          grid::execute_kept(*s, "CREATE INDEX bench_rows_qty ON " + t + " (qty)", {});
      }
    }
    const std::string qualified =
        pg ? "\"public\".\"" + table + "\"" : "`" + database + "`.`" + table + "`";
    std::vector<Page> pages;
    {
      Page f;
      f.name = "filtered";
      f.filter = records::GridFilter{};
      f.filter->conditions = {{"qty", records::FilterOp::ge, "45000"}};
      f.sort = records::GridSort{"qty", true};
      f.count_sql = "SELECT COUNT(*) FROM " + qualified + " WHERE qty >= 45000";
      f.page_sql =
          "SELECT * FROM " + qualified + " WHERE qty >= 45000 ORDER BY qty DESC LIMIT 500 OFFSET 0";
      pages.push_back(f);
    }
    for (uint32_t offset : {0u, 500000u, 999500u}) {
      Page p;
      p.name = "offset_" + std::to_string(offset);
      p.offset = offset;
      p.count_sql = "SELECT COUNT(*) FROM " + qualified;
      p.page_sql = "SELECT * FROM " + qualified + " LIMIT 500 OFFSET " + std::to_string(offset);
      pages.push_back(p);
    }

    std::unique_ptr<engines::mysql::Connection> my_peer, monitor;
    std::unique_ptr<engines::postgres::Connection> pg_peer;
    if (pg)
      pg_peer =
          engines::postgres::Connection::connect(connections::pg_connect_options(conn, database));
    else
      my_peer =
          engines::mysql::Connection::connect(connections::mysql_connect_options(conn, database));
    long server_pid = 0;
    if (pg) {
      server_pid =
          first_number_in(*pg_peer->query_value("SHOW data_directory") + "/postmaster.pid");
    } else {
      monitor =
          engines::mysql::Connection::connect(connections::mysql_connect_options(conn, database));
      server_pid = first_number_in(*monitor->query_value("SELECT @@pid_file"));
    }

    const std::string only = "," + env("QUORSQL_BENCH_GRID_PAGES", "") + ",";
    int status = 0;
    for (const Page& p : pages) {
      if (only != ",," && only.find("," + p.name + ",") == std::string::npos) continue;
      // The page as the command answers it: its JSON, written from the rows.
      auto ours_page = [&] {
        return grid::table_data_json(conn, database, table, 500, p.offset, p.filter, p.sort);
      };
      auto peer_page = [&] {
        if (pg) {
          pg_peer->query_value(p.count_sql);
          return drain(pg_peer->query(p.page_sql));
        }
        my_peer->query_value(p.count_sql);
        return drain(my_peer->query(p.page_sql));
      };
      // The first of each opens what it needs (the pool, the kept table
      // facts, the server's warm pages); it is not measured.
      const size_t rows =
          grid::query_table_data(conn, database, table, 500, p.offset, p.filter, p.sort)
              .rows.size();
      ours_page();
      peer_page();
      if (rows != 500) {
        std::fprintf(stderr, "[grid-bench] %s: expected a full page of 500 rows, got %zu\n",
                     p.name.c_str(), rows);
        status = 1;
      }
      for (int side = 0; side < 2; ++side) {
        constexpr int kPages = 5;
        const double server0 = process_tree_cpu(server_pid), client0 = own_cpu();
        for (int k = 0; k < kPages; ++k)
          if (side == 0)
            ours_page();
          else
            peer_page();
        const double client = own_cpu() - client0, server = process_tree_cpu(server_pid) - server0;
        std::printf("cpu %s_%s %s server_ms=%.1f client_ms=%.2f\n", engine.c_str(), p.name.c_str(),
                    side == 0 ? "ours" : "peer", server * 1000 / kPages, client * 1000 / kPages);
      }
      if (pg) continue;
      for (int side = 0; side < 2; ++side) {
        const auto before = global_counters(*monitor);
        if (side == 0)
          ours_page();
        else
          peer_page();
        const auto after = global_counters(*monitor);
        std::printf("counters %s_%s %s", engine.c_str(), p.name.c_str(),
                    side == 0 ? "ours" : "peer");
        // The monitor's own SHOW counts once in Questions and Bytes on
        // both sides alike.
        for (const char* c : kCounters) std::printf(" %s=%lld", c, after.at(c) - before.at(c));
        std::printf("\n");
      }
    }
    drop_index();
    return status;
  } catch (const Error& e) {
    std::fprintf(stderr, "[grid-bench] %s\n", e.what());
    try {
      drop_index();
    } catch (const Error& again) {
      std::fprintf(stderr, "[grid-bench] %s\n", again.what());
    }
    return 1;
  }
}
