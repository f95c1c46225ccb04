// Script files as users hand them to a restore: dumps with raw binary
// values or text of another character set, gzip'd dumps, and client lines
// that read other files. Each loads as the stock client loads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/utf8.hpp"
#include "restore/run.hpp"
#include "restore_support.hpp"
#include "scripting/script_runner.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::restore {
namespace {

using scripting::testing::run_command;
using scripting::testing::shell_quote;
using scripting::testing::write_temp;
using test::MysqlScratch;
using test::PgScratch;
using Strings = std::vector<std::string>;
using fixtures::Events;
using fixtures::mysql_value;
using fixtures::pg_value;
using fixtures::request;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string mysql_client(const std::string& database) {
  const auto& s = testenv::mysql_server();
  return "MYSQL_PWD=" + shell_quote(s.password) + " mariadb --protocol=TCP -h " + s.host + " -P " +
         std::to_string(s.port) + " -u " + shell_quote(s.user) + " " + shell_quote(database);
}

std::string psql_client(const std::string& database) {
  const auto& s = testenv::postgres_server();
  return "PGPASSWORD=" + shell_quote(s.password) + " psql -q -X -h " + s.host + " -p " +
         std::to_string(s.port) + " -U " + shell_quote(s.user) + " -d " + shell_quote(database);
}

std::string mysql_fingerprint(const MysqlScratch& db) {
  return mysql_value(
      db,
      "SELECT CONCAT(COUNT(*), ':', MD5(GROUP_CONCAT(id, ':', IFNULL(HEX(bin), 'n'), "
      "':', HEX(txt), ':', HEX(u) ORDER BY id))) FROM b");
}

// Throws what run_restore throws, or fails the test when it throws nothing.
std::string restore_error(const RestoreRequest& r) {
  try {
    run_restore(r);
  } catch (const Error& e) {
    return e.text();
  }
  ADD_FAILURE() << "no error";
  return {};
}

// mariadb-dump's default form writes BLOB bytes raw inside its string
// literals; with another character set the text is in that set's bytes.
// Plain or gzip'd, our restore stores what the stock client stores.
TEST(RestoreScriptFiles, MariadbDumpsLoadAsTheStockClientLoadsThem) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  src.sql(
      "CREATE TABLE b (id INT PRIMARY KEY, txt TEXT CHARACTER SET latin1, u TEXT CHARACTER SET "
      "utf8mb4, bin LONGBLOB)");
  std::string every_byte;
  for (int i = 0; i < 256; ++i) {
    every_byte += "0123456789ABCDEF"[i / 16];
    every_byte += "0123456789ABCDEF"[i % 16];
  }
  src.sql("INSERT INTO b (id, bin, txt, u) VALUES (1, UNHEX('" + every_byte +
          "'), 'S\xC3\xA3o Paulo \xE2\x82\xAC', '\xE6\x97\xA5\xE6\x9C\xAC'), (2, X'C3', "
          "'a;b', ''), (3, X'005C270D0A1A3B', 'x', 'y'), (4, NULL, '', 'z')");
  const std::string want = mysql_fingerprint(src);
  const auto& s = testenv::mysql_server();
  testenv::TempDir dir;
  struct Form {
    std::string name;
    std::string options;
    bool gzip;
  } forms[] = {{"defaults", "", false},
               {"defaults-gzip", "", true},
               {"latin1", " --default-character-set=latin1", false}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const std::filesystem::path path = dir.path() / (form.name + ".sql");
    const std::string file = path.string() + (form.gzip ? ".gz" : "");
    const auto dumped = run_command(
        "MYSQL_PWD=" + shell_quote(s.password) + " mariadb-dump --protocol=TCP -h " + s.host +
        " -P " + std::to_string(s.port) + " -u " + shell_quote(s.user) + form.options + " " +
        shell_quote(src.name()) + (form.gzip ? " | gzip" : "") + " > " + shell_quote(file));
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    if (!form.gzip) {
      ASSERT_FALSE(core::is_valid_utf8(read_file(path)));  // the case at hand
    }

    MysqlScratch ours, stock;
    Events events;
    auto r = request(ours.profile(), ours.name());
    r.file_path = file;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, res.total);
    EXPECT_GT(res.total, 5u);
    const auto loaded =
        run_command(form.gzip ? "gzip -dc " + shell_quote(file) + " | " + mysql_client(stock.name())
                              : mysql_client(stock.name()) + " < " + shell_quote(file));
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_EQ(mysql_fingerprint(ours), mysql_fingerprint(stock));
    if (form.options.empty()) {
      EXPECT_EQ(mysql_fingerprint(ours), want);
    }
    if (!form.options.empty()) {
      // The rows' statement is shown decoded from the dump's own set.
      std::string inserts;
      for (const std::string& e : events.take())
        if (e.find("INSERT INTO") != std::string::npos) inserts += e;
      EXPECT_NE(inserts.find("S\xC3\xA3o Paulo \xE2\x82\xAC"), std::string::npos) << inserts;
    }
  }
}

