// Peak memory of every writer of SQL text, and of the restore, over a table
// of large values on the MariaDB test server: QUORSQL_BENCH_LARGE_VALUES
// rows (default 20) of QUORSQL_BENCH_LARGE_MIB MiB each (default 40) in a
// LONGBLOB, through export_tables_sql, export_table_sql, dump_database, the
// table view's SQL export and restore_database of the dump. The peak mark
// is reset before each (clear_refs 5) and read after (VmHWM). Prints per
// writer
//   peak_rss_mb <writer> <MiB> idle=<MiB> value=<MiB> bound=<MiB>
//   ratio large_value_rss/<writer> <(peak - idle) / (4 x value)>
// (target: at most 1, memory within four of the largest value over what
// the process held before), and fails (status 1) when a writer is over.
// Each file is loaded back and checked by digest. Needs QUORSQL_TEST_MYSQL_*.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

#include "backup/database_dump.hpp"
#include "common/bench_profile.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "export/export_commands.hpp"
#include "restore/run.hpp"
#include "scripting/sql_export.hpp"

namespace {

using namespace quorsql;
namespace fs = std::filesystem;

double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  return -1;
}

// Runs `work`; answers its peak resident MiB and sets `before` to the
// resident MiB it started from.
double peak_of(const std::function<void()>& work, double& before) {
  std::ofstream("/proc/self/clear_refs") << "5";
  before = status_mib("VmRSS:");
  work();
  return status_mib("VmHWM:");
}

class Server {
 public:
  Server() {
    engines::mysql::ConnectOptions o;
    o.host = bench::env("QUORSQL_TEST_MYSQL_HOST");
    o.port = static_cast<uint16_t>(std::stoi(bench::env("QUORSQL_TEST_MYSQL_PORT")));
    o.user = bench::env("QUORSQL_TEST_MYSQL_USER");
    o.password = bench::env("QUORSQL_TEST_MYSQL_PASSWORD");
    admin_ = engines::mysql::Connection::connect(o);
  }
  void sql(const std::string& s) { admin_->execute(s); }
  std::string value(const std::string& s) { return admin_->query_value(s).value_or("NULL"); }

 private:
  std::unique_ptr<engines::mysql::Connection> admin_;
};

}  // namespace

int main() {
  const int values = std::stoi(bench::env("QUORSQL_BENCH_LARGE_VALUES", "20"));
  const int mib = std::stoi(bench::env("QUORSQL_BENCH_LARGE_MIB", "40"));
  const std::string tag = std::to_string(getpid());
  const std::string src = "qbench_large_" + tag, dst = "qbench_large_back_" + tag;
  const fs::path dir = fs::temp_directory_path() / ("quorsql-large-values-" + tag);
  Server server;
  int status = 0;
  try {
    fs::create_directories(dir);
    server.sql("CREATE DATABASE `" + src + "`");
    server.sql("CREATE TABLE `" + src + "`.big (id INT PRIMARY KEY, v LONGBLOB)");
    for (int i = 1; i <= values; ++i)
      server.sql("INSERT INTO `" + src + "`.big VALUES (" + std::to_string(i) +
                 ", REPEAT(UNHEX(SHA2(" + std::to_string(i) + ", 256)), " +
                 std::to_string((static_cast<uint64_t>(mib) << 20) / 32) + "))");
    const auto digest = [&](const std::string& db) {
      return server.value("SELECT CONCAT(COUNT(*), ':', MD5(GROUP_CONCAT(MD5(v) ORDER BY id))) "
                          "FROM `" + db + "`.big");
    };
    const std::string want = digest(src);
    records::Connection conn = bench::server_profile(false, "bench-large-values");
    records::Connection back = conn;
    back.id += "-back";
    const std::string dump = (dir / "dump.sql").string(), out = (dir / "out.sql").string();

    struct Writer {
      std::string name;
      std::function<void()> run;
      std::string file;  // loaded back afterwards; "" for the restore itself
      bool rows_only = false;
    };
    const std::vector<Writer> writers = {
        {"export_tables_sql",
         [&] { scripting::export_tables_sql(conn, src, {"big"}, out, true); }, out},
        {"export_table_sql", [&] { scripting::export_table_sql(conn, src, "big", out, true); },
         out},
        {"table_view_sql",
         [&] {
           records::ExportOptions options;
           options.format = "sql";
           exports::export_table_view(
               exports::TableView{conn, src, "big", std::nullopt, std::nullopt, {}}, out, options);
         },
         out, true},
        {"dump_database", [&] { backup::write_database_dump(conn, src, dump, true); }, ""},
        {"restore_database",
         [&] {
           restore::RestoreRequest r;
           r.conn = back;
           r.database = dst;
           r.file_path = dump;
           const records::RestoreResult res = restore::run_restore(r);
           if (res.success != res.total) throw Error("the restore stored a part of the dump");
         },
         ""},
    };
    for (const Writer& w : writers) {
      if (w.name == "restore_database") server.sql("CREATE DATABASE `" + dst + "`");
      double before = 0;
      const double peak = peak_of(w.run, before);
      const double bound = before + 4.0 * mib;
      std::printf("peak_rss_mb %s %.0f idle=%.0f value=%d bound=%.0f\n", w.name.c_str(), peak,
                  before, mib, bound);
      std::printf("ratio large_value_rss/%s %.2f\n", w.name.c_str(), (peak - before) / (4.0 * mib));
      if (peak > bound) status = 1;
      if (w.name == "restore_database" && digest(dst) != want) {
        std::fprintf(stderr, "[bench] the restored table differs from the source\n");
        status = 1;
      }
      if (!w.file.empty()) {
        // Each file is checked by loading it where the dump's restore goes.
        server.sql("DROP DATABASE IF EXISTS `" + dst + "`");
        server.sql("CREATE DATABASE `" + dst + "`");
        if (w.rows_only) server.sql("CREATE TABLE `" + dst + "`.big (id INT PRIMARY KEY, v LONGBLOB)");
        restore::RestoreRequest r;
        r.conn = back;
        r.database = dst;
        r.file_path = w.file;
        restore::run_restore(r);
        if (digest(dst) != want) {
          std::fprintf(stderr, "[bench] %s: the file does not load back equal\n", w.name.c_str());
          status = 1;
        }
        connections::close_pools(back, dst);
        server.sql("DROP DATABASE `" + dst + "`");
      }
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench] %s\n", e.text());
    status = 1;
  }
  server.sql("DROP DATABASE IF EXISTS `" + src + "`");
  server.sql("DROP DATABASE IF EXISTS `" + dst + "`");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
