// The whole-database dump on the real servers: a hostile database dumped
// from MariaDB, PostgreSQL and SQLite loads with the stock client into an
// empty database and every table reads back the same; a dump that fails
// half-way leaves the earlier file whole.
#include <gtest/gtest.h>

#include <mutex>

#include "backup/database_dump.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "dump_text/rows.hpp"
#include "scripting/script_runner.hpp"
#include "support/scratch_db.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::backup {
namespace {

using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Strings = std::vector<std::string>;

// Collects the dump-progress payloads; `hook` runs on each one.
struct Progress {
  // Guards `seen` alone. `hook` is set by a test before the dump starts and is called without the
  // lock.
  std::mutex mu;
  Strings seen;
  std::function<void(const std::string&)> hook;
  // The sink captures `this`, so the object has to be in place before the dump starts and has to
  // stay where it is until the dump is over.
  Progress() {
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      // Other events are dropped here, so the tests can compare `seen` whole or count its entries.
      if (name != "dump-progress") return;
      {
        // The inner block ends the lock before `hook` runs. A hook opens queries and kills
        // sessions, and an event raised on the same thread meanwhile would block on this mutex if
        // it were still held.
        std::lock_guard l(mu);
        seen.emplace_back(payload);
      }
      if (hook) hook(std::string(payload));
    });
  }
  // Clears the sink instead of putting an earlier one back, so two of these must not overlap: the
  // first to go would silence the other.
  ~Progress() { core::set_event_sink(nullptr); }
};

// Gives the command without its input; callers append " < file". TCP is forced because the client
// takes the Unix socket for localhost and would then ignore the port.
std::string mariadb_cli(const std::string& database) {
  const auto& s = testenv::mysql_server();
  return "MYSQL_PWD=" + shell_quote(s.password) + " mariadb --protocol=TCP -h " + s.host + " -P " +
         std::to_string(s.port) + " -u " + shell_quote(s.user) + " " + shell_quote(database);
}

// Without ON_ERROR_STOP psql carries on after a failed statement of a -f script and still exits
// with 0, so the status check of the caller would prove nothing. -X keeps a personal psqlrc from
// changing the run.
std::string psql_cli(const std::string& database) {
  const auto& s = testenv::postgres_server();
  return "PGPASSWORD=" + shell_quote(s.password) + " psql -X -q -v ON_ERROR_STOP=1 -h " + s.host +
         " -p " + std::to_string(s.port) + " -U " + shell_quote(s.user) + " -d " +
         shell_quote(database);
}

// Joins each row into one string with a "|" after each cell, the last one too: the cells 3 and 4
// become "3|4|". Callers rely on that form when they cut off a leading table name or a trailing
// bar. It reads through `profile()` even where the dump went through the tunnel, so the check does
// not depend on the road under test.
Strings mysql_texts(const MysqlScratch& db, const std::string& sql) {
  Strings out;
  for (const auto& r : dump_text::mysql_query_rows(db.profile(), db.name(), sql, {})) {
    std::string line;
    for (const auto& c : r) line += c + "|";
    out.push_back(line);
  }
  return out;
}

// The order matters: the sequence comes before the table whose default calls it, and the parent
// before the child that references it. The names and bodies hold semicolons, `$$`, a line break
// and a CASE ... END inside BEGIN ... END, each of which can mislead a reader that splits a script
// into statements.
const Strings kMariaFixture = {
    "CREATE SEQUENCE `s;q` START WITH 7 NOCACHE",
    "CREATE TABLE `pa$$rent;` (id INT PRIMARY KEY, name VARCHAR(50))",
    "CREATE TABLE `kid\nx` (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, p INT, "
    "s VARCHAR(200), t TEXT, b VARBINARY(300), bl BLOB, bits BIT(13), d DECIMAL(40,20), "
    "f FLOAT, g DOUBLE, dt DATETIME(6), ts TIMESTAMP(3) NULL, dd DATE, tm TIME(4), y YEAR, "
    "e ENUM('a','b''c'), st SET('x','y'), j JSON, n INT DEFAULT nextval(`s;q`), "
    "CONSTRAINT fk FOREIGN KEY (p) REFERENCES `pa$$rent;` (id))",
    "CREATE TRIGGER `tr;g` BEFORE INSERT ON `kid\nx` FOR EACH ROW BEGIN SET NEW.s = CASE WHEN "
    "NEW.s = ';' THEN '$$' ELSE NEW.s END; END",
    "CREATE FUNCTION f1(x INT) RETURNS INT DETERMINISTIC BEGIN RETURN CASE WHEN x > 0 THEN x "
    "ELSE 0 END; END",
    "CREATE VIEW `v;1` AS SELECT id, name FROM `pa$$rent;`",
    "INSERT INTO `pa$$rent;` VALUES (1, 'it''s'), (2, 'back\\\\slash\nline; $$ ok')",
};

