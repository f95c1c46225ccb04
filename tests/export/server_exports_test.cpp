// The exports on the real servers: a table view of awkward values from
// MariaDB, PostgreSQL and SQLite, directly and through the HTTP tunnel; SQL
// exports that load into a fresh database with equal checksums; CSV and
// XLSX files read back with independent readers give the database's
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/core.h>

#include "connections/pool_registry.hpp"
#include "dump_text/rows.hpp"
#include "engines/postgres/pg_binary_text.hpp"
#include "engines/postgres/pg_select_stream.hpp"
#include "engines/postgres/pg_stream.hpp"
#include "export/export_commands.hpp"
#include "export/export_spool.hpp"
#include "export/table_exports.hpp"
#include "export/table_view_reader.hpp"
#include "export_fixture.hpp"
#include "support/scratch_db.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::exports {
namespace {

namespace fs = std::filesystem;
using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using testing::options_for;
using testing::run_command;
using testing::shell_quote;
using testing::slurp;

std::string mariadb_cli(const std::string& database) {
  const auto& s = testenv::mysql_server();
  return "MYSQL_PWD=" + shell_quote(s.password) + " mariadb --protocol=TCP -h " + s.host + " -P " +
         std::to_string(s.port) + " -u " + shell_quote(s.user) + " " + shell_quote(database);
}

std::string psql_cli(const std::string& database) {
  const auto& s = testenv::postgres_server();
  return "PGPASSWORD=" + shell_quote(s.password) + " psql -X -q -v ON_ERROR_STOP=1 -h " + s.host +
         " -p " + std::to_string(s.port) + " -U " + shell_quote(s.user) + " -d " +
         shell_quote(database);
}

// Loads `script` into `database` with psql and answers what `query` reads
// there afterwards (one line a row, cells by "|"); a load that fails
// answers its output and the script instead.
std::string psql_load_then_read(const std::string& database, const fs::path& script,
                                const std::string& query) {
  const auto run = run_command(psql_cli(database) + " -f " + shell_quote(script.string()));
  if (run.status != 0) return "the load failed: " + run.output + slurp(script);
  return run_command(psql_cli(database) + " -At -c " + shell_quote(query)).output;
}

// The table's rows after its CREATE script, as the SQL export writes them
// with the script asked for; answers the rows written.
uint64_t export_with_script(const records::Connection& conn, const std::string& database,
                            const std::string& table, const fs::path& path) {
  auto o = options_for("sql");
  o.include_ddl = true;
  return export_table_view(conn, database, table, std::nullopt, std::nullopt, {}, path, o);
}

// Every row of a MySQL-family statement, cells joined by "|".
std::string mysql_text(const records::Connection& conn, const std::string& db,
                       const std::string& sql) {
  std::string out;
  for (const auto& r : dump_text::mysql_query_rows(conn, db, sql, {})) {
    for (const auto& c : r) out += c + "|";
    out += "\n";
  }
  return out;
}

// The CSV file read with python's csv module: one repr() of each row.
std::string csv_rows(const fs::path& file) {
  return testing::python(
      "import csv, sys\n"
      "for r in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')): print(repr(r))",
      shell_quote(file.string()));
}

const char* kMariaTable =
    "CREATE TABLE `od d` (id INT PRIMARY KEY, code VARCHAR(10), big DECIMAL(30,0), "
    "d DOUBLE, s TEXT, b VARBINARY(8), dt DATETIME(6), z DATE)";
const char* kMariaRows =
    "INSERT INTO `od d` VALUES (1, '007', 12345678901234567890, 0.1, 'a,\"b\"\\nc\\\\d \xC4\x8D', "
    "X'00FF', '2024-01-31 12:00:00.123456', '0000-00-00'), "
    "(2, '1E+05', -5, 1e20, '', NULL, NULL, NULL), (3, NULL, NULL, NULL, NULL, X'41', NULL, NULL)";

void fill_maria(MysqlScratch& db) {
  db.sql("SET SESSION sql_mode = ''");
  db.sql(kMariaTable);
  db.sql(kMariaRows);
}

TEST(ServerExports, MariadbViewCsvAndXlsxKeepTheValues) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  fill_maria(db);
  testing::OwnTempFolder tmp;
  testenv::TempDir dir;
  const fs::path csv = dir.path() / "v.csv";
  EXPECT_EQ(export_table_view(db.profile(), db.name(), "od d", std::nullopt, std::nullopt, {}, csv,
                              options_for("csv")),
            3u);
  EXPECT_EQ(csv_rows(csv),
            "['id', 'code', 'big', 'd', 's', 'b', 'dt', 'z']\n"
            "['1', '007', '12345678901234567890', '0.1', 'a,\"b\"\\nc\\\\d \xC4\x8D', "
            "'0x00ff', '2024-01-31 12:00:00.123456', '0000-00-00']\n"
            "['2', '1E+05', '-5', '1e20', '', '', '', '']\n"
            "['3', '', '', '', '', '0x41', '', '']\n");

