// Times get_schema_snapshot of a database of many tables on one engine.
// The database (quorsql_bench_snapshot by default) is made on first use
// with QUORSQL_BENCH_SNAPSHOT_TABLES tables (default 500), each with six
// columns, a primary key and two secondary indexes, and kept for later
// runs, so the peers can read the same schema.
//
//   catalog2_bench mariadb|postgres [--prepare]
//
// Reads the QUORSQL_TEST_* variables of the test servers. With --prepare it
// only makes the database. Otherwise it reads one snapshot, opening the pool
// as a user's first read does, and prints:
//   snapshot <engine> tables=<n> columns=<n> indexes=<n> seconds=<s>
// where seconds counts opening the pool.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/core.h>

#include "../common/bench_profile.hpp"
#include "catalog/snapshot.hpp"
#include "core/error.hpp"
#include "engines/mysql/mysql_connection.hpp"
#include "engines/postgres/pg_connection.hpp"

namespace {

std::string table_sql(int i, bool pg) {
  return fmt::format(
      "CREATE TABLE t{0:04} (id {1} PRIMARY KEY, code VARCHAR(40) NOT NULL, amount "
      "DECIMAL(12,2) DEFAULT 0, created {2}, note TEXT, flag SMALLINT NOT NULL DEFAULT 1)",
      i, pg ? "BIGSERIAL" : "BIGINT AUTO_INCREMENT", pg ? "TIMESTAMP" : "DATETIME");
}

std::string index_sql(int i) {
  return fmt::format(
      "CREATE UNIQUE INDEX t{0:04}_code ON t{0:04} (code); CREATE INDEX t{0:04}_made ON t{0:04} "
      "(created, flag)",
      i);
}

void make_mysql(const quorsql::records::Connection& c, const std::string& db, int tables) {
  using namespace quorsql::engines::mysql;
  ConnectOptions o;
  o.host = c.host;
  o.port = c.port;
  o.user = c.username;
  o.password = c.password;
  o.ssl_mode = SslMode::disabled;
  auto admin = Connection::connect(o);
  auto have = admin->query_value(
      fmt::format("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '{}'", db));
  if (have && std::stoi(*have) == tables) return;
  admin->execute(fmt::format("DROP DATABASE IF EXISTS `{}`", db));
  admin->execute(fmt::format("CREATE DATABASE `{}`", db));
  admin->execute(fmt::format("USE `{}`", db));
  for (int i = 0; i < tables; ++i) {
    admin->execute(table_sql(i, false));
    admin->execute(fmt::format("CREATE UNIQUE INDEX t{0:04}_code ON t{0:04} (code)", i));
    admin->execute(fmt::format("CREATE INDEX t{0:04}_made ON t{0:04} (created, flag)", i));
  }
}

void make_pg(const quorsql::records::Connection& c, const std::string& db, int tables) {
  using namespace quorsql::engines::postgres;
  ConnectOptions o;
  o.host = c.host;
  o.port = c.port;
  o.user = c.username;
  o.password = c.password;
  o.database = "postgres";
  o.ssl_mode = SslMode::disable;
  auto admin = Connection::connect(o);
  auto exists =
      admin->query_value(fmt::format("SELECT 1 FROM pg_database WHERE datname = '{}'", db));
  if (exists) {
    o.database = db;
    auto have = Connection::connect(o)->query_value(
        "SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'");
    if (have && std::stoi(*have) == tables) return;
    admin->execute(fmt::format("DROP DATABASE \"{}\" WITH (FORCE)", db));
  }
  admin->execute(fmt::format("CREATE DATABASE \"{}\"", db));
  o.database = db;
  auto conn = Connection::connect(o);
  for (int i = 0; i < tables; ++i) conn->execute(table_sql(i, true) + "; " + index_sql(i));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorsql;
  using bench::env;
  using Clock = std::chrono::steady_clock;
  const bool prepare = argc == 3 && std::string(argv[2]) == "--prepare";
  if ((argc != 2 && !prepare) ||
      (std::string(argv[1]) != "mariadb" && std::string(argv[1]) != "postgres")) {
    std::fprintf(stderr, "usage: catalog2_bench mariadb|postgres [--prepare]\n");
    return 2;
  }
  const std::string engine = argv[1];
  const bool pg = engine == "postgres";
  records::Connection conn = bench::server_profile(pg, "bench");
  const std::string database = env("QUORSQL_BENCH_SNAPSHOT_DATABASE", "quorsql_bench_snapshot");
  const int tables = std::stoi(env("QUORSQL_BENCH_SNAPSHOT_TABLES", "500"));
  conn.database = database;

  try {
    if (prepare) {
      if (pg)
        make_pg(conn, database, tables);
      else
        make_mysql(conn, database, tables);
      return 0;
    }
    const auto start = Clock::now();
    const records::SchemaSnapshot snap = catalog::get_schema_snapshot(conn, database);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    size_t columns = 0, indexes = 0;
    for (const auto& t : snap.tables) {
      columns += t.columns.size();
      indexes += t.indexes.size();
    }
    if (snap.tables.size() != static_cast<size_t>(tables) ||
        columns != static_cast<size_t>(tables) * 6 || indexes != static_cast<size_t>(tables) * 3) {
      std::fprintf(stderr,
                   "[catalog2-bench] incomplete snapshot: %zu tables %zu columns %zu indexes\n",
                   snap.tables.size(), columns, indexes);
      return 1;
    }
    std::printf("snapshot %s tables=%zu columns=%zu indexes=%zu seconds=%.3f\n", engine.c_str(),
                snap.tables.size(), columns, indexes, seconds);
  } catch (const Error& e) {
    std::fprintf(stderr, "[catalog2-bench] %s\n", e.what());
    return 1;
  }
  return 0;
}