// Every value a MariaDB table can hold awkwardly, zero dates included.
void fill_maria(MysqlScratch& db) {
  // Each entry is sent as one statement, so the semicolons inside the bodies need no DELIMITER
  // here. The dump has to solve that for the stock client.
  for (const auto& s : kMariaFixture) db.sql(s);
  // A strict mode with NO_ZERO_DATE would refuse the zero dates in the insert below, so the
  // session's mode has to be set before it.
  db.sql("SET SESSION sql_mode = ''");
  std::string bytes;
  // Two digits for each byte, 00 to FF, give 512 hex digits for 256 bytes. Without the zero
  // padding the digits would pair up wrongly inside X'...'. The result fits the VARBINARY(300)
  // column.
  for (int i = 0; i < 256; ++i) bytes += fmt::format("{:02X}", i);
  // Column `n` is left out of the list, so its default draws from the sequence: 7 for the first
  // row and 8 for the second. The dump then has to carry a sequence that has already moved on from
  // its start value.
  db.sql(
      "INSERT INTO `kid\nx` (id, p, s, t, b, bl, bits, d, f, g, dt, ts, dd, tm, y, e, st, j) "
      "VALUES (0, 1, 'a''b\\\\c\\n;$$', REPEAT('x', 5000), X'" +
      bytes + "', X'" + bytes +
      "', b'1010101010101', 12345678901234567890.12345678901234567890, 0.1, "
      "0.30000000000000004, '0000-00-00 00:00:00', '2020-02-29 23:59:59.123', '0000-00-00', "
      "'838:59:59.1234', 2155, 'b''c', 'x,y', '{\"k\": \"v\\\\\\\"\"}'),"
      "(NULL, 2, NULL, '', X'', X'00', b'0', -0.00000000000000000001, -3.4e38, 1e308, "
      "'2021-01-01 00:00:00.000001', NULL, '2021-12-31', '-00:00:01', NULL, NULL, '', NULL)");
}

// Read on the pool inside one snapshot, or through the HTTP tunnel in pages.
class MariadbDump : public ::testing::TestWithParam<bool> {};

TEST_P(MariadbDump, LoadsIntoAnEmptyDatabaseWithEqualChecksums) {
  QUORSQL_REQUIRE_SERVER(mysql);
  if (GetParam()) QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  fill_maria(src);
  testenv::TempDir dir;
  const std::string path = (dir / "maria.sql").string();
  Progress events;
  const records::Connection from = GetParam() ? src.tunnel_profile() : src.profile();
  // The count covers the two base tables; the sequence and the view are not in it.
  EXPECT_EQ(write_database_dump(from, src.name(), path, true), 2u);
  // One event comes before the first table and one after each table, so two tables give three
  // events.
  EXPECT_EQ(events.seen, (Strings{"{\"current\":0,\"total\":2}", "{\"current\":1,\"total\":2}",
                                  "{\"current\":2,\"total\":2}"}));
  const std::string script = core::read_file(path);
  // The line break in the table's name turns into a space in this heading. Left as it was, it
  // would end the "--" comment and the client would run the rest of the name as SQL.
  EXPECT_NE(script.find("-- Table: kid x\n"), std::string::npos);
  // MariaDB converts TIMESTAMP values through the session's time zone, so the script has to fix
  // one or `ts` would load as another instant on a server set differently.
  EXPECT_NE(script.find("SET SESSION time_zone = '+00:00';"), std::string::npos);

  MysqlScratch dst;
  const auto run = run_command(mariadb_cli(dst.name()) + " < " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* t : {"`pa$$rent;`", "`kid\nx`"}) {
    // CHECKSUM TABLE answers with the qualified table name and then the sum. The two databases
    // have different names, so the comparison starts at the first "|". The sizes are asserted
    // first because `a[0]` and `b[0]` need a row to exist.
    const std::string checksum = std::string("CHECKSUM TABLE ") + t;
    const Strings a = mysql_texts(src, checksum), b = mysql_texts(dst, checksum);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].substr(a[0].find('|')), b[0].substr(b[0].find('|'))) << t;
    EXPECT_EQ(mysql_texts(src, std::string("SELECT * FROM ") + t + " ORDER BY 1"),
              mysql_texts(dst, std::string("SELECT * FROM ") + t + " ORDER BY 1"));
  }
  for (const char* q : {"SELECT f1(3)", "SHOW CREATE VIEW `v;1`"})
    EXPECT_EQ(mysql_texts(dst, q).size(), 1u) << q;
  // Both sides draw their next number, which must be the same: a copy whose sequence began again
  // at 7 would fall behind the source here.
  EXPECT_EQ(mysql_texts(dst, "SELECT nextval(`s;q`)"), mysql_texts(src, "SELECT nextval(`s;q`)"));
  // Shows that the trigger came across and fires: it stores "$$" in place of ";". The parent row 1
  // has to be there as well, or the foreign key would refuse the insert.
  dst.sql("INSERT INTO `kid\nx` (id, p, s) VALUES (10, 1, ';')");
  EXPECT_EQ(mysql_texts(dst, "SELECT s FROM `kid\nx` WHERE id = 10"), Strings{"$$|"});
}

