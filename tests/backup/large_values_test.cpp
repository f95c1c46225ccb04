// A table of a few 40 MiB values (a LONGBLOB on MariaDB, a bytea on
// PostgreSQL) through every writer of SQL text and the restore: each file
// loads back byte for byte, and each writer's peak resident memory is
// measured and printed (bench/dump holds the bound; a test on a loaded
// machine judges no figure).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "backup/database_dump.hpp"
#include "connections/pool_registry.hpp"
#include "export/export_commands.hpp"
#include "restore/run.hpp"
#include "scripting/sql_export.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::backup {
namespace {

namespace fs = std::filesystem;
using test::MysqlScratch;

constexpr int kValues = 4;
constexpr uint64_t kValueBytes = 40ull << 20;

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in MiB.
double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  return -1;
}

// Runs `work` and answers its peak resident memory in MiB, the peak mark
// reset first (clear_refs 5), with the resident size before it.
double peak_of(const std::function<void()>& work, double& before) {
  std::ofstream("/proc/self/clear_refs") << "5";
  before = status_mib("VmRSS:");
  work();
  return status_mib("VmHWM:");
}

// What differs between the engines: the table, a value of it, the digest.
struct EngineSql {
  const char* create;
  // The row `id` of kValueBytes: 32 distinct bytes repeated, so every
  // value differs from the others.
  std::string (*insert)(int id);
  const char* digest;  // count, bytes and a digest of every value in order
};

const EngineSql kMariadb = {
    "CREATE TABLE big (id INT PRIMARY KEY, v LONGBLOB)",
    [](int id) {
      return "INSERT INTO big VALUES (" + std::to_string(id) + ", REPEAT(UNHEX(SHA2(" +
             std::to_string(id) + ", 256)), " + std::to_string(kValueBytes / 32) + "))";
    },
    "SELECT CONCAT(COUNT(*), ':', SUM(LENGTH(v)), ':', MD5(GROUP_CONCAT(MD5(v) ORDER BY id))) "
    "FROM big"};
const EngineSql kPostgres = {
    "CREATE TABLE big (id int PRIMARY KEY, v bytea)",
    [](int id) {
      return "INSERT INTO big VALUES (" + std::to_string(id) + ", decode(repeat(encode(sha256('" +
             std::to_string(id) + "'), 'hex'), " + std::to_string(kValueBytes / 32) + "), 'hex'))";
    },
    "SELECT count(*) || ':' || sum(length(v)) || ':' || md5(string_agg(md5(v), ',' ORDER BY id)) "
    "FROM big"};

std::string digest(const MysqlScratch& db, const char* sql) {
  return connections::get_mysql_pool(db.profile(), db.name())
      ->acquire()
      ->query_value(sql)
      .value_or("NULL");
}
std::string digest(const test::PgScratch& db, const char* sql) {
  return connections::get_pg_pool(db.profile(), db.name())
      ->acquire()
      ->query_value(sql)
      .value_or("NULL");
}