  // A filter, a sort and two columns in another letter case and order.
  records::GridFilter f;
  f.conditions.push_back({"id", records::FilterOp::ge, "2"});
  const fs::path x = dir.path() / "v.xlsx";
  EXPECT_EQ(export_table_view(db.profile(), db.name(), "od d", f, records::GridSort{"id", true},
                              {"big", "code", "id"}, x, options_for("xlsx")),
            2u);
  EXPECT_EQ(testing::xlsx_cells(x), "s:big|s:code|s:id\nn:3\nn:-5|s:1E+05|n:2\n");
  auto spools = [] {
    for (const auto& e : fs::directory_iterator(core::private_temp_dir()))
      if (e.path().filename().string().starts_with("quorsql_export_")) return true;
    return false;
  };
  EXPECT_FALSE(spools());
  // A failing read leaves no spool and no file.
  EXPECT_THROW(export_table_view(db.profile(), db.name(), "missing", std::nullopt, std::nullopt, {},
                                 dir.path() / "m.csv", options_for("csv")),
               Error);
  EXPECT_FALSE(fs::exists(dir.path() / "m.csv"));
  EXPECT_FALSE(spools());
}

TEST(ServerExports, MariadbSqlExportLoadsWithEqualChecksums) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src, dst;
  fill_maria(src);
  testenv::TempDir dir;
  const fs::path sql = dir.path() / "t.sql";
  auto o = options_for("sql");
  o.include_ddl = true;
  EXPECT_EQ(
      export_table_view(src.profile(), src.name(), "od d", std::nullopt, std::nullopt, {}, sql, o),
      3u);
  const auto run = run_command(mariadb_cli(dst.name()) + " < " + shell_quote(sql.string()));
  ASSERT_EQ(run.status, 0) << run.output << slurp(sql);
  const std::string a = mysql_text(src.profile(), src.name(), "CHECKSUM TABLE `od d`");
  const std::string b = mysql_text(dst.profile(), dst.name(), "CHECKSUM TABLE `od d`");
  EXPECT_EQ(a.substr(a.find('|')), b.substr(b.find('|')));
  EXPECT_NE(slurp(sql).find("-- Redaka: 3\n"), std::string::npos);

  // Unknown columns only: nothing to export.
  EXPECT_THROW(export_table_view(src.profile(), src.name(), "od d", std::nullopt, std::nullopt,
                                 {"nope"}, sql, o),
               Error);
}

// Rows alone, from a table view and from handed-over rows, loaded by the
// stock client into a session that is not UTC and takes backslashes
// literally: the TIMESTAMP, the backslash and the explicit zero id come
// back as they were.
TEST(ServerExports, MariadbSqlRowsLoadTheSameInAnySession) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  const char* table =
      "CREATE TABLE z (id INT AUTO_INCREMENT PRIMARY KEY, ts TIMESTAMP NULL, s VARCHAR(20))";
  src.sql(table);
  src.sql("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'");
  src.sql("SET SESSION time_zone = '+00:00'");
  src.sql("INSERT INTO z VALUES (0, '2024-03-01 12:00:00', 'a\\\\b'), (5, NULL, 'c')");
  const std::string want = "0|2024-03-01 12:00:00|a\\b|\n5||c|\n";
  ASSERT_EQ(mysql_text(src.profile(), src.name(), "SELECT * FROM z ORDER BY id"), want);
  testenv::TempDir dir;
  struct Writer {
    const char* name;
    std::function<void(const fs::path&)> write;
  };
  const Writer writers[] = {
      {"table view",
       [&](const fs::path& p) {
         export_table_view(src.profile(), src.name(), "z", std::nullopt, std::nullopt, {}, p,
                           options_for("sql"));
       }},
      {"rows",
       [&](const fs::path& p) {
         export_rows({"id", "ts", "s"}, {"INT", "TIMESTAMP", "VARCHAR"},
                     {{std::string("0"), std::string("2024-03-01 12:00:00"), std::string("a\\b")},
                      {std::string("5"), std::nullopt, std::string("c")}},
                     p, options_for("sql"), DbType::mariadb, "z");
       }},
  };
  for (const Writer& w : writers) {
    MysqlScratch dst;
    dst.sql(table);
    const fs::path sql = dir.path() / "rows.sql";
    w.write(sql);
    const auto run = run_command(
        mariadb_cli(dst.name()) +
        " --init-command=\"SET time_zone = '+05:00', sql_mode = 'NO_BACKSLASH_ESCAPES'\" < " +
        shell_quote(sql.string()));
    ASSERT_EQ(run.status, 0) << w.name << run.output << slurp(sql);
    EXPECT_EQ(mysql_text(dst.profile(), dst.name(), "SELECT * FROM z ORDER BY id"), want)
        << w.name << "\n"
        << slurp(sql);
  }
}

TEST(ServerExports, TunnelPagesFollowATotalOrder) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE k (id INT PRIMARY KEY, v VARCHAR(20))");
  db.sql("INSERT INTO k SELECT seq, CONCAT('v', seq MOD 7) FROM seq_1_to_12000");
  // No key and repeated values: only ordering by every column keeps pages apart.
  db.sql("CREATE TABLE nk (a INT, b VARCHAR(5))");
  db.sql("INSERT INTO nk SELECT seq MOD 1000, IF(seq MOD 3 = 0, NULL, 'x') FROM seq_1_to_11000");
  records::Connection tunnel = testenv::tunnel_profile();
  testenv::TempDir dir;
  auto o = options_for("csv");
  o.row_delimiter = "\n";
  const fs::path via_tunnel = dir.path() / "t.csv", via_pool = dir.path() / "p.csv";
  EXPECT_EQ(export_table_view(tunnel, db.name(), "k", std::nullopt, records::GridSort{"v", false},
                              {}, via_tunnel, o),
            12000u);
  EXPECT_EQ(export_table_view(db.profile(), db.name(), "k", std::nullopt,
                              records::GridSort{"v", false}, {}, via_pool, o),
            12000u);
  // Same rows; within equal v the tunnel pages are keyed by id.
  const std::string t = slurp(via_tunnel);
  EXPECT_TRUE(t.starts_with("id,v\n7,v0\n14,v0\n")) << t.substr(0, 40);
  EXPECT_EQ(run_command("sort " + shell_quote(via_tunnel.string()) + " | md5sum").output,
            run_command("sort " + shell_quote(via_pool.string()) + " | md5sum").output);

  EXPECT_EQ(
      export_table_view(tunnel, db.name(), "nk", std::nullopt, std::nullopt, {}, via_tunnel, o),
      11000u);
  EXPECT_EQ(
      export_table_view(db.profile(), db.name(), "nk", std::nullopt, std::nullopt, {}, via_pool, o),
      11000u);
  EXPECT_EQ(run_command("sort " + shell_quote(via_tunnel.string()) + " | md5sum").output,
            run_command("sort " + shell_quote(via_pool.string()) + " | md5sum").output);
}

