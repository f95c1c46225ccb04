// Times import_rows of a tab-separated file (no quoting, "\N" for NULL) into
// a new text table of MariaDB or PostgreSQL (arguments: "mariadb" or
// "postgres", the file, the database, the table), and prints
// "ours import_rows_<engine> seconds=... max_rss_kb=... rows=...". The file
// is read before the clock starts, as the interface has parsed it before
// the command runs.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/bench_profile.hpp"
#include "core/error.hpp"
#include "import/row_import.hpp"

int main(int argc, char** argv) {
  using namespace quorsql;
  if (argc < 5) {
    std::fprintf(stderr, "usage: import_bench mariadb|postgres FILE DATABASE TABLE\n");
    return 2;
  }
  const bool pg = std::string(argv[1]) == "postgres";
  import::ImportRowsRequest r;
  r.conn = bench::server_profile(pg, "bench-import");
  r.database = argv[3];
  r.table = argv[4];
  r.on_duplicate = "insert";
  r.create_table = true;
  std::ifstream in(argv[2]);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    import::ImportRow row;
    std::size_t at = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', at);
      std::string cell = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
      if (header)
        r.columns.push_back(cell);
      else if (cell == "\\N")
        row.emplace_back();
      else
        row.emplace_back(std::move(cell));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (!header) r.rows.push_back(std::move(row));
    header = false;
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    auto res = import::import_rows_run(r);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("ours import_rows_%s seconds=%.3f max_rss_kb=%ld rows=%ju errors=%zu\n",
                pg ? "postgres" : "mariadb", s, ru.ru_maxrss,
                static_cast<std::uintmax_t>(res.inserted), res.errors.size());
    if (!res.errors.empty()) std::fprintf(stderr, "[bench] %s\n", res.errors.front().c_str());
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench] import failed: %s\n", e.text());
    return 1;
  }
  return 0;
}