// Pages the endpoint cuts short under a small memory_limit are read again
// at half the size: every row arrives once.
TEST(DatabaseDump, TunnelPagesCutShortAreReadAgainSmaller) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  src.sql("CREATE TABLE big (id INT PRIMARY KEY, pad VARCHAR(3000))");
  // About 18 MB of text in all, far more than one page can bring under a small limit. The letter
  // changes from row to row (seq 1 gives B, seq 26 gives A), so neighbouring rows that got swapped
  // would alter the checksum.
  src.sql("INSERT INTO big SELECT seq, REPEAT(CHAR(65 + seq % 26), 3000) FROM seq_1_to_6000");
  records::Connection small = src.tunnel_profile();
  small.http_tunnel->url = testenv::tunnel_endpoint().small_url;
  testenv::TempDir dir;
  const std::string path = (dir / "big.sql").string();
  EXPECT_EQ(write_database_dump(small, src.name(), path, true), 1u);
  MysqlScratch dst;
  const auto run = run_command(mariadb_cli(dst.name()) + " < " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  // A row dumped twice would already have stopped the client on the primary key; a lost one shows
  // here as a count below 6000.
  EXPECT_EQ(mysql_texts(dst, "SELECT COUNT(*), COUNT(DISTINCT id) FROM big"),
            Strings{"6000|6000|"});
  const Strings a = mysql_texts(src, "CHECKSUM TABLE big"),
                b = mysql_texts(dst, "CHECKSUM TABLE big");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].substr(a[0].find('|')), b[0].substr(b[0].find('|')));
}

// A table that changes while the tunnel reads it page by page: paged by
// its key, every row that is still there when its page comes is dumped
// once, and none is skipped for the rows that went before it.
TEST(DatabaseDump, TunnelPagesALiveTableByItsKey) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  src.sql("CREATE TABLE live (id INT PRIMARY KEY, v VARCHAR(10))");
  src.sql("INSERT INTO live SELECT seq, CONCAT('v', seq) FROM seq_1_to_300");
  // A host that answers 40 rows at most, and where another session takes
  // the 7 oldest rows away ahead of every read of the table.
  records::Connection live = src.tunnel_profile();
  // The added text runs inside the endpoint for each request, and the delete fires where the
  // request holds "`live` AS src". That must stay in step with the alias the dump gives the table
  // it reads, or no row goes away. Say the first page brought ids 8 to 47 and 8 to 14 then vanish:
  // going on after key 47 finds 48, while skipping 40 rows by place would start at 55 and lose
  // seven.
  live.http_tunnel->url = testenv::patched_tunnel_url(
      "tunnel_live.php", "$quor_start = microtime(true);",
      "$quor_max_rows = min($quor_max_rows, 40);\n"
      "if (strpos(json_encode($quor_req), '`live` AS src') !== false) { "
      "$quor_c->query('DELETE FROM `" +
          src.name() + "`.live ORDER BY id LIMIT 7'); }");
  testenv::TempDir dir;
  const std::string path = (dir / "live.sql").string();
  EXPECT_EQ(write_database_dump(live, src.name(), path, true), 1u);
  MysqlScratch dst;
  const auto run = run_command(mariadb_cli(dst.name()) + " < " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  // Those taken before the first page came (pages cut short are asked
  // again smaller first) were never read; of the rest, none is missing.
  EXPECT_EQ(mysql_texts(dst,
                        "SELECT COUNT(*) = MAX(id) - MIN(id) + 1, MAX(id), MIN(id) < 100 "
                        "FROM live"),
            Strings{"1|300|1|"});
  // Makes sure the changed endpoint was really the one used; an ordinary one would leave the table
  // still and the counts would pass without testing anything.
  EXPECT_TRUE(testenv::tunnel_patch_ran(live.http_tunnel->url));
}