// A PostgreSQL script that declares LATIN1 (rows, COPY data and a name in
// a failing statement) loads as psql loads it, plain and gzip'd, and the
// user reads its statements and the server's messages decoded.
TEST(RestoreScriptFiles, PostgresScriptFollowsItsDeclaredEncoding) {
  QUORSQL_REQUIRE_SERVER(postgres);
  testenv::TempDir dir;
  const std::string script =
      "SET client_encoding = 'LATIN1';\n"
      "CREATE TABLE city (id int PRIMARY KEY, name text);\n"
      "INSERT INTO city VALUES (1, 'S\xE3o Paulo'), (2, 'K\xF8"
      "benhavn');\n"
      "SELECT * FROM \"caf\xE9\";\n"
      "COPY city (id, name) FROM stdin;\n3\tZ\xFCrich\n\\.\n";
  const std::string plain = write_temp(dir.path() / "latin1.sql", script);
  const auto zipped = run_command("gzip -k " + shell_quote(plain));
  ASSERT_EQ(zipped.status, 0) << zipped.output;
  const std::string want =
      "1:S\xC3\xA3o Paulo,2:K\xC3\xB8"
      "benhavn,3:Z\xC3\xBCrich";
  const std::string rows = "SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM city";

  PgScratch stock;
  const auto loaded = run_command(psql_client(stock.name()) + " -f " + shell_quote(plain));
  EXPECT_EQ(pg_value(stock, rows), want) << loaded.output;
  for (const std::string& file : {plain, plain + ".gz"}) {
    SCOPED_TRACE(file);
    PgScratch ours;
    Events events;
    auto r = request(ours.profile(), ours.name());
    r.file_path = file;
    r.continue_on_error = true;  // as psql goes on
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.total, 5u);
    EXPECT_EQ(res.success, 4u);
    EXPECT_EQ(pg_value(ours, rows), want);
    const Strings seen = events.take();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_NE(seen[2].find("'S\xC3\xA3o Paulo'"), std::string::npos) << seen[2];
    EXPECT_NE(seen[3].find("relation \\\"caf\xC3\xA9\\\" does not exist"), std::string::npos)
        << seen[3];
  }
}

// "source FILE" and "\. FILE" read the file there, relative to the folder
// of the file that names it; each line has its event; a missing file is a
// failed statement naming it.
TEST(RestoreScriptFiles, MysqlSourceLinesReadTheirFiles) {
  QUORSQL_REQUIRE_SERVER(mysql);
  testenv::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  const std::string main = write_temp(dir.path() / "main.sql",
                                      "CREATE TABLE t (a INT);\nsource sub/data.sql\n"
                                      "INSERT INTO t VALUES (9);\nsource missing.sql;\n"
                                      "INSERT INTO t VALUES (10);\n");
  write_temp(dir.path() / "sub" / "data.sql", "INSERT INTO t VALUES (1);\n\\. more.sql\n");
  write_temp(dir.path() / "sub" / "more.sql", "INSERT INTO t VALUES (2);\n");
  const std::string missing = "Cannot read " + (dir.path() / "missing.sql").string() +
                              ", which the script's line \"source missing.sql;\" names: No "
                              "such file or directory";
  {
    MysqlScratch db;
    Events events;
    auto r = request(db.profile(), db.name());
    r.file_path = main;
    r.continue_on_error = true;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.total, 8u);
    EXPECT_EQ(res.success, 7u);
    EXPECT_EQ(mysql_value(db, "SELECT GROUP_CONCAT(a ORDER BY a) FROM t"), "1,2,9,10");
    const Strings seen = events.take();
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_NE(seen[1].find("\"ok\":true,\"stmt\":\"source sub/data.sql\",\"error\":\"The "
                           "statements of " +
                           (dir.path() / "sub" / "data.sql").string() + " follow.\""),
              std::string::npos)
        << seen[1];
    EXPECT_NE(seen[3].find("\"stmt\":\"\\\\. more.sql\""), std::string::npos) << seen[3];
    EXPECT_NE(seen[6].find("\"ok\":false"), std::string::npos) << seen[6];
    EXPECT_NE(seen[6].find("Cannot read " + (dir.path() / "missing.sql").string()),
              std::string::npos)
        << seen[6];
  }
  {
    // Without going on, the run stops there with that text.
    MysqlScratch db;
    auto r = request(db.profile(), db.name());
    r.file_path = main;
    EXPECT_EQ(restore_error(r), missing);
    EXPECT_EQ(mysql_value(db, "SELECT GROUP_CONCAT(a ORDER BY a) FROM t"), "1,2,9");
  }
  {
    // A file that reads itself, and a relative name in a script without a
    // folder, fail their line.
    MysqlScratch db;
    auto r = request(db.profile(), db.name());
    r.file_path = write_temp(dir.path() / "loop.sql", "source loop.sql\n");
    EXPECT_TRUE(restore_error(r).starts_with("Not read: "));
    r.file_path.reset();
    r.sql = "source x.sql";
    EXPECT_NE(restore_error(r).find("a script entered as text has no folder"), std::string::npos);
  }
}