// A table that changes while the tunnel reads it page by page, exported
// without a sort of the user's: paged by its key, every row still there
// when its page comes is written once, and none is skipped for the rows
// that went before it (with a filter too).
TEST(ServerExports, TunnelPagesALiveTableByItsKey) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE live (id INT PRIMARY KEY, v VARCHAR(10))");
  // A host that answers 40 rows at most, and where another session takes
  // the 7 oldest rows away ahead of every read of the table.
  records::Connection live = testenv::tunnel_profile();
  live.http_tunnel->url =
      testenv::patched_tunnel_url("tunnel_live_export.php", "$quor_start = microtime(true);",
                                  "$quor_max_rows = min($quor_max_rows, 40);\n"
                                  "if (strpos(json_encode($quor_req), 'FROM `" +
                                      db.name() +
                                      "`.`live`') !== false) { "
                                      "$quor_c->query('DELETE FROM `" +
                                      db.name() + "`.live ORDER BY id LIMIT 7'); }");
  testenv::TempDir dir;
  auto o = options_for("csv");
  o.row_delimiter = "\n";
  records::GridFilter odd_or_even;
  odd_or_even.conditions = {{"id", records::FilterOp::ge, "1"}};
  for (const auto& filter : {std::optional<records::GridFilter>(), std::optional(odd_or_even)}) {
    SCOPED_TRACE(filter ? "filtered" : "whole");
    db.sql("DELETE FROM live");
    db.sql("INSERT INTO live SELECT seq, CONCAT('v', seq) FROM seq_1_to_300");
    const fs::path path = dir.path() / "live.csv";
    const uint64_t n =
        export_table_view(live, db.name(), "live", filter, std::nullopt, {}, path, o);
    std::vector<int> ids;
    std::istringstream lines(slurp(path));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) ids.push_back(std::stoi(line.substr(0, line.find(','))));
    ASSERT_EQ(ids.size(), n);
    ASSERT_FALSE(ids.empty());
    // Those taken before the first page came were never read; of the rest
    // none is missing, and each comes once, in key order.
    EXPECT_EQ(ids.back(), 300);
    EXPECT_EQ(static_cast<int>(ids.size()), ids.back() - ids.front() + 1);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  }
  EXPECT_TRUE(testenv::tunnel_patch_ran(live.http_tunnel->url));
}

TEST(ServerExports, TunnelSqlAndWholeTableExports) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src, dst;
  fill_maria(src);
  records::Connection tunnel = testenv::tunnel_profile();
  testenv::TempDir dir;
  const fs::path sql = dir.path() / "t.sql";
  EXPECT_EQ(export_with_script(tunnel, src.name(), "od d", sql), 3u);
  const auto run = run_command(mariadb_cli(dst.name()) + " < " + shell_quote(sql.string()));
  ASSERT_EQ(run.status, 0) << run.output << slurp(sql);
  const std::string a = mysql_text(src.profile(), src.name(), "CHECKSUM TABLE `od d`");
  const std::string b = mysql_text(dst.profile(), dst.name(), "CHECKSUM TABLE `od d`");
  EXPECT_EQ(a.substr(a.find('|')), b.substr(b.find('|')));

  const fs::path json = dir.path() / "t.json";
  export_table(tunnel, src.name(), "od d", "json", json);
  const std::string j = slurp(json);
  EXPECT_TRUE(
      j.starts_with("[\n  {\n    \"b\": \"0x00ff\",\n    \"big\": "
                    "\"12345678901234567890\",\n"))
      << j;
  EXPECT_TRUE(j.ends_with("    \"z\": null\n  }\n]")) << j;
  const fs::path xml = dir.path() / "t.xml";
  export_table(src.profile(), src.name(), "od d", "xml", xml);
  EXPECT_EQ(run_command("xmllint --noout " + shell_quote(xml.string())).status, 0);
}

