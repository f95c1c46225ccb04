// Peak memory of every writer of SQL text, and of the restore, over a table
// of large values on each test server: QUORSQL_BENCH_LARGE_VALUES rows
// (default 20) of QUORSQL_BENCH_LARGE_MIB MiB each (default 40), a LONGBLOB
// on MariaDB and a bytea on PostgreSQL, through export_tables_sql,
// export_table_sql, dump_database, the table view's SQL export and
// restore_database of the dump. The pools are closed before each, so each
// starts from the same idle process and pays for the connections it grows;
// the peak mark is reset then (clear_refs 5) and read after (VmHWM). Prints
// per writer and engine
//   peak_rss_mb <writer>_<engine> <MiB> idle=<MiB> value=<MiB> bound=<MiB>
//   ratio large_value_rss/<writer>_<engine> <r> min=<r> max=<r> rounds=1 load="..."
// with r = (peak - idle) / (4 x value) (target: at most 1, memory within
// four of the largest value over what the process held before), and fails
// (status 1) when a writer is over. Each file is loaded back and checked by
// digest. Beside the restore, the stock client (mariadb, psql) loads the
// same dump, and its peak over its own idle size is printed in the same
// unit, for reference ("restore_client_<engine>_<client>"). Needs the
// testenv's QUORSQL_TEST_MYSQL_* and QUORSQL_TEST_PG_*;
// QUORSQL_BENCH_LARGE_ENGINES ("mariadb,postgres" by default) picks them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/database_dump.hpp"
#include "common/bench_profile.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"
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