// A table without a key that the tunnel reads in pages by place is said
// so in the dump; on the pool it is read inside one snapshot.
TEST(DatabaseDump, TunnelSaysATableWithoutAKeyHadNoSnapshot) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  src.sql("CREATE TABLE loose (v INT)");
  src.sql("CREATE TABLE keyed (id INT PRIMARY KEY)");
  // Two rows are equal on purpose: nothing in the table tells them apart, so a reader that merged
  // them would give 2 and 3 below instead of 3 and 4.
  src.sql("INSERT INTO loose VALUES (1), (1), (2)");
  src.sql("INSERT INTO keyed VALUES (1)");
  testenv::TempDir dir;
  const std::string said =
      "-- loose: this table has no key its pages could go on from, so it was read in pages by "
      "their place, each in a request of its own with no snapshot across them";
  for (const bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "pool");
    const std::string path = (dir / (tunnel ? "t.sql" : "p.sql")).string();
    EXPECT_EQ(
        write_database_dump(tunnel ? src.tunnel_profile() : src.profile(), src.name(), path, true),
        2u);
    const std::string text = core::read_file(path);
    // Checks both ways at once: the note must be there over the tunnel and must be missing on the
    // pool.
    EXPECT_EQ(text.find(said) != std::string::npos, tunnel);
    EXPECT_EQ(text.find("-- keyed: this table has no key"), std::string::npos);
    MysqlScratch dst;
    const auto run = run_command(mariadb_cli(dst.name()) + " < " + shell_quote(path));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(mysql_texts(dst, "SELECT COUNT(*), SUM(v) FROM loose"), Strings{"3|4|"});
  }
}

// Over the tunnel a table is paged by its key only where the pages can go
// on from it: one keyed on an ENUM (which sorts by its place in the list,
// not as its text) or on a FLOAT is read by place, as one without a key,
// and the dump says so; every row still comes, once.
TEST(DatabaseDump, TunnelSaysATableWhoseKeyCannotLeadThePagesHadNoSnapshot) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  // `said` tells whether the dump must carry the note about reading by place for this table.
  struct Case {
    const char* table;
    const char* create;
    bool said;
  };
  // In `picked` the order is z, a, m. If a page ended on "z", asking for text greater than "z"
  // would find neither "a" nor "m", though both come later. `keyed` also has an ENUM, but outside
  // its key, so its pages can still follow the key.
  const Case cases[] = {
      {"picked", "(e ENUM('z', 'a', 'm'), n INT, PRIMARY KEY (e, n))", true},
      {"floaty", "(f FLOAT PRIMARY KEY, n INT)", true},
      {"keyed", "(n INT PRIMARY KEY, e ENUM('z', 'a', 'm'))", false},
  };
  for (const Case& c : cases) {
    src.sql(std::string("CREATE TABLE ") + c.table + " " + c.create);
    // The first letters of the column list choose the form of the insert below, so a new case
    // whose first column starts with e or f falls into one of these branches.
    const bool enum_first = std::string_view(c.create).starts_with("(e");
    const bool float_first = std::string_view(c.create).starts_with("(f");
    // `n` takes 1 to 100 in each table, so one expected count and sum serves them all. For the
    // ENUM, seq 1 gives place 2, "a", and seq 3 gives place 1, "z". seq / 4 moves in quarters,
    // which a FLOAT holds exactly, so the 100 keys stay distinct.
    src.sql(std::string("INSERT INTO ") + c.table + " SELECT " +
            (enum_first    ? "ELT(1 + seq MOD 3, 'z', 'a', 'm'), seq"
             : float_first ? "seq / 4, seq"
                           : "seq, ELT(1 + seq MOD 3, 'z', 'a', 'm')") +
            " FROM seq_1_to_100");
  }
  records::Connection host = src.tunnel_profile();
  // With at most 40 rows in an answer, 100 rows need three pages or more, so each table has to go
  // on from an earlier page.
  host.http_tunnel->url = testenv::capped_tunnel_url(40);
  testenv::TempDir dir;
  const std::string path = (dir / "t.sql").string();
  EXPECT_EQ(write_database_dump(host, src.name(), path, true), 3u);
  const std::string text = core::read_file(path);
  MysqlScratch dst;
  const auto run = run_command(mariadb_cli(dst.name()) + " < " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string said = std::string("-- ") + c.table +
                             ": this table has no key its pages could go on from, so it was read "
                             "in pages by their place";
    EXPECT_EQ(text.find(said) != std::string::npos, c.said);
    EXPECT_EQ(mysql_texts(dst, std::string("SELECT COUNT(*), SUM(n) FROM ") + c.table),
              Strings{"100|5050|"});
    const Strings a = mysql_texts(src, std::string("CHECKSUM TABLE ") + c.table),
                  b = mysql_texts(dst, std::string("CHECKSUM TABLE ") + c.table);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].substr(a[0].find('|')), b[0].substr(b[0].find('|')));
  }
  EXPECT_TRUE(testenv::tunnel_patch_ran(host.http_tunnel->url));
}