TEST(ServerExports, TunnelHalvesPagesTheScriptCutShort) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE w (id INT PRIMARY KEY, s MEDIUMTEXT)");
  db.sql("INSERT INTO w SELECT seq, REPEAT(CHAR(65 + seq MOD 26), 20000) FROM seq_1_to_1500");
  records::Connection small = testenv::tunnel_profile(testenv::tunnel_endpoint().small_url);
  testenv::TempDir dir;
  const fs::path out = dir.path() / "w.csv";
  EXPECT_EQ(export_table_view(small, db.name(), "w", std::nullopt, std::nullopt, {"id"}, out,
                              options_for("csv")),
            1500u);
  EXPECT_EQ(export_table_view(small, db.name(), "w", std::nullopt, std::nullopt, {}, out,
                              options_for("csv")),
            1500u);
  size_t expected = std::string("id,s").size();
  for (int id = 1; id <= 1500; ++id) expected += 2 + std::to_string(id).size() + 1 + 20000;
  EXPECT_EQ(slurp(out).size(), expected);

  // Rows so wide that the script dies of its memory_limit (HTTP 5xx)
  // before it can cut the page: asked again smaller all the same.
  db.sql("CREATE TABLE wide (id INT PRIMARY KEY, s LONGTEXT)");
  db.sql("INSERT INTO wide SELECT seq, REPEAT(CHAR(65 + seq MOD 26), 400000) FROM seq_1_to_120");
  EXPECT_EQ(export_table_view(small, db.name(), "wide", std::nullopt, std::nullopt, {}, out,
                              options_for("csv")),
            120u);
  expected = std::string("id,s").size();
  for (int id = 1; id <= 120; ++id) expected += 2 + std::to_string(id).size() + 1 + 400000;
  EXPECT_EQ(slurp(out).size(), expected);
}

// PostgreSQL's infinities leave in its own spelling, which it and the
// import read back; the shortest number text has none for them.
TEST(ServerExports, PostgresInfinitiesLeaveAsThePostgresSpellingThem) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE f (id int PRIMARY KEY, d float8, r real)");
  db.sql("INSERT INTO f VALUES (1, '-Infinity', 'Infinity'), (2, 'NaN', 1.5), (3, 0.1, '-inf')");
  testenv::TempDir dir;
  const fs::path out = dir.path() / "f.csv";
  ASSERT_EQ(export_table_view(db.profile(), db.name(), "f", std::nullopt, std::nullopt, {}, out,
                              options_for("csv")),
            3u);
  EXPECT_EQ(csv_rows(out),
            "['id', 'd', 'r']\n"
            "['1', '-Infinity', 'Infinity']\n"
            "['2', 'NaN', '1.5']\n"
            "['3', '0.1', '-Infinity']\n");
}

TEST(ServerExports, PostgresViewWithAndWithoutBoundValues) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql(
      "CREATE TABLE \"p q\" (id int PRIMARY KEY, t text, n numeric(12,2), j jsonb, "
      "ts timestamptz, iv interval)");
  db.sql(
      "INSERT INTO \"p q\" VALUES (1, 'a''b,\"c\"', 1.50, '{\"b\":1,\"a\":2}', "
      "'2024-01-01 12:00:00+02', '1 day'), (2, NULL, NULL, NULL, NULL, NULL), "
      "(3, '007', -3, 'null', NULL, NULL)");
  testenv::TempDir dir;
  const fs::path out = dir.path() / "p.csv";
  EXPECT_EQ(export_table_view(db.profile(), db.name(), "p q", std::nullopt, std::nullopt, {}, out,
                              options_for("csv")),
            3u);
  EXPECT_EQ(csv_rows(out),
            "['id', 't', 'n', 'j', 'ts', 'iv']\n"
            "['1', 'a\\'b,\"c\"', '1.50', '{\"a\":2,\"b\":1}', '2024-01-01 10:00:00', '1 day']\n"
            "['2', '', '', '', '', '']\n"
            "['3', '007', '-3.00', 'null', '', '']\n");
  records::GridFilter f;
  f.conditions.push_back({"t", records::FilterOp::eq, "007"});
  EXPECT_EQ(export_table_view(db.profile(), db.name(), "p q", f, std::nullopt, {"id", "n"}, out,
                              options_for("json")),
            1u);
  EXPECT_EQ(slurp(out), "[\n  {\"id\": \"3\", \"n\": \"-3.00\"}\n]");
}

// Everything a reader hands over, in one text: names, types, then rows.
class CollectedRows final : public engines::RowSink {
 public:
  explicit CollectedRows(uint64_t fail_at = 0,
                         engines::BytesText bytes = engines::BytesText::text_when_utf8)
      : fail_at_(fail_at), bytes_(bytes) {}
  void set_columns(std::vector<std::string> names, std::vector<std::string> types) override {
    if (has_) return;
    has_ = true;
    for (const auto& n : names) text += n + "|";
    text += "\n";
    for (const auto& t : types) text += t + "|";
    text += "\n";
  }
  bool has_columns() const override { return has_; }
  void begin_row() override {
    if (++rows_ == fail_at_) throw Error("sink failed");
  }
  void cell(std::optional<std::string_view> t) override {
    text += t ? "[" + std::string(*t) + "]" : "NULL";
  }
  void end_row() override { text += "\n"; }
  uint64_t rows_total() const override { return rows_; }
  engines::BytesText bytes_text() const override { return bytes_; }
  std::string text;

 private:
  uint64_t fail_at_;
  engines::BytesText bytes_;
  uint64_t rows_ = 0;
  bool has_ = false;
};

// The plain stream names its columns after its rows: its text with the
// names and types put first, as the other streams hand them.
std::string names_first(const std::string& r) {
  const size_t types_at = r.rfind('\n', r.size() - 2) + 1;
  const size_t names_at = r.rfind('\n', types_at - 2) + 1;
  return r.substr(names_at) + r.substr(0, names_at);
}