template <class Scratch>
void every_writer_loads_back(const EngineSql& e) {
  Scratch src;
  src.sql(e.create);
  for (int i = 1; i <= kValues; ++i) src.sql(e.insert(i));
  const std::string want = digest(src, e.digest);
  ASSERT_TRUE(
      want.starts_with(std::to_string(kValues) + ":" + std::to_string(kValues * kValueBytes) + ":"))
      << want;
  testenv::TempDir dir;
  const auto file = [&](const char* name) { return (dir / name).string(); };

  struct Writer {
    const char* name;
    std::function<void(const std::string&)> write;
  };
  const Writer writers[] = {
      {"export_tables_sql",
       [&](const std::string& p) {
         scripting::export_tables_sql(src.profile(), src.name(), {"big"}, p, true);
       }},
      {"export_table_sql",
       [&](const std::string& p) {
         scripting::export_table_sql(src.profile(), src.name(), "big", p, true);
       }},
      {"dump_database",
       [&](const std::string& p) { write_database_dump(src.profile(), src.name(), p, true); }},
      {"table-view SQL export",
       [&](const std::string& p) {
         records::ExportOptions options;
         options.format = "sql";
         exports::export_table_view(
             exports::TableView{src.profile(), src.name(), "big", std::nullopt, std::nullopt, {}},
             p, options);
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string path = file("out.sql");
    double before = 0;
    const double peak = peak_of([&] { w.write(path); }, before);
    std::cout << "[memory] " << w.name << ": peak " << static_cast<int>(peak) << " MiB ("
              << static_cast<int>(before) << " MiB before; largest value " << (kValueBytes >> 20)
              << " MiB, file " << (fs::file_size(path) >> 20) << " MiB)\n";
    Scratch dst;
    // A table-view export holds the rows alone.
    if (std::string(w.name) == "table-view SQL export") dst.sql(e.create);
    restore::RestoreRequest r;
    r.conn = dst.profile();
    r.database = dst.name();
    r.file_path = path;
    records::RestoreResult res;
    const double restore_peak = peak_of([&] { res = restore::run_restore(r); }, before);
    if (std::string(w.name) == "dump_database")
      std::cout << "[memory] restore_database: peak " << static_cast<int>(restore_peak) << " MiB ("
                << static_cast<int>(before) << " MiB before)\n";
    EXPECT_EQ(res.success, res.total);
    EXPECT_EQ(digest(dst, e.digest), want);
    fs::remove(path);
  }
}

TEST(LargeValues, EveryWriterOfFortyMebibyteValuesLoadsBackWithItsPeakMemory) {
  QUORSQL_REQUIRE_SERVER(mysql);
  every_writer_loads_back<MysqlScratch>(kMariadb);
}

TEST(LargeValues, EveryWriterOfFortyMebibyteByteaValuesLoadsBackWithItsPeakMemory) {
  QUORSQL_REQUIRE_SERVER(postgres);
  every_writer_loads_back<test::PgScratch>(kPostgres);
}

// The restore of our own dump of 40 MiB values holds about one row's text
// at a time, also while it counts a large script in parts before its run:
// its peak over where it started stays within four values (memory, not
// time: load does not move it), and each value comes back byte for byte.
template <class Scratch>
void restore_stays_within_four_values(const EngineSql& e, const char* each) {
  Scratch src;
  src.sql(e.create);
  for (int i = 1; i <= kValues; ++i) src.sql(e.insert(i));
  const std::string want = digest(src, each);
  testenv::TempDir dir;
  const std::string path = (dir / "dump.sql").string();
  write_database_dump(src.profile(), src.name(), path, true);
  Scratch dst;
  restore::RestoreRequest r;
  r.conn = dst.profile();
  r.database = dst.name();
  r.file_path = path;
  records::RestoreResult res;
  double before = 0;
  const double peak = peak_of([&] { res = restore::run_restore(r); }, before);
  std::cout << "[memory] restore_database of the dump: peak " << static_cast<int>(peak) << " MiB ("
            << static_cast<int>(before) << " MiB before)\n";
  EXPECT_EQ(res.success, res.total);
  EXPECT_LE(peak - before, 4.0 * static_cast<double>(kValueBytes >> 20));
  EXPECT_EQ(digest(dst, each), want);
}

TEST(LargeValues, RestoreOfFortyMebibyteBlobDumpStaysWithinFourValues) {
  QUORSQL_REQUIRE_SERVER(mysql);
  restore_stays_within_four_values<MysqlScratch>(
      kMariadb, "SELECT GROUP_CONCAT(id, ':', MD5(v) ORDER BY id) FROM big");
}

TEST(LargeValues, RestoreOfFortyMebibyteByteaDumpStaysWithinFourValues) {
  QUORSQL_REQUIRE_SERVER(postgres);
  restore_stays_within_four_values<test::PgScratch>(
      kPostgres, "SELECT string_agg(id || ':' || md5(v), ',' ORDER BY id) FROM big");
}

}  // namespace
}  // namespace quorsql::backup