INSTANTIATE_TEST_SUITE_P(Roads, MariadbDump, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tunnel" : "pool"; });

// Turns each row into text, sorts by that text and hashes the lot, so the physical order of the
// rows does not matter. string_agg gives null for a table without rows, hence the coalesce. Names
// are put between double quotes as they are, so a name passed in must not hold a double quote
// itself.
Strings pg_checksums(PgScratch& db, const Strings& tables) {
  auto pool = connections::get_pg_pool(db.profile(), db.name());
  auto lease = pool->acquire();
  Strings out;
  for (const auto& t : tables)
    out.push_back(lease
                      ->query_value("SELECT md5(coalesce(string_agg(x::text, E'\\n' ORDER BY "
                                    "x::text), '')) FROM \"" +
                                    t + "\" x")
                      .value_or("?"));
  return out;
}

TEST(DatabaseDump, PostgresLoadsIntoAnEmptyDatabaseWithEqualChecksums) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql("CREATE TYPE mood AS ENUM ('ok', 'it''s')");
  src.sql("CREATE TABLE \"pa$$rent;\" (id serial PRIMARY KEY, name text)");
  // The identity column is GENERATED ALWAYS, so PostgreSQL refuses a plain INSERT that names an
  // id. The script has to get the stored ids in by a way the server accepts.
  src.sql(
      "CREATE TABLE \"kid\nx\" (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, p int "
      "REFERENCES \"pa$$rent;\"(id), s text, b bytea, n numeric, f float8, r real, ts timestamptz, "
      "t time, iv interval, a int[], j jsonb, m mood, bits bit varying(20), ip inet)");
  // The body itself holds "$q$", so a script that wrapped it in that same tag would end the
  // function early.
  src.sql(
      "CREATE FUNCTION trg() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.s := CASE WHEN "
      "NEW.s = ';' THEN '$q$' ELSE NEW.s END; RETURN NEW; END $$");
  src.sql("CREATE TRIGGER t1 BEFORE INSERT ON \"kid\nx\" FOR EACH ROW EXECUTE FUNCTION trg()");
  src.sql("CREATE VIEW \"v;1\" AS SELECT id, name FROM \"pa$$rent;\"");
  src.sql("INSERT INTO \"pa$$rent;\" (name) VALUES ('it''s'), (E'back\\\\slash\\nline; $$')");
  src.sql("ALTER TABLE \"kid\nx\" DISABLE TRIGGER t1");
  // Both rows leave out the id and get 1 and 2. The second holds values that are easily confused:
  // a jsonb null beside SQL NULLs, an empty array, an empty bit string, NaN and minus infinity.
  src.sql(
      "INSERT INTO \"kid\nx\" (p, s, b, n, f, r, ts, t, iv, a, j, m, bits, ip) VALUES (1, "
      "E'a''b\\\\c\\n;$$', (SELECT string_agg(set_byte('\\x00'::bytea, 0, g), ''::bytea) FROM "
      "generate_series(0, 255) g), 123456789012345678901234567890.123456789, 0.1, 3.4e38, "
      "'2020-02-29 23:59:59.123456+05:30', '23:59:59.999999', '1 year 2 mons -3 days 04:05:06', "
      "'{1,NULL,3}', '{\"k\": \"v\\\"\"}', 'it''s', B'10101', '10.0.0.1/8'), (2, NULL, '', 'NaN', "
      "'-Infinity', 1e-38, NULL, NULL, NULL, '{}', 'null', NULL, B'', NULL)");
  // Enabled again before the dump: a copy that kept a disabled trigger would store ";" unchanged
  // and fail the last check.
  src.sql("ALTER TABLE \"kid\nx\" ENABLE TRIGGER t1");
  testenv::TempDir dir;
  const std::string path = (dir / "pg.sql").string();
  EXPECT_EQ(write_database_dump(src.profile(), src.name(), path, true), 2u);

  PgScratch dst;
  const auto run = run_command(psql_cli(dst.name()) + " -f " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  const Strings tables = {"pa$$rent;", "kid\nx"};
  EXPECT_EQ(pg_checksums(dst, tables), pg_checksums(src, tables));
  dst.sql("INSERT INTO \"kid\nx\" (p, s) VALUES (1, ';')");
  auto pool = connections::get_pg_pool(dst.profile(), dst.name());
  // The new row has id 3 only if the identity counter came across after the two loaded rows. The
  // value shows that the trigger fires in the copy.
  EXPECT_EQ(pool->acquire()->query_value("SELECT s FROM \"kid\nx\" WHERE id = 3"), "$q$");
}

TEST(DatabaseDump, SqliteLoadsIntoAnEmptyFileWithEqualRows) {
  SqliteScratch src;
  // `g` is a generated column, which SQLite does not let an INSERT fill, so the dump has to leave
  // it out and let the copy compute it. In `big`, 12345678901234567890 is beyond 64-bit integers
  // and is kept as a REAL, while the other number is the smallest integer that still fits.
  src.sql(
      "CREATE TABLE \"pa$$rent;\" (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE \"kid\nx\" (id INTEGER PRIMARY KEY, p INT REFERENCES \"pa$$rent;\"(id), s "
      "TEXT, b BLOB, r REAL, big NUMERIC, g AS (id * 2));"
      "CREATE INDEX \"i;x\" ON \"kid\nx\" (s);"
      "CREATE TRIGGER \"t;g\" AFTER INSERT ON \"kid\nx\" BEGIN UPDATE \"kid\nx\" SET s = CASE "
      "WHEN NEW.s = ';' THEN '$$' ELSE NEW.s END WHERE id = NEW.id; END;"
      "CREATE VIEW \"v;1\" AS SELECT * FROM \"pa$$rent;\";"
      "INSERT INTO \"pa$$rent;\" VALUES (1, 'it''s'), (2, 'back\\slash' || char(10) || ';$$');"
      "INSERT INTO \"kid\nx\" (id, p, s, b, r, big) VALUES (1, 1, 'a', randomblob(0), 0.1, "
      "12345678901234567890), (2, 2, NULL, X'00FF7F80', 1e300, -9223372036854775808), (3, 1, "
      "'x', NULL, -2.5e-300, NULL);");
  testenv::TempDir dir;
  const std::string path = (dir / "lite.sql").string();
  // "main" is the name SQLite itself gives to the database file that was opened.
  EXPECT_EQ(write_database_dump(src.profile(), "main", path, true), 2u);
  const std::string copy = (dir / "copy.db").string();
  const auto run = run_command("sqlite3 -bail " + shell_quote(copy) + " < " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  // quote() keeps the types apart in the output: NULL, 'text' and X'..' look different, where a
  // plain SELECT would print NULL and an empty text alike. Both files are read by the same
  // command, so the outputs can be compared as they are.
  auto rows = [](const std::string& file) {
    return run_command("sqlite3 " + shell_quote(file) +
                       " \"SELECT quote(id), quote(p), quote(s), quote(b), quote(r), quote(big), "
                       "quote(g) FROM \\\"kid\nx\\\" ORDER BY id; SELECT * FROM \\\"v;1\\\";\"")
        .output;
  };
  // For an SQLite profile `host` holds the path of the file.
  const std::string before = rows(src.profile().host);
  // Shows that the source was really read. If the command failed the same way on both files, the
  // comparison below would still find them equal.
  EXPECT_NE(before.find("X'00FF7F80'"), std::string::npos);
  EXPECT_EQ(rows(copy), before);
}

// The dump's own session is cut off after the first table: the earlier
// file stays byte for byte, no temporary file is left, the server's text
// comes back.
TEST(DatabaseDump, ACutOffDumpLeavesTheEarlierFileWhole) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  testenv::TempDir dir;
  const std::string path = (dir / "keep.sql").string();
  const std::string earlier = "-- the earlier dump\n";
  core::write_file_atomic(path, earlier);

  PgScratch pg;
  // Table `b` still has its rows to be read when the hook fires after the first table, so the cut
  // falls in the middle of the dump.
  pg.sql(
      "CREATE TABLE a (x int); CREATE TABLE b (x int); INSERT INTO a VALUES (1);"
      "INSERT INTO b SELECT generate_series(1, 1000)");
  {
    Progress events;
    events.hook = [&](const std::string& payload) {
      // The comma after the 1 keeps numbers such as 10 from matching. The query ends the other
      // sessions of this scratch database and spares the one it runs on.
      if (payload.find("\"current\":1,") != std::string::npos)
        pg.sql(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
            "current_database() AND pid <> pg_backend_pid()");
    };
    // Caught by hand, where EXPECT_THROW would do for the type, because the server's own words are
    // checked too.
    try {
      write_database_dump(pg.profile(), pg.name(), path, true);
      ADD_FAILURE() << "the dump went on without its session";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.text()).find("terminat"), std::string::npos) << e.text();
    }
    // The events for 0 and 1 came and the one for 2 did not, so the dump never reported the second
    // table as done.
    EXPECT_EQ(events.seen.size(), 2u);
  }
  EXPECT_EQ(core::read_file(path), earlier);

  MysqlScratch my;
  my.sql("CREATE TABLE a (x int)");
  my.sql("CREATE TABLE b (x int)");
  my.sql("INSERT INTO b VALUES (1), (2)");
  {
    // The first Progress ended with its block, so its destructor cannot clear the sink set here.
    Progress events;
    events.hook = [&](const std::string& payload) {
      // The dump's session is found by its open InnoDB transaction, and CONNECTION_ID() leaves out
      // the session that asks. Each id comes back as "123|", so its last character is cut off
      // before it goes into KILL.
      if (payload.find("\"current\":1,") == std::string::npos) return;
      // Only the dump's own snapshot session: other tests run beside this one.
      for (const auto& id : mysql_texts(
               my,
               "SELECT t.trx_mysql_thread_id FROM information_schema.INNODB_TRX t JOIN "
               "information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id WHERE p.DB = '" +
                   my.name() + "' AND p.ID <> CONNECTION_ID()"))
        my.sql("KILL CONNECTION " + id.substr(0, id.size() - 1));
    };
    EXPECT_THROW(write_database_dump(my.profile(), my.name(), path, true), Error);
  }
  EXPECT_EQ(core::read_file(path), earlier);
  // Counted after both failures, so a temporary file left by either dump would make it more than
  // one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(DatabaseDump, EmptyDatabaseAndMissingFolder) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  testenv::TempDir dir;
  Progress events;
  EXPECT_EQ(write_database_dump(db.profile(), db.name(), (dir / "e.sql").string(), false), 0u);
  // Without tables the opening event is the only one.
  EXPECT_EQ(events.seen, Strings{"{\"current\":0,\"total\":0}"});
  const std::string text = core::read_file(dir / "e.sql");
  // rfind with position 0 tests whether the text starts with this heading. The match stops before
  // the time, which differs from run to run.
  EXPECT_EQ(text.rfind("-- QuorSQL Backup\n-- Database: " + db.name() + "\n-- Generated: ", 0), 0u);
  EXPECT_NE(text.find("-- DbType: Mariadb\n\nSET NAMES utf8mb4;"), std::string::npos);
  // The inner catch compares the text and throws again, so that EXPECT_THROW still sees the error
  // and checks its type.
  EXPECT_THROW(
      {
        try {
          // The folder "no" does not exist, and the dump is expected to report the system's
          // message for that and not to create the folder.
          write_database_dump(db.profile(), db.name(), (dir / "no/such.sql").string(), true);
        } catch (const Error& e) {
          EXPECT_STREQ(e.text(), "No such file or directory");
          throw;
        }
      },
      Error);
}

}  // namespace
}  // namespace quorsql::backup