std::string load_text() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Runs the stock client `argv` with `env` added, its input from `input`
// (none when empty); answers its peak resident MiB, or -1 when it failed.
double client_peak_mib(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::string& input) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!input.empty()) {
      if (std::freopen(input.c_str(), "rb", stdin) == nullptr) _exit(126);
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One test server as its administrator sees it: the statements that make,
// fill, digest and drop the bench's databases.
class Server {
 public:
  virtual ~Server() = default;
  virtual const char* engine() const = 0;
  virtual records::Connection profile() const = 0;
  virtual void create_database(const std::string& db) = 0;
  virtual void drop_database(const std::string& db) = 0;
  // The table `big` (id, v) in `db`, `values` rows of `mib` MiB, each of
  // 32 bytes of its own repeated so no two values are equal.
  virtual void fill(const std::string& db, int values, int mib) = 0;
  // The table `big` of `db` without rows, for a file of rows alone.
  virtual void create_table(const std::string& db) = 0;
  // The rows of `big` in `db` as one text: their count and a digest.
  virtual std::string digest(const std::string& db) = 0;
  // The stock client loading `file` into `db` (input `file`, or none when
  // the file is empty text: its idle size); its peak resident MiB, -1 when
  // it failed.
  virtual double client_load(const std::string& db, const std::string& file) = 0;
  virtual const char* client() const = 0;
};

class MariadbServer : public Server {
 public:
  MariadbServer() {
    engines::mysql::ConnectOptions o;
    o.host = bench::env("QUORSQL_TEST_MYSQL_HOST");
    o.port = static_cast<uint16_t>(std::stoi(bench::env("QUORSQL_TEST_MYSQL_PORT")));
    o.user = bench::env("QUORSQL_TEST_MYSQL_USER");
    o.password = bench::env("QUORSQL_TEST_MYSQL_PASSWORD");
    admin_ = engines::mysql::Connection::connect(o);
  }
  const char* engine() const override { return "mariadb"; }
  records::Connection profile() const override {
    return bench::server_profile(false, "bench-large-values-mariadb");
  }
  void create_database(const std::string& db) override {
    admin_->execute("CREATE DATABASE `" + db + "`");
  }
  void drop_database(const std::string& db) override {
    admin_->execute("DROP DATABASE IF EXISTS `" + db + "`");
  }
  void fill(const std::string& db, int values, int mib) override {
    create_table(db);
    for (int i = 1; i <= values; ++i)
      admin_->execute("INSERT INTO `" + db + "`.big VALUES (" + std::to_string(i) +
                      ", REPEAT(UNHEX(SHA2(" + std::to_string(i) + ", 256)), " +
                      std::to_string((static_cast<uint64_t>(mib) << 20) / 32) + "))");
  }
  void create_table(const std::string& db) override {
    admin_->execute("CREATE TABLE `" + db + "`.big (id INT PRIMARY KEY, v LONGBLOB)");
  }
  std::string digest(const std::string& db) override {
    return admin_
        ->query_value(
            "SELECT CONCAT(COUNT(*), ':', MD5(GROUP_CONCAT(MD5(v) ORDER BY id))) "
            "FROM `" +
            db + "`.big")
        .value_or("NULL");
  }
  double client_load(const std::string& db, const std::string& file) override {
    std::vector<std::string> argv = {"mariadb",
                                     "--no-defaults",
                                     "--protocol=TCP",
                                     "--max-allowed-packet=1G",
                                     "-h",
                                     bench::env("QUORSQL_TEST_MYSQL_HOST"),
                                     "-P",
                                     bench::env("QUORSQL_TEST_MYSQL_PORT"),
                                     "-u",
                                     bench::env("QUORSQL_TEST_MYSQL_USER"),
                                     db};
    if (file.empty()) {
      argv.push_back("-e");
      argv.push_back("SELECT 1");
    }
    return client_peak_mib(argv, {{"MYSQL_PWD", bench::env("QUORSQL_TEST_MYSQL_PASSWORD")}}, file);
  }
  const char* client() const override { return "mariadb"; }

 private:
  std::unique_ptr<engines::mysql::Connection> admin_;
};

class PostgresServer : public Server {
 public:
  PostgresServer() : admin_(connect(std::nullopt)) {}
  const char* engine() const override { return "postgres"; }
  records::Connection profile() const override {
    return bench::server_profile(true, "bench-large-values-postgres");
  }
  void create_database(const std::string& db) override {
    admin_->execute("CREATE DATABASE \"" + db + "\"");
  }
  void drop_database(const std::string& db) override {
    admin_->execute("DROP DATABASE IF EXISTS \"" + db + "\" WITH (FORCE)");
  }
  void fill(const std::string& db, int values, int mib) override {
    create_table(db);
    auto c = connect(db);
    for (int i = 1; i <= values; ++i)
      c->execute("INSERT INTO big VALUES (" + std::to_string(i) +
                 ", decode(repeat(encode(sha256('" + std::to_string(i) + "'), 'hex'), " +
                 std::to_string((static_cast<uint64_t>(mib) << 20) / 32) + "), 'hex'))");
  }
  void create_table(const std::string& db) override {
    connect(db)->execute("CREATE TABLE big (id int PRIMARY KEY, v bytea)");
  }
  std::string digest(const std::string& db) override {
    return connect(db)
        ->query_value(
            "SELECT count(*) || ':' || md5(string_agg(md5(v), ',' ORDER BY id)) "
            "FROM big")
        .value_or("NULL");
  }
  double client_load(const std::string& db, const std::string& file) override {
    std::vector<std::string> argv = {"psql",
                                     "-X",
                                     "-q",
                                     "-v",
                                     "ON_ERROR_STOP=1",
                                     "-h",
                                     bench::env("QUORSQL_TEST_PG_HOST"),
                                     "-p",
                                     bench::env("QUORSQL_TEST_PG_PORT"),
                                     "-U",
                                     bench::env("QUORSQL_TEST_PG_USER"),
                                     "-d",
                                     db};
    if (file.empty()) {
      argv.push_back("-c");
      argv.push_back("SELECT 1");
    } else {
      argv.push_back("-f");
      argv.push_back(file);
    }
    return client_peak_mib(argv,
                           {{"PGPASSWORD", bench::env("QUORSQL_TEST_PG_PASSWORD")},
                            {"PGOPTIONS", "-c client_min_messages=warning"}},
                           "");
  }
  const char* client() const override { return "psql"; }

 private:
  static std::unique_ptr<engines::postgres::Connection> connect(
      const std::optional<std::string>& db) {
    engines::postgres::ConnectOptions o;
    o.host = bench::env("QUORSQL_TEST_PG_HOST");
    o.port = static_cast<uint16_t>(std::stoi(bench::env("QUORSQL_TEST_PG_PORT")));
    o.user = bench::env("QUORSQL_TEST_PG_USER");
    o.password = bench::env("QUORSQL_TEST_PG_PASSWORD");
    o.database = db.value_or(bench::env("QUORSQL_TEST_PG_DATABASE"));
    o.ssl_mode = engines::postgres::SslMode::disable;
    return engines::postgres::Connection::connect(o);
  }
  std::unique_ptr<engines::postgres::Connection> admin_;
};

// Every writer over the server's table; answers false when one is over its
// bound or a file does not load back equal.
bool measure(Server& server, int values, int mib, const fs::path& dir) {
  const std::string tag = std::to_string(getpid());
  const std::string src = "qbench_large_" + tag, dst = "qbench_large_back_" + tag;
  const char* engine = server.engine();
  bool ok = true;
  try {
    server.drop_database(src);
    server.create_database(src);
    server.fill(src, values, mib);
    const std::string want = server.digest(src);
    const records::Connection conn = server.profile();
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
        {"export_tables_sql", [&] { scripting::export_tables_sql(conn, src, {"big"}, out, true); },
         out},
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
    const auto load_back = [&](const Writer& w) {
      server.drop_database(dst);
      server.create_database(dst);
      if (w.rows_only) server.create_table(dst);
      restore::RestoreRequest r;
      r.conn = back;
      r.database = dst;
      r.file_path = w.file;
      restore::run_restore(r);
      connections::close_pools(back, dst);
      return server.digest(dst) == want;
    };
    for (const Writer& w : writers) {
      if (w.name == "restore_database") {
        server.drop_database(dst);
        server.create_database(dst);
      }
      // Each writer starts from the idle process: the connections an
      // earlier one grew for its rows are closed.
      connections::close_pools(conn, src);
      connections::close_pools(back, dst);
      double before = 0;
      const double peak = peak_of(w.run, before);
      const double bound = before + 4.0 * mib;
      const double ratio = (peak - before) / (4.0 * mib);
      std::printf("peak_rss_mb %s_%s %.0f idle=%.0f value=%d bound=%.0f\n", w.name.c_str(), engine,
                  peak, before, mib, bound);
      std::printf("ratio large_value_rss/%s_%s %.2f min=%.2f max=%.2f rounds=1 load=\"%s\"\n",
                  w.name.c_str(), engine, ratio, ratio, ratio, load_text().c_str());
      std::fflush(stdout);
      if (peak > bound) ok = false;
      if (w.name == "restore_database") {
        connections::close_pools(back, dst);
        if (server.digest(dst) != want) {
          std::fprintf(stderr, "[bench] %s: the restored table differs from the source\n", engine);
          ok = false;
        }
        // The stock client on the same file, from its own idle size: what a
        // client sending the file's statements as text holds.
        server.drop_database(dst);
        server.create_database(dst);
        const double idle = server.client_load(dst, "");
        const double client_peak = server.client_load(dst, dump);
        if (idle < 0 || client_peak < 0 || server.digest(dst) != want) {
          std::fprintf(stderr, "[bench] %s: %s did not load the dump\n", engine, server.client());
          ok = false;
        } else {
          const double floor = (client_peak - idle) / (4.0 * mib);
          std::printf("peak_rss_mb restore_client_%s_%s %.0f idle=%.0f value=%d\n", engine,
                      server.client(), client_peak, idle, mib);
          std::printf(
              "ratio large_value_rss/restore_client_%s_%s %.2f min=%.2f max=%.2f "
              "rounds=1 load=\"%s\"\n",
              engine, server.client(), floor, floor, floor, load_text().c_str());
        }
      }
      // Each file is checked by loading it where the dump's restore goes.
      if (!w.file.empty() && !load_back(w)) {
        std::fprintf(stderr, "[bench] %s %s: the file does not load back equal\n", engine,
                     w.name.c_str());
        ok = false;
      }
    }
    connections::close_pools(conn, src);
    connections::close_pools(back, dst);
  } catch (const Error& e) {
    std::fprintf(stderr, "[bench] %s: %s\n", engine, e.text());
    ok = false;
  }
  server.drop_database(src);
  server.drop_database(dst);
  return ok;
}

}  // namespace

int main() {
  const int values = std::stoi(bench::env("QUORSQL_BENCH_LARGE_VALUES", "20"));
  const int mib = std::stoi(bench::env("QUORSQL_BENCH_LARGE_MIB", "40"));
  const std::string engines = bench::env("QUORSQL_BENCH_LARGE_ENGINES", "mariadb,postgres");
  const fs::path dir =
      fs::temp_directory_path() / ("quorsql-large-values-" + std::to_string(getpid()));
  fs::create_directories(dir);
  int status = 0;
  for (const char* engine : {"mariadb", "postgres"}) {
    if (engines.find(engine) == std::string::npos) continue;
    std::unique_ptr<Server> server;
    if (std::string(engine) == "mariadb")
      server = std::make_unique<MariadbServer>();
    else
      server = std::make_unique<PostgresServer>();
    if (!measure(*server, values, mib, dir)) status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
