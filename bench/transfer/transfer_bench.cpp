// Times transfer_tables of one table from the MariaDB test server to the
// PostgreSQL one (arguments: source database, table, destination database,
// which must exist) with the options a user copying a table keeps: create
// it (dropping an older copy), rows, defaults, indexes, foreign keys,
// auto-increment. Prints "ours transfer_tables seconds=... max_rss_kb=...
// rows=...".
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/bench_profile.hpp"
#include "core/error.hpp"
#include "transfer/table_copy.hpp"

int main(int argc, char** argv) {
  using namespace quorsql;
  if (argc < 4) {
    std::fprintf(stderr, "usage: transfer_bench SOURCE_DB TABLE DESTINATION_DB [BATCH]\n");
    return 2;
  }
  const auto src = bench::server_profile(false, "bench-transfer-src");
  const auto dst = bench::server_profile(true, "bench-transfer-dst");
  records::TransferOptions o;
  o.create_table = true;
  o.drop_if_exists = true;
  o.create_records = true;
  o.include_defaults = true;
  o.include_indexes = true;
  o.include_foreign_keys = true;
  o.include_auto_increment = true;
  o.use_transaction = false;
  o.use_extended_insert = true;
  o.batch_size = argc > 4 ? static_cast<uint32_t>(std::stoul(argv[4])) : 1000;
  try {
    const auto start = std::chrono::steady_clock::now();
    const auto reports = transfer::transfer_tables(src, argv[1], {argv[2]}, dst, argv[3], o,
                                                   [](const transfer::TransferProgress&) {});
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    if (reports.empty() || reports[0].error) {
      std::fprintf(stderr, "[bench] transfer failed: %s\n",
                   reports.empty() ? "no report" : reports[0].error->c_str());
      return 1;
    }
    std::printf("ours transfer_tables seconds=%.3f max_rss_kb=%ld rows=%ju\n", s, ru.ru_maxrss,
                static_cast<std::uintmax_t>(reports[0].rows_transferred));
    for (const auto& w : reports[0].warnings) std::fprintf(stderr, "[bench] warning: %s\n", w.c_str());
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench] transfer failed: %s\n", e.text());
    return 1;
  }
  return 0;
}
