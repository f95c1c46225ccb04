// The same 100,000-row query read with libmariadb straight from the server
// and through an SSH tunnel, alternating, several rounds; prints the best
// time of each and their ratio. The tunnel's login is done before timing:
// what is measured is the forwarding of a large result.
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/rounds.hpp"
#include "core/error.hpp"
#include "tunnels/ssh/ssh_tunnel.hpp"

namespace {

// An unset variable reads as empty text, so one emptiness test covers both cases. The null check
// has to stay: a std::string cannot be built from a null pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Result {
  double seconds = 0;
  unsigned long long rows = 0, bytes = 0;
};

// Opens a fresh connection for each read and starts the clock after the login, so the seconds
// cover sending the query, reading the rows and freeing the result. A failed connection or query
// ends the whole process, so a returned Result comes from a query the server accepted.
Result read_all(uint16_t port, const std::string& sql) {
  MYSQL* db = mysql_init(nullptr);
  if (!mysql_real_connect(db, "127.0.0.1", env("QUORSQL_TEST_MYSQL_USER").c_str(),
                          env("QUORSQL_TEST_MYSQL_PASSWORD").c_str(),
                          env("QUORSQL_TEST_MYSQL_DATABASE").c_str(), port, nullptr, 0)) {
    std::fprintf(stderr, "connect on %u: %s\n", port, mysql_error(db));
    std::exit(1);
  }
  Result r;
  const auto t0 = std::chrono::steady_clock::now();
  if (mysql_real_query(db, sql.data(), sql.size()) != 0) {
    std::fprintf(stderr, "query: %s\n", mysql_error(db));
    std::exit(1);
  }
  // Rows are streamed from the socket as the loop asks for them instead of being stored first, so
  // client memory stays small and the loop's pace is the pace of the transfer.
  MYSQL_RES* res = mysql_use_result(db);
  const unsigned fields = mysql_num_fields(res);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    // The lengths belong to the row just fetched and must be asked for again after each fetch.
    // They also count cells with NUL bytes in full, which strlen would cut short; SQL NULL adds
    // nothing.
    const unsigned long* lens = mysql_fetch_lengths(res);
    for (unsigned i = 0; i < fields; ++i) r.bytes += row[i] ? lens[i] : 0;
    ++r.rows;
  }
  mysql_free_result(res);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  mysql_close(db);
  return r;
}

}  // namespace

int main() {
  // The two ports go through std::stoi further down, which throws on empty text, so they are
  // tested here first.
  for (const char* v :
       {"QUORSQL_TEST_MYSQL_PORT", "QUORSQL_TEST_SSH_PORT", "QUORSQL_TEST_SSH_PASSWORD"}) {
    if (env(v).empty()) {
      std::fprintf(stderr, "[bench tunnels] %s is not set; source the testenv's env file\n", v);
      return 1;
    }
  }
  // Our known_hosts goes to a private app-data folder, not the user's.
  const auto home = std::filesystem::temp_directory_path() /
                    ("quorsql-tunnels-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  const auto db_port = static_cast<uint16_t>(std::stoi(env("QUORSQL_TEST_MYSQL_PORT")));
  const std::string db = env("QUORSQL_BENCH_DATABASE"), table = env("QUORSQL_BENCH_TABLE");
  // A table of one's own needs both names set, an id column and at least 100,000 rows, since the
  // row count is checked at the end. Otherwise MariaDB's sequence table supplies exactly that
  // many. Its SHA2 column is 64 hex digits four times, 256 bytes a row, and NOW(6) keeps a fixed
  // width, so the byte totals of two runs can be compared.
  const std::string sql =
      !db.empty() && !table.empty()
          ? "SELECT * FROM `" + db + "`.`" + table + "` ORDER BY id LIMIT 100000"
          : "SELECT seq, seq * 7, CONCAT('code-', seq), REPEAT(SHA2(seq, 256), 4), "
            "NOW(6), seq / 3 FROM seq_1_to_100000";

  quorsql::records::SshConfig ssh;
  ssh.host = env("QUORSQL_TEST_SSH_HOST");
  ssh.port = static_cast<uint16_t>(std::stoi(env("QUORSQL_TEST_SSH_PORT")));
  ssh.username = env("QUORSQL_TEST_SSH_USER");
  ssh.auth_method = "password";
  ssh.password = env("QUORSQL_TEST_SSH_PASSWORD");
  uint16_t tunnel_port = 0;
  try {
    tunnel_port = quorsql::tunnels::start_ssh_tunnel(ssh, env("QUORSQL_TEST_MYSQL_HOST"), db_port);
  } catch (const quorsql::Error& e) {
    std::fprintf(stderr, "[bench tunnels] %s\n", e.text());
    return 1;
  }

  constexpr int kRounds = 10;
  double best_direct = 1e9, best_tunnel = 1e9;
  std::vector<double> directs, tunnels;
  Result direct, tunnel;
  read_all(db_port, sql);  // warm the server's caches
  // Both ways are read within the same round, so a drift in the server's load touches both, and
  // element i of the two vectors belongs to the same round.
  for (int i = 0; i < kRounds; ++i) {
    direct = read_all(db_port, sql);
    tunnel = read_all(tunnel_port, sql);
    best_direct = std::min(best_direct, direct.seconds);
    best_tunnel = std::min(best_tunnel, tunnel.seconds);
    directs.push_back(direct.seconds);
    tunnels.push_back(tunnel.seconds);
  }
  // Removed before the comparison, so the failing return below leaves no folder behind either.
  std::filesystem::remove_all(home);
  // The two results are those of the last round. Equal byte totals as well as rows show that both
  // ways delivered the same amount of data, without which the times would not compare.
  if (direct.rows != 100000 || tunnel.rows != direct.rows || tunnel.bytes != direct.bytes) {
    std::fprintf(
        stderr,
        "[bench tunnels] results differ: %llu rows / %llu bytes direct, %llu / %llu tunnel\n",
        direct.rows, direct.bytes, tunnel.rows, tunnel.bytes);
    return 1;
  }
  std::printf("bench ssh_tunnel_100k_rows direct seconds=%.3f bytes=%llu\n", best_direct,
              direct.bytes);
  std::printf("bench ssh_tunnel_100k_rows tunnel seconds=%.3f bytes=%llu\n", best_tunnel,
              tunnel.bytes);
  // Takes the times of all ten rounds in order, not the two best times printed above.
  quorsql::bench::print_paired_ratio("ssh_tunnel_100k_rows", tunnels, directs);
  return 0;
}