// The COPY stream (no bound values) and the single-row stream (a bound
// value) give, byte for byte, the cells and type names of the engine's
// plain single-row reader, for values that COPY's text form escapes.
TEST(ServerExports, PostgresStreamsGiveTheCellsOfTheServerText) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TYPE mood AS ENUM ('ok', E'tab\\there')");
  db.sql("CREATE TYPE pair AS (a text, b int)");
  db.sql(
      "CREATE TABLE \"c v\" (id int PRIMARY KEY, t text, b bytea, a text[], i int[], m mood, "
      "ms mood[], p pair, j jsonb, tz timestamptz, f float8, n numeric, iv interval, bo bool, "
      "ch char(4))");
  db.sql(
      "INSERT INTO \"c v\" VALUES (1, E'tab\\there\\nnl\\rcr\\\\bs \\\\N \\x01\\x0b\\x7f "
      "\xC4\x8D', '\\x00ff10', ARRAY['a\"b', E'c\\\\d', NULL, 'e,f', E'g\\th'], "
      "ARRAY[1,NULL,3], E'tab\\there', ARRAY[E'tab\\there'::mood, 'ok'], ROW(E'x\\ty\\\\', 2), "
      "'{\"b\":[1,2.50],\"a\":\"\\\\n\\\\t\"}', '2024-01-01 12:00:00+02', 'NaN', 'NaN', "
      "'1 day 02:00', true, 'ab'), "
      "(2, E'\\\\N', 'word', '{}', NULL, 'ok', NULL, NULL, 'null', NULL, '-Infinity', 1.50, NULL, "
      "false, NULL), (3, '', '', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL), (4, E'\\\\', '\\x5c', ARRAY[E'\\\\'], NULL, NULL, NULL, NULL, NULL, NULL, "
      "0.1, -0, NULL, NULL, 'x')");
  CollectedRows reference;
  {
    auto lease = connections::get_pg_pool(db.profile(), db.name())->acquire();
    engines::postgres::stream_pg_rows(*lease, "SELECT * FROM public.\"c v\" ORDER BY id",
                                      reference);
  }
  // The plain stream names its columns after its rows; put them first.
  const std::string expected = names_first(reference.text);
  ASSERT_NE(expected.find("mood[]|pair|"), std::string::npos) << expected;
  ASSERT_NE(expected.find("[tab\there\nnl\rcr\\bs \\N \x01\x0b\x7f \xC4\x8D]"), std::string::npos)
      << expected;
  ASSERT_NE(expected.find("[\\N]"), std::string::npos) << expected;

  const records::GridSort by_id{"id", false};
  CollectedRows copied;
  read_table_view({db.profile(), db.name(), "c v", std::nullopt, by_id, {}}, copied);
  EXPECT_EQ(copied.text, expected);

  records::GridFilter all;
  all.conditions.push_back({"id", records::FilterOp::ge, "1"});
  CollectedRows bound;
  read_table_view({db.profile(), db.name(), "c v", all, by_id, {}}, bound);
  EXPECT_EQ(bound.text, expected);
}

