// MariaDB FLOAT values of seven significant digits, which the server's own
// text shows with six: every script of rows writes digits that give each
// stored value back, loaded by the stock client and by our restore.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "backup/database_dump.hpp"
#include "backup/sample_dump.hpp"
#include "connections/pool_registry.hpp"
#include "core/files.hpp"
#include "restore/run.hpp"
#include "scripting/script_runner.hpp"
#include "scripting/sql_export.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::backup {
namespace {

using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;

// Fills a table with floats that need seven digits, writes it out as SQL, loads the script into an
// empty database and compares the stored values there with the source's. One test sends three
// writers' scripts through the stock client; the other sends the dump, taken by pool and by
// tunnel, through run_restore. Both take their reference string from the source before writing.
std::string value_of(const MysqlScratch& db, const std::string& sql) {
  auto lease = connections::get_mysql_pool(db.profile(), db.name())->acquire();
  return lease->query_value(sql).value_or("NULL");
}

// The exact value of every FLOAT, as the DOUBLE it widens to, by key.
constexpr const char* kExactValues =
    "SELECT GROUP_CONCAT(id, '=', IFNULL(CAST(f AS DOUBLE), 'null'), '/', "
    "IFNULL(CAST(u AS DOUBLE), 'null') ORDER BY id SEPARATOR ' ') FROM m";

// The rows mix signs, magnitudes near the top of FLOAT's range and far below one, and NULLs. In d,
// -99999.99 is the lowest value FLOAT(7,2) admits: seven digits, two of them after the point.
void add_floats(MysqlScratch& db) {
  db.sql("CREATE TABLE m (id INT PRIMARY KEY, f FLOAT, u FLOAT UNSIGNED, d FLOAT(7,2))");
  db.sql(
      "INSERT INTO m VALUES (1, 12345.67, 1234567, 12345.67), (2, 1.234567, 0.1234567, 1.5), "
      "(3, -0.001234567, 3.402823e38, NULL), (4, 7654321, 9.876543e-20, -99999.99), "
      "(5, NULL, NULL, 0)");
}

TEST(FloatRoundTrip, SevenDigitFloatsComeBackFromEveryScript) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  add_floats(src);
  // Widening exposes the stored bits: 12345.67 is held as 12345.669921875, while a script that
  // wrote 12345.7 would load as 12345.7001953125 and differ here.
  const std::string want = value_of(src, kExactValues);
  // The server's own text drops the seventh digit.
  ASSERT_EQ(value_of(src, "SELECT f FROM m WHERE id = 1"), "12345.7");
  testenv::TempDir dir;
  struct Writer {
    const char* name;
    std::function<void(const std::string& path)> write;
  };
  // The lambdas give writers with different parameters one signature, so a single loop checks them
  // all. They capture src by reference and must run while it lives.
  const Writer writers[] = {
      {"dump",
       [&](const std::string& p) { write_database_dump(src.profile(), src.name(), p, true); }},
      {"tables export",
       [&](const std::string& p) {
         scripting::export_tables_sql(src.profile(), src.name(), {"m"}, p, true);
       }},
      {"sample dump",
       [&](const std::string& p) {
         SampleDumpRequest req;
         req.database = src.name();
         req.tables = {"m"};
         req.path = p;
         // Must be no lower than the table's five rows, since the loaded sample is compared with
         // the whole source.
         req.limit = 10;
         sample_dump_sql(src.profile(), req);
       }},
  };
  const auto& s = testenv::mysql_server();
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string path = (dir / (std::string(w.name) + ".sql")).string();
    w.write(path);
    // The comma ends the literal, so this matches the six-digit form of row 1 but not a longer
    // number that starts the same way.
    EXPECT_EQ(core::read_file(path).find("12345.7,"), std::string::npos);
    MysqlScratch by_client;
    const auto run =
        run_command("MYSQL_PWD=" + shell_quote(s.password) + " mariadb --protocol=TCP -h " +
                    s.host + " -P " + std::to_string(s.port) + " -u " + shell_quote(s.user) + " " +
                    shell_quote(by_client.name()) + " < " + shell_quote(path));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(value_of(by_client, kExactValues), want);
    // GROUP_CONCAT skips the NULL of row 3, hence four values from five rows; the declared scale
    // shows 1.5 as 1.50.
    EXPECT_EQ(value_of(by_client, "SELECT GROUP_CONCAT(d ORDER BY id) FROM m"),
              "12345.67,1.50,-99999.99,0.00");
  }
}

// The dump through the HTTP tunnel, restored by our own restore.
TEST(FloatRoundTrip, SevenDigitFloatsComeBackThroughOurRestoreOnBothRoads) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  add_floats(src);
  const std::string want = value_of(src, kExactValues);
  testenv::TempDir dir;
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "pool");
    const std::string path = (dir / (tunnel ? "t.sql" : "p.sql")).string();
    write_database_dump(tunnel ? src.tunnel_profile() : src.profile(), src.name(), path, true);
    // Created inside the loop so that each pass restores into an empty database and cannot match
    // on rows left by the other road.
    MysqlScratch dst;
    restore::RestoreRequest r;
    r.conn = dst.profile();
    r.database = dst.name();
    r.file_path = path;
    const records::RestoreResult res = restore::run_restore(r);
    EXPECT_EQ(res.success, res.total);
    EXPECT_EQ(value_of(dst, kExactValues), want);
  }
}

}  // namespace
}  // namespace quorsql::backup
