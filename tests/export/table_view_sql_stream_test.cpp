// The SQL export of a table view goes to its file as the rows are read:
// memory does not grow with the table, and the file appears whole at the
// end, headed by the count of what it holds; filtered and sorted views
// (values bound) load back with the stock clients.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "export/export_commands.hpp"
#include "export_fixture.hpp"
#include "support/pg_inheritance_fixture.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::exports {
namespace {

namespace fs = std::filesystem;
using testing::options_for;
using testing::run_command;
using testing::shell_quote;
using testing::slurp;

std::string cli(const std::string& command) {
  const auto run = run_command(command);
  EXPECT_EQ(run.status, 0) << command << "\n" << run.output.substr(0, 2000);
  return run.output;
}

long peak_rss_kb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

records::GridFilter id_above(const std::string& value) {
  records::GridFilter f;
  f.conditions.push_back({"id", records::FilterOp::gt, value});
  return f;
}

// About 32 MB of INSERT text; held whole (as rows and as text) it would
// raise the peak by several times that.
TEST(TableViewSqlExport, StreamsLargeTablesWithFlatMemory) {
  test::SqliteScratch src, dst;
  const std::string db = src.profile().host;
  cli("sqlite3 " + shell_quote(db) +
      " \"CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT, b BLOB); WITH RECURSIVE c(i) AS "
      "(SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 150000) INSERT INTO big SELECT i, "
      "printf('%.200c', 'x') || i, randomblob(4) FROM c;\"");
  testenv::TempDir dir;
  const fs::path out = dir / "big.sql";
  auto o = options_for("sql");
  o.include_ddl = true;
  // In a child of its own, so that the peak measured is this export's.
  EXPECT_EXIT(
      {
        const long before = peak_rss_kb();
        const uint64_t rows = export_table_view(src.profile(), "main", "big", id_above("10"),
                                                records::GridSort{"id", true}, {}, out, o);
        const long grown_mb = (peak_rss_kb() - before) / 1024;
        std::fprintf(stderr, "rows %llu, peak grew %ld MB\n", static_cast<unsigned long long>(rows),
                     grown_mb);
        std::_Exit(rows == 149990 && grown_mb < 40 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "rows 149990, peak grew");
  const std::string text = slurp(out);
  EXPECT_EQ(text.rfind("-- QuorSQL export\n-- Tabela: big\n-- Baza: main\n-- Redaka: 149990\n", 0),
            0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
  cli("sqlite3 -bail " + shell_quote(dst.profile().host) + " < " + shell_quote(out.string()));
  const std::string digest =
      "SELECT count(*), sum(length(v)), min(id), max(id), sum(hex(b) <> '') FROM big WHERE id > "
      "10";
  EXPECT_EQ(cli("sqlite3 " + shell_quote(dst.profile().host) + " " + shell_quote(digest)),
            cli("sqlite3 " + shell_quote(db) + " " + shell_quote(digest)));
}

// The filter's value travels bound, through the engines' bound-row streams.
TEST(TableViewSqlExport, FilteredViewsLoadBackWithTheStockClients) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  testenv::TempDir dir;
  {
    test::PgScratch src, dst;
    src.sql(
        "CREATE TABLE t (id int PRIMARY KEY, s text, a int[]);"
        "INSERT INTO t VALUES (1, 'one', NULL), (2, 'it''s', '{1,2}'), (3, E'back\\\\slash', "
        "'{}'), (4, NULL, '{3}')");
    const fs::path out = dir / "pg.sql";
    auto o = options_for("sql");
    o.include_ddl = true;
    EXPECT_EQ(export_table_view(src.profile(), src.name(), "t", id_above("1"),
                                records::GridSort{"id", true}, {}, out, o),
              3u);
    const auto& s = testenv::postgres_server();
    const std::string psql = "PGPASSWORD=" + shell_quote(s.password) +
                             " psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + s.host + " -p " +
                             std::to_string(s.port) + " -U " + shell_quote(s.user) + " -d ";
    cli(psql + shell_quote(dst.name()) + " -f " + shell_quote(out.string()));
    const std::string rows = " -c " + shell_quote("SELECT id, s, a FROM t ORDER BY id");
    EXPECT_EQ(cli(psql + shell_quote(dst.name()) + rows),
              "2|it's|{1,2}\n3|back\\slash|{}\n4||{3}\n");
  }
  {
    test::MysqlScratch src, dst;
    src.sql("CREATE TABLE t (id INT PRIMARY KEY, s TEXT, b VARBINARY(4))");
    src.sql(
        "INSERT INTO t VALUES (1, 'one', NULL), (2, 'it''s', X'00FF'), (3, 'back\\\\slash', '')");
    const fs::path out = dir / "maria.sql";
    auto o = options_for("sql");
    o.include_ddl = true;
    EXPECT_EQ(
        export_table_view(src.profile(), src.name(), "t", id_above("1"), std::nullopt, {}, out, o),
        2u);
    const auto& s = testenv::mysql_server();
    const std::string mariadb = "MYSQL_PWD=" + shell_quote(s.password) + " mariadb -N -B -h " +
                                s.host + " -P " + std::to_string(s.port) + " -u " +
                                shell_quote(s.user) + " ";
    cli(mariadb + shell_quote(dst.name()) + " < " + shell_quote(out.string()));
    EXPECT_EQ(cli(mariadb + shell_quote(dst.name()) + " -e " +
                  shell_quote("SELECT id, s, HEX(b) FROM t ORDER BY id")),
              "2\tit's\t00FF\n3\tback\\\\slash\t\n");
  }
}

// 600 rows of 35 KB pictures under a 16 MB max_allowed_packet (a session
// cannot set its own; the export writes them as escaped text, so 500 of
// them are 17 MB): the export's statements stay under the packet read at
// export time, so the stock client loads every row.
TEST(TableViewSqlExport, LargeRowsLoadUnderTheServersPacket) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto admin = engines::mysql::Connection::connect(test::mysql_server_options());
  const std::string old = admin->query_value("SELECT @@GLOBAL.max_allowed_packet").value_or("");
  ASSERT_FALSE(old.empty());
  admin->execute("SET GLOBAL max_allowed_packet = 16777216");
  struct Restore {
    engines::mysql::Connection& c;
    const std::string& v;
    ~Restore() { c.execute("SET GLOBAL max_allowed_packet = " + v); }
  } restore{*admin, old};
  test::MysqlScratch src, dst;
  src.sql("CREATE TABLE pics (id INT PRIMARY KEY, img LONGBLOB)");
  src.sql("INSERT INTO pics SELECT seq, REPEAT(UNHEX(SHA2(seq, 256)), 1100) FROM seq_1_to_600");
  testenv::TempDir dir;
  const fs::path out = dir / "pics.sql";
  auto o = options_for("sql");
  o.include_ddl = true;
  EXPECT_EQ(export_table_view(src.profile(), src.name(), "pics", {}, std::nullopt, {}, out, o),
            600u);
  const auto& s = testenv::mysql_server();
  const std::string mariadb = "MYSQL_PWD=" + shell_quote(s.password) + " mariadb -N -B -h " +
                              s.host + " -P " + std::to_string(s.port) + " -u " +
                              shell_quote(s.user) + " ";
  cli(mariadb + shell_quote(dst.name()) + " < " + shell_quote(out.string()));
  const std::string digest =
      " -e " + shell_quote("SELECT COUNT(*), MD5(GROUP_CONCAT(MD5(img) ORDER BY id)) FROM pics");
  const std::string want = cli(mariadb + shell_quote(src.name()) + digest);
  EXPECT_EQ(want.substr(0, 4), "600\t");
  EXPECT_EQ(cli(mariadb + shell_quote(dst.name()) + digest), want);
}

// FLOAT values of seven significant digits, which the server's text
// writes with six, load back as the values stored.
TEST(TableViewSqlExport, MariadbFloatsKeepEveryDigit) {
  QUORSQL_REQUIRE_SERVER(mysql);
  test::MysqlScratch src, dst;
  src.sql("CREATE TABLE m (id INT PRIMARY KEY, f FLOAT)");
  src.sql("INSERT INTO m VALUES (1, 12345.67), (2, -0.001234567), (3, 3.402823e38), (4, NULL)");
  testenv::TempDir dir;
  const fs::path out = dir / "m.sql";
  auto o = options_for("sql");
  o.include_ddl = true;
  EXPECT_EQ(export_table_view(src.profile(), src.name(), "m", {}, std::nullopt, {}, out, o), 4u);
  const auto& s = testenv::mysql_server();
  const std::string mariadb = "MYSQL_PWD=" + shell_quote(s.password) + " mariadb -N -B -h " +
                              s.host + " -P " + std::to_string(s.port) + " -u " +
                              shell_quote(s.user) + " ";
  cli(mariadb + shell_quote(dst.name()) + " < " + shell_quote(out.string()));
  const std::string exact = " -e " + shell_quote("SELECT id, CAST(f AS DOUBLE) FROM m ORDER BY id");
  EXPECT_EQ(cli(mariadb + shell_quote(dst.name()) + exact),
            "1\t12345.669921875\n2\t-0.0012345670256763697\n3\t3.4028230607370965e38\n4\tNULL\n");
}

// A partitioned table holds no rows itself: its script with DDL brings its
// partitions (nested ones too, and the index it gives them), so every row
// finds its place.
TEST(TableViewSqlExport, PartitionedTableWithItsScriptLoadsEveryRow) {
  QUORSQL_REQUIRE_SERVER(postgres);
  test::PgScratch src, dst;
  src.sql(test::kPgInheritanceFixture);
  src.sql("CREATE INDEX meas_id ON meas (id)");
  testenv::TempDir dir;
  const fs::path out = dir / "meas.sql";
  auto o = options_for("sql");
  o.include_ddl = true;
  EXPECT_EQ(export_table_view(src.profile(), src.name(), "meas", {}, std::nullopt, {}, out, o), 3u);
  const auto& s = testenv::postgres_server();
  const std::string psql = "PGPASSWORD=" + shell_quote(s.password) +
                           " psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + s.host + " -p " +
                           std::to_string(s.port) + " -U " + shell_quote(s.user) + " -d " +
                           shell_quote(dst.name());
  // Twice: the second time over the first.
  cli(psql + " -f " + shell_quote(out.string()));
  cli(psql + " -f " + shell_quote(out.string()));
  EXPECT_EQ(cli(psql + " -c " +
                shell_quote("SELECT string_agg(tableoid::regclass || ':' || id || ':' || v, ',' "
                            "ORDER BY id) FROM meas")),
            "meas_2020_x:1:x,meas_2020_y:2:z,meas_2021:3:y\n");
  // Under another name its partitions would still name the old one.
  o.sql_table = "elsewhere";
  EXPECT_THROW(export_table_view(src.profile(), src.name(), "meas", {}, std::nullopt, {},
                                 dir / "other.sql", o),
               Error);
}

}  // namespace
}  // namespace quorsql::exports