// Columns whose types all have a binary reading come as binary COPY; every
// cell must still be the text the server's own output gives, at the edges
// of each type, for each way of showing bytes; a session whose date style
// or zone would change those texts reads them as text again.
TEST(ServerExports, PostgresBinaryCopyGivesTheServersTexts) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql(
      "CREATE TABLE \"b v\" (id int PRIMARY KEY, i2 smallint, i4 int, i8 bigint, f4 real, "
      "f8 float8, n numeric, n2 numeric(12,2), t text, vc varchar(5), ch char(4), nm name, "
      "bo bool, b bytea, u uuid, d date, tm time, ts timestamp(6), tz timestamptz)");
  // One value a row, so a wrong cell names its value.
  const std::vector<std::pair<const char*, std::vector<const char*>>> values = {
      {"i2", {"-32768", "32767"}},
      {"i4", {"-2147483648", "0"}},
      {"i8", {"-9223372036854775808", "9223372036854775807"}},
      {"f4", {"'NaN'", "'-Infinity'", "'-0'", "0.1", "3.4e38", "1e-45"}},
      {"f8", {"'Infinity'", "'-0'", "0.1", "1e308", "5e-324", "1/3.0", "-(('NaN')::float8)"}},
      {"n",
       {"'NaN'", "'Infinity'", "'-Infinity'", "0", "0.000", "-0.5", "10000", "-9999.9999", "1e100",
        "0.00000000000000000001", "123456789012345678901234567890.123456789",
        "100000000.00010000"}},
      {"n2", {"1.5", "-3"}},
      {"t", {"E'tab\\there\\nnl\\rcr \\\\ \\\\N \\x01 \xC4\x8D'", "''"}},
      {"vc", {"'a,\"b'"}},
      {"ch", {"'ab'"}},
      {"nm", {"'x y'"}},
      {"bo", {"true", "false"}},
      {"b", {"'\\x00ff10'", "'word'", "''", "'\\xc48d'"}},
      {"u", {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'"}},
      {"d",
       {"'2000-01-01'", "'1999-12-31'", "'2024-02-29'", "'0001-01-01'", "'0001-12-31 BC'",
        "'4713-01-01 BC'", "'5874897-12-31'", "'infinity'", "'-infinity'"}},
      {"tm", {"'00:00:00'", "'23:59:59.5'", "'24:00:00'", "'12:00:00.000001'"}},
      {"ts",
       {"'2000-01-01 00:00:00'", "'1999-12-31 23:59:59.999999'", "'1969-07-20 20:17:40.5'",
        "'0001-01-01 00:00:00.25 BC'", "'4713-01-01 00:00:00 BC'", "'294276-12-31 23:59:59.999999'",
        "'infinity'", "'-infinity'", "'2024-02-29 12:00:00.00001'"}},
      {"tz",
       {"'2024-01-01 12:00:00+02'", "'0001-01-01 00:00:00+00 BC'", "'1901-12-13 20:45:51.5+00'",
        "'-infinity'"}},
  };
  int id = 0;
  for (const auto& [column, literals] : values)
    for (const char* literal : literals)
      db.sql(fmt::format("INSERT INTO \"b v\" (id, {}) VALUES ({}, {})", column, ++id, literal));
  db.sql(fmt::format("INSERT INTO \"b v\" (id) VALUES ({})", ++id));
  const std::string select = "SELECT * FROM public.\"b v\" ORDER BY id";
  auto lease = connections::get_pg_pool(db.profile(), db.name())->acquire();
  {
    const auto described = lease->execute_params(select + " LIMIT 0", {});
    const auto session = engines::postgres::date_time_session(lease->raw());
    for (const auto& c : described.columns())
      ASSERT_TRUE(engines::postgres::has_binary_text(c.type, session)) << c.name;
  }
  for (auto bytes : {engines::BytesText::text_when_utf8, engines::BytesText::hex,
                     engines::BytesText::size_only}) {
    SCOPED_TRACE(static_cast<int>(bytes));
    CollectedRows reference(0, bytes), copied(0, bytes);
    engines::postgres::stream_pg_rows(*lease, select, reference);
    engines::postgres::stream_pg_select(*lease, select, {}, copied);
    EXPECT_EQ(copied.text, names_first(reference.text));
  }
  // The first of them reads as the server's text.
  CollectedRows exported;
  read_table_view(
      {db.profile(), db.name(), "b v", std::nullopt, records::GridSort{"id", false}, {}}, exported);
  EXPECT_NE(exported.text.find("[294276-12-31 23:59:59.999999]"), std::string::npos);
  EXPECT_NE(exported.text.find("[0001-01-01 00:00:00+00 BC]"), std::string::npos);
  EXPECT_NE(exported.text.find("[100000000.00010000]"), std::string::npos);

  for (const char* setting : {"TimeZone = 'Asia/Kolkata'", "DateStyle = 'SQL, DMY'"}) {
    SCOPED_TRACE(setting);
    lease->execute(std::string("SET ") + setting);
    CollectedRows reference, copied;
    engines::postgres::stream_pg_rows(*lease, select, reference);
    engines::postgres::stream_pg_select(*lease, select, {}, copied);
    EXPECT_EQ(copied.text, names_first(reference.text));
    EXPECT_EQ(copied.text.find("[2024-01-01 10:00:00]"), std::string::npos);
    lease->execute("RESET ALL");
  }
  // No rows: the stream is its header and trailer.
  CollectedRows none;
  engines::postgres::stream_pg_select(*lease, "SELECT * FROM public.\"b v\" WHERE id < 0", {},
                                      none);
  EXPECT_EQ(none.rows_total(), 0u);
  EXPECT_EQ(lease->query_value("SELECT 3"), "3");
}

// A sink or a statement that fails halfway leaves the connection ready for
// its next statement, on both streams.
TEST(ServerExports, PostgresStreamsStopCleanly) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql(
      "CREATE TABLE t AS SELECT g AS id, repeat('x', 200) AS s FROM generate_series(1, 50000) g");
  auto lease = connections::get_pg_pool(db.profile(), db.name())->acquire();
  using engines::postgres::stream_pg_select;
  for (const engines::postgres::TextParams& params :
       {engines::postgres::TextParams{}, engines::postgres::TextParams{"0"}}) {
    const std::string where = params.empty() ? "" : " WHERE id > $1";
    CollectedRows failing(3);
    try {
      stream_pg_select(*lease, "SELECT * FROM public.t" + where, params, failing);
      ADD_FAILURE() << "the sink's error was lost";
    } catch (const Error& e) {
      EXPECT_STREQ(e.text(), "sink failed");
    }
    EXPECT_EQ(lease->query_value("SELECT count(*) FROM public.t"), "50000");
    CollectedRows rows;
    try {
      stream_pg_select(*lease, "SELECT 1 / (id - 40000) FROM public.t" + where, params, rows);
      ADD_FAILURE() << "the statement's error was lost";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.text()).find("division by zero"), std::string::npos) << e.text();
    }
    EXPECT_EQ(lease->query_value("SELECT 2"), "2");
    CollectedRows whole;
    stream_pg_select(*lease, "SELECT id FROM public.t" + where + " ORDER BY id", params, whole);
    EXPECT_EQ(whole.rows_total(), 50000u);
  }
}