// A file that is being read already is refused at the line that names it
// again, before any of it runs a second time: by itself, through another
// file, or under another name. A file read twice one after the other is
// no loop.
TEST(RestoreScriptFiles, AFileBeingReadIsNotReadAgain) {
  QUORSQL_REQUIRE_SERVER(mysql);
  testenv::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  write_temp(dir.path() / "self.sql", "INSERT INTO t VALUES (1);\nsource self.sql\n");
  write_temp(dir.path() / "a.sql", "INSERT INTO t VALUES (1);\nsource sub/b.sql\n");
  write_temp(dir.path() / "sub" / "b.sql", "INSERT INTO t VALUES (2);\nsource ../a.sql\n");
  write_temp(dir.path() / "named.sql", "INSERT INTO t VALUES (1);\nsource sub/../named.sql\n");
  std::filesystem::create_symlink(dir.path() / "linked.sql", dir.path() / "link.sql");
  write_temp(dir.path() / "linked.sql", "INSERT INTO t VALUES (1);\nsource link.sql\n");
  write_temp(dir.path() / "twice.sql", "source one.sql\nsource one.sql\n");
  write_temp(dir.path() / "one.sql", "INSERT INTO t VALUES (5);\n");
  struct Case {
    const char* file;
    const char* stored;
    const char* refused;  // the file named again; none when nothing is refused
  };
  const Case cases[] = {
      {"self.sql", "1", "self.sql"},   {"a.sql", "1,2", "a.sql"},
      {"named.sql", "1", "named.sql"}, {"linked.sql", "1", "link.sql"},
      {"twice.sql", "5,5", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MysqlScratch db;
    db.sql("CREATE TABLE t (a INT)");
    auto r = request(db.profile(), db.name());
    r.file_path = (dir.path() / c.file).string();
    if (c.refused) {
      const std::string error = restore_error(r);
      EXPECT_TRUE(error.starts_with("Not read: " + (dir.path() / c.refused).string() + ", "))
          << error;
      EXPECT_NE(error.find("is being read already"), std::string::npos) << error;
    } else {
      const RestoreResult res = run_restore(r);
      EXPECT_EQ(res.success, res.total);
    }
    EXPECT_EQ(mysql_value(db, "SELECT GROUP_CONCAT(a ORDER BY a) FROM t"), c.stored);
  }
}

TEST(RestoreScriptFiles, PsqlIncludeLinesReadTheirFiles) {
  QUORSQL_REQUIRE_SERVER(postgres);
  testenv::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  const std::string main = write_temp(
      dir.path() / "main.sql",
      "CREATE TABLE t (a int);\n\\i sub/data.sql\n\\ir 'sub/more data.sql'\nSELECT 1;\n");
  write_temp(dir.path() / "sub" / "data.sql", "COPY t (a) FROM stdin;\n1\n\\.\n");
  write_temp(dir.path() / "sub" / "more data.sql", "INSERT INTO t VALUES (2);\n");
  PgScratch db;
  Events events;
  auto r = request(db.profile(), db.name());
  r.file_path = main;
  const RestoreResult res = run_restore(r);
  EXPECT_EQ(res.total, 6u);
  EXPECT_EQ(res.success, 6u);
  EXPECT_EQ(events.take().size(), 6u);
  EXPECT_EQ(pg_value(db, "SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "1,2");
}

// Bytes that are not UTF-8 (a dump's image, written as it is) reach the
// server through the tunnel as they stand, as directly.
TEST(RestoreScriptFiles, TunnelCarriesBytesAsTheyStand) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  testenv::TempDir dir;
  const std::string raw = write_temp(dir.path() / "raw.sql",
                                     "CREATE TABLE t (b BLOB);\nINSERT INTO t VALUES ('\xFF\xFE'), "
                                     "(_binary'\x89PNG\r\n\x1a\n');\n");
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    MysqlScratch db;
    auto r = request(tunnel ? db.tunnel_profile() : db.profile(), db.name());
    r.file_path = raw;
    const RestoreResult res = run_restore(r);
    EXPECT_EQ(res.success, 2u);
    EXPECT_EQ(res.total, 2u);
    EXPECT_EQ(mysql_value(db, "SELECT GROUP_CONCAT(HEX(b) ORDER BY HEX(b)) FROM t"),
              "89504E470D0A1A0A,FFFE");
  }
}

}  // namespace
}  // namespace quorsql::restore
