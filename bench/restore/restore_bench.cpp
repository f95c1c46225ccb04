// Times the restore of a dump file into a database of MariaDB or PostgreSQL
// (arguments: "mariadb" or "postgres", the file, the database) or into an
// SQLite file ("sqlite", the file, the SQLite file), and prints
// "ours restore_<engine> seconds=... max_rss_kb=... file_bytes=...".
// With QUORSQL_BENCH_RESTORE_EVENTS=1 the statement events are built and
// counted as for a window that listens ("events=<n>" is printed too);
// without, no one listens, as in a run with no window.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/bench_profile.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "restore/run.hpp"

int main(int argc, char** argv) {
  using namespace quorsql;
  if (argc < 4) {
    std::fprintf(stderr, "usage: restore_bench mariadb|postgres|sqlite FILE DATABASE\n");
    return 2;
  }
  const std::string engine = argv[1];
  restore::RestoreRequest r;
  if (engine == "sqlite") {
    r.conn.id = "bench-restore-sqlite";
    r.conn.db_type = records::DbType::sqlite;
    r.conn.host = argv[3];
    r.database = "main";
  } else {
    r.conn = bench::server_profile(engine == "postgres", "bench-restore");
    r.database = argv[3];
  }
  r.file_path = argv[2];
  const char* listen_env = std::getenv("QUORSQL_BENCH_RESTORE_EVENTS");
  const bool listen = listen_env && std::string_view(listen_env) == "1";
  std::uint64_t events = 0;
  if (listen)
    core::set_event_sink(
        [&events](std::string_view, std::string_view payload) { events += !payload.empty(); });
  try {
    const auto start = std::chrono::steady_clock::now();
    restore::RestoreResult res = restore::run_restore(r);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("ours restore_%s seconds=%.3f max_rss_kb=%ld file_bytes=%ju statements=%ju/%ju\n",
                engine.c_str(), s, ru.ru_maxrss,
                static_cast<std::uintmax_t>(std::filesystem::file_size(argv[2])),
                static_cast<std::uintmax_t>(res.success), static_cast<std::uintmax_t>(res.total));
    if (listen) std::printf("events=%ju\n", static_cast<std::uintmax_t>(events));
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench] restore failed: %s\n", e.text());
    return 1;
  }
  return 0;
}