// A partitioned table exported with its script from a current schema whose
// name needs quoting: the partitions are found in that schema, and the
// script loads with every row.
TEST(ServerExports, PostgresPartitionedTableInAQuotedSchemaLoadsWhole) {
  QUORSQL_REQUIRE_SERVER(postgres);
  for (const std::string schema : {"Sales Data", "Sales"}) {
    SCOPED_TRACE(schema);
    const std::string quoted = "\"" + schema + "\"";
    PgScratch src, dst;
    // The schema is where both connections stand; the source's holds the table.
    for (PgScratch* db : {&src, &dst})
      db->sql("CREATE SCHEMA " + quoted + "; ALTER DATABASE \"" + db->name() +
              "\" SET search_path = " + quoted);
    src.sql("SET search_path TO " + quoted +
            "; CREATE TABLE m (id int, v text) PARTITION BY RANGE (id);"
            "CREATE TABLE m_low PARTITION OF m FOR VALUES FROM (0) TO (10);"
            "CREATE TABLE m_high PARTITION OF m FOR VALUES FROM (10) TO (20);"
            "INSERT INTO m VALUES (1, 'a'), (12, 'b'), (15, NULL)");
    testenv::TempDir dir;
    const fs::path sql = dir.path() / "m.sql";
    EXPECT_EQ(export_with_script(src.profile(), src.name(), "m", sql), 3u);
    // Unqualified: each partition is in the schema the search path names.
    const std::string rows =
        "SELECT string_agg(tableoid::regclass::text || ':' || id || ':' || coalesce(v, 'NULL'), "
        "',' ORDER BY id) FROM m";
    EXPECT_EQ(psql_load_then_read(dst.name(), sql, rows), "m_low:1:a,m_high:12:b,m_high:15:NULL\n");
  }
}

TEST(ServerExports, PostgresSqlExportLoadsWithEqualContent) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src, dst;
  src.sql(
      "CREATE TABLE t (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, s text, "
      "b bytea, n numeric, ts timestamp(6))");
  src.sql(
      "INSERT INTO t (s, b, n, ts) VALUES ('x''y\\z', '\\x00ff', 1.10, "
      "'2024-02-29 23:59:59.999999'), (NULL, NULL, NULL, NULL), ('\xC4\x8D', '', -0, NULL)");
  testenv::TempDir dir;
  const fs::path sql = dir.path() / "t.sql";
  EXPECT_EQ(export_with_script(src.profile(), src.name(), "t", sql), 3u);
  const auto run = run_command(psql_cli(dst.name()) + " -f " + shell_quote(sql.string()));
  ASSERT_EQ(run.status, 0) << run.output << slurp(sql);
  const std::string digest = "SELECT md5(string_agg(t::text, '|' ORDER BY id)) FROM t";
  EXPECT_EQ(run_command(psql_cli(src.name()) + " -At -c " + shell_quote(digest)).output,
            run_command(psql_cli(dst.name()) + " -At -c " + shell_quote(digest)).output);
}

// json keeps its text (spacing, key order, a key twice) through the CSV
// and SQL exports and back; jsonb has its normal form.
TEST(ServerExports, PostgresJsonKeepsItsTextThroughExportsAndBack) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src, dst;
  const std::string doc = R"({"b": 1,  "a" : 2, "a": 3})";
  src.sql("CREATE TABLE j (id int PRIMARY KEY, doc json, jb jsonb)");
  src.sql("INSERT INTO j VALUES (1, '" + doc + "', '" + doc + "'), (2, '[ 1,2 ]', NULL)");
  testenv::TempDir dir;
  const fs::path csv = dir.path() / "j.csv";
  export_table(src.profile(), src.name(), "j", "csv", csv);
  EXPECT_NE(slurp(csv).find(R"("{""b"": 1,  ""a"" : 2, ""a"": 3}")"), std::string::npos)
      << slurp(csv);
  const fs::path sql = dir.path() / "j.sql";
  EXPECT_EQ(export_with_script(src.profile(), src.name(), "j", sql), 2u);
  const std::string rows =
      "SELECT string_agg(id || '|' || doc::text || '|' || coalesce(jb::text, '-'), ';' ORDER BY "
      "id) FROM j";
  EXPECT_EQ(psql_load_then_read(dst.name(), sql, rows),
            "1|" + doc + "|{\"a\": 3, \"b\": 1};2|[ 1,2 ]|-\n");
}

TEST(ServerExports, SqliteViewAndWholeTable) {
  SqliteScratch db;
  db.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, r REAL, s TEXT, b BLOB);"
      "INSERT INTO t VALUES (1, 2.5, 'x\ny', X'FF00'), (2, 3.0, NULL, X'41')");
  testenv::TempDir dir;
  const fs::path out = dir.path() / "s.xml";
  EXPECT_EQ(export_table_view(db.profile(), "", "t", std::nullopt, records::GridSort{"id", true},
                              {}, out, options_for("xml")),
            2u);
  EXPECT_EQ(slurp(out),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n  <row>\n    <id>2</id>\n"
            "    <r>3</r>\n    <s null=\"true\"/>\n    <b>0x41</b>\n  </row>\n  <row>\n"
            "    <id>1</id>\n    <r>2.5</r>\n    <s>x\ny</s>\n    <b>0xff00</b>\n"
            "  </row>\n</rows>\n");
  const fs::path csv = dir.path() / "s.csv";
  export_table(db.profile(), "", "t", "tsv", csv);
  EXPECT_EQ(slurp(csv), "id,r,s,b\n1,2.5,\"x\ny\",0xff00\n2,3,,0x41\n");
  const fs::path sql = dir.path() / "s.sql";
  EXPECT_EQ(export_table_view(db.profile(), "", "t", std::nullopt, std::nullopt, {}, sql,
                              options_for("sql")),
            2u);
  const std::string text = slurp(sql);
  EXPECT_NE(text.find("INSERT INTO \"t\" (\"id\", \"r\", \"s\", \"b\") VALUES (1, 2.5, "),
            std::string::npos)
      << text;
}

// A filter value that would break or steer SQL text (a quote, a backslash,
// "?" and "$1") is bound on every pool road and finds exactly its own row;
// a value that differs only in its backslashes is not found.
TEST(ServerExports, HostileFilterValuesAreBoundOnEveryEngine) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  // it's \ ? $1 "q" \'
  const std::string hostile = R"(it's \ ? $1 "q" \')";
  testenv::TempDir dir;
  const fs::path out = dir.path() / "h.csv";
  auto exported = [&](const records::Connection& profile, const std::string& database) {
    records::GridFilter f;
    f.conditions.push_back({"v", records::FilterOp::eq, hostile});
    const uint64_t n =
        export_table_view(profile, database, "h", f, std::nullopt, {}, out, options_for("csv"));
    return std::to_string(n) + "\n" + csv_rows(out);
  };
  const std::string expected = "1\n['id', 'v']\n['1', 'it\\'s \\\\ ? $1 \"q\" \\\\\\'']\n";

  MysqlScratch my;
  my.sql("CREATE TABLE h (id INT PRIMARY KEY, v TEXT)");
  // Backslashes doubled for the MySQL literal.
  my.sql(R"(INSERT INTO h VALUES (1, 'it''s \\ ? $1 "q" \\'''), )"
         R"((2, 'it''s \\\\ ? $1 "q" \\\\'''), (3, '$1'), (4, '?'))");
  EXPECT_EQ(exported(my.profile(), my.name()), expected);

  PgScratch pg;
  pg.sql("CREATE TABLE h (id int PRIMARY KEY, v text)");
  pg.sql(R"(INSERT INTO h VALUES (1, 'it''s \ ? $1 "q" \'''), )"
         R"((2, 'it''s \\ ? $1 "q" \\'''), (3, '$1'), (4, '?'))");
  EXPECT_EQ(exported(pg.profile(), pg.name()), expected);

  SqliteScratch lite;
  lite.sql(R"(CREATE TABLE h (id INTEGER PRIMARY KEY, v TEXT);)"
           R"(INSERT INTO h VALUES (1, 'it''s \ ? $1 "q" \'''), )"
           R"((2, 'it''s \\ ? $1 "q" \\'''), (3, '$1'), (4, '?'))");
  EXPECT_EQ(exported(lite.profile(), ""), expected);
}

// A read that never reached its server says so, with the engine's words,
// on every road and whether the rows go straight to the file (csv) or
// through the spool (ods, with a filter, whose catalog read connects
// first); the file stays as it was. A server taken away half way through
// the read is the fault suite's.
TEST(ServerExports, AReadThatCouldNotConnectOrLogInSaysSo) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch my;
  my.sql("CREATE TABLE t (id INT PRIMARY KEY)");
  my.sql("INSERT INTO t VALUES (1)");
  PgScratch pg;
  pg.sql("CREATE TABLE t (id int PRIMARY KEY)");
  pg.sql("INSERT INTO t VALUES (1)");
  const auto wrong_password = [](records::Connection c) {
    c.id += "-wrong";
    c.password = "not the password";
    return c;
  };
  const auto nowhere = [](records::Connection c) {
    c.id += "-nowhere";
    c.port = 1;  // nothing listens there
    return c;
  };
  records::Connection tunnel = testenv::tunnel_profile();
  tunnel.id = "tunnel-" + my.name();
  struct Case {
    const char* name;
    records::Connection conn;
    std::string database;
    const char* engine_words;
  };
  const Case cases[] = {
      {"mariadb, wrong password", wrong_password(my.profile()), my.name(), "Access denied"},
      {"mariadb, no server", nowhere(my.profile()), my.name(), "Connection refused"},
      {"postgres, wrong password", wrong_password(pg.profile()), pg.name(),
       "password authentication failed"},
      {"postgres, no server", nowhere(pg.profile()), pg.name(), "Connection refused"},
      {"tunnel, wrong password", wrong_password(tunnel), my.name(), "Access denied"},
  };
  testenv::TempDir dir;
  for (const Case& c : cases) {
    for (const char* format : {"csv", "ods"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + format);
      const fs::path target = dir.path() / (std::string("t.") + format);
      { std::ofstream(target) << "what the user had"; }
      std::optional<records::GridFilter> filter;
      if (std::string(format) == "ods") {
        filter.emplace();
        filter->conditions.push_back({"id", records::FilterOp::ge, "1"});
      }
      std::string answer;
      try {
        export_table_view(c.conn, c.database, "t", filter, std::nullopt, {}, target,
                          options_for(format));
        ADD_FAILURE() << "the export ran";
      } catch (const Error& e) {
        answer = e.text();
      }
      EXPECT_TRUE(answer.starts_with("Could not connect to the server or log in (")) << answer;
      EXPECT_NE(answer.find(c.engine_words), std::string::npos) << answer;
      EXPECT_TRUE(answer.ends_with("); no row was written to the file.")) << answer;
      EXPECT_EQ(slurp(target), "what the user had");
    }
  }
}

TEST(TableViewReader, StatementTexts) {
  EXPECT_EQ(view_table_ref(DbType::mssql, "", "dbo.t]x"), "[dbo].[t]]x]");
  EXPECT_EQ(view_table_ref(DbType::mariadb, "d`b", "t"), "`d``b`.`t`");
  EXPECT_EQ(view_table_ref(DbType::postgres, "public", "a\"b"), "\"public\".\"a\"\"b\"");
  EXPECT_EQ(view_table_ref(DbType::sqlite, "", "t"), "\"t\"");
  EXPECT_EQ(view_page_sql("SELECT * FROM `t` ORDER BY `id`", 2500, 5000),
            "SELECT * FROM `t` ORDER BY `id` LIMIT 2500 OFFSET 5000");
}

}  // namespace
}  // namespace quorsql::exports
