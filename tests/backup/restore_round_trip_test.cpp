// Dumps restored with the program's own restore_database on the real
// servers: each object lands in the database the dump is loaded into, with
// its structure and rows, whatever order the tables sort in.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "backup/database_dump.hpp"
#include "connections/pool_registry.hpp"
#include "core/files.hpp"
#include "restore/restore_support.hpp"
#include "restore/run.hpp"
#include "scripting/script_runner.hpp"
#include "support/build_paths.hpp"
#include "support/mariadb_versioned_fixture.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::backup {
namespace {

namespace fs = std::filesystem;
using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;
using test::PgScratch;
using Strings = std::vector<std::string>;

using restore::fixtures::mysql_value;
using restore::fixtures::restore_all;

TEST(DumpRoundTrip, MariadbTriggerIsCreatedInTheLoadingDatabase) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch d1, d2;
  d1.sql("CREATE TABLE t (a INT, b INT)");
  // Typed with the qualifiers the server keeps in the trigger's text.
  d1.sql("CREATE TRIGGER " + d1.name() + ".tr BEFORE INSERT ON `" + d1.name() +
         "`.t FOR EACH ROW SET NEW.b = NEW.a * 2");
  testenv::TempDir dir;
  const std::string path = (dir / "d1.sql").string();
  write_database_dump(d1.profile(), d1.name(), path, true);
  restore_all(d2.profile(), d2.name(), path);
  const std::string count =
      "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_NAME = 'tr' AND "
      "TRIGGER_SCHEMA = '";
  EXPECT_EQ(mysql_value(d2, count + d2.name() + "'"), "1");
  EXPECT_EQ(mysql_value(d1, count + d1.name() + "'"), "1");
  d2.sql("INSERT INTO `" + d2.name() + "`.t (a) VALUES (3)");
  EXPECT_EQ(mysql_value(d2, "SELECT b FROM t"), "6");
}

// Tables named Tags and tags on a server that keeps their case: the dump
// says so in its head, loads back whole there, and a restore into a server
// that folds table names is refused before anything runs, leaving the
// database empty, instead of loading one table over the other.
TEST(DumpRoundTrip, MariadbNamesDifferingOnlyInCaseAreNotFoldedIntoOne) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src, same;
  MysqlScratch folding(testenv::mysql_server().folding_port);
  ASSERT_EQ(mysql_value(folding, "SELECT @@lower_case_table_names"), "1");
  src.sql("CREATE TABLE `Tags` (id INT PRIMARY KEY, label VARCHAR(10))");
  src.sql("CREATE TABLE tags (id INT PRIMARY KEY, n INT)");
  src.sql("INSERT INTO `Tags` VALUES (1, 'upper'), (2, 'also')");
  src.sql("INSERT INTO tags VALUES (7, 70)");
  testenv::TempDir dir;
  const std::string path = (dir / "cases.sql").string();
  EXPECT_EQ(write_database_dump(src.profile(), src.name(), path, true), 2u);
  EXPECT_NE(core::read_file(path).find(
                "-- Tables whose names differ only in case: `Tags` and `tags`. A server that "
                "folds table names"),
            std::string::npos);

  restore_all(same.profile(), same.name(), path);
  EXPECT_EQ(mysql_value(same, "SELECT GROUP_CONCAT(id, label ORDER BY id) FROM `Tags`"),
            "1upper,2also");
  EXPECT_EQ(mysql_value(same, "SELECT GROUP_CONCAT(id, ':', n) FROM tags"), "7:70");

  restore::RestoreRequest r;
  r.conn = folding.profile();
  r.database = folding.name();
  r.file_path = path;
  try {
    restore::run_restore(r);
    ADD_FAILURE() << "a restore that folds Tags into tags ran";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(),
                 "The script creates tables whose names differ only in case (`Tags` and `tags`), "
                 "and this server folds table names to lower case (lower_case_table_names = 1): "
                 "each pair would become one table, the later replacing the earlier with its "
                 "rows. Nothing was run. Restore it into a server that keeps the case of table "
                 "names (lower_case_table_names = 0), or rename one table of each pair first.");
  }
  EXPECT_EQ(mysql_value(folding,
                        "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                        "TABLE_SCHEMA = DATABASE()"),
            "0");
}

// Every version of the versioned fixture's rows, with their periods, and
// the current rows of `h`.
constexpr const char* kVersionsSql =
    "SELECT CONCAT((SELECT GROUP_CONCAT(id, ':', x, ':', row_start, ':', row_end ORDER BY id, "
    "row_end) FROM h FOR SYSTEM_TIME ALL), '|', (SELECT GROUP_CONCAT(id, ':', x, ':', s, ':', e "
    "ORDER BY id, e) FROM p FOR SYSTEM_TIME ALL), '|', (SELECT COUNT(*) FROM h), (SELECT "
    "COUNT(*) FROM p FOR SYSTEM_TIME ALL))";

// A system-versioned table's dump keeps every version with its period,
// and our restore loads them back as they were.
TEST(DumpRoundTrip, MariadbSystemVersionedHistoryComesBack) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch d1, d2;
  for (const char* statement : test::kMariadbVersionedFixture) d1.sql(statement);
  const std::string want = mysql_value(d1, kVersionsSql);
  EXPECT_TRUE(want.ends_with("|13")) << want;
  testenv::TempDir dir;
  const std::string path = (dir / "d1.sql").string();
  write_database_dump(d1.profile(), d1.name(), path, true);
  restore_all(d2.profile(), d2.name(), path);
  EXPECT_EQ(mysql_value(d2, kVersionsSql), want);
}

// The same through the HTTP tunnel, whose reads go in pages and whose
// requests are sessions of their own.
TEST(DumpRoundTrip, MariadbSystemVersionedHistoryComesBackThroughTheTunnel) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch d1, d2;
  for (const char* statement : test::kMariadbVersionedFixture) d1.sql(statement);
  testenv::TempDir dir;
  const std::string path = (dir / "d1.sql").string();
  write_database_dump(d1.tunnel_profile(), d1.name(), path, true);
  restore_all(d2.tunnel_profile(), d2.name(), path);
  EXPECT_EQ(mysql_value(d2, kVersionsSql), mysql_value(d1, kVersionsSql));
}

// The history of a versioned table read over the tunnel in pages while
// another session updates a row whose versions were already read, so that
// each update adds a version ahead of every page still to come: paged on
// the key and the period's end, which MariaDB keeps unique, every version
// there when the dump began comes once, as in the direct road's dump.
TEST(DumpRoundTrip, MariadbHistoryPagedOverTheTunnelWhileRowsChange) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch d1, direct, tunneled;
  d1.sql("CREATE TABLE hist (id INT PRIMARY KEY, v INT) WITH SYSTEM VERSIONING");
  d1.sql("INSERT INTO hist SELECT seq, 0 FROM seq_1_to_100");
  d1.sql("UPDATE hist SET v = 1");
  d1.sql("UPDATE hist SET v = 2");
  // Three versions of each row: the key alone repeats, with the end it does not.
  EXPECT_EQ(mysql_value(d1,
                        "SELECT CONCAT(COUNT(*), ' ', COUNT(DISTINCT id), ' ', "
                        "COUNT(DISTINCT id, row_end)) FROM hist FOR SYSTEM_TIME ALL"),
            "300 100 300");
  const std::string versions =
      "SELECT CONCAT(COUNT(*), ' ', MD5(GROUP_CONCAT(id, ':', v, ':', row_start, ':', row_end "
      "ORDER BY id, row_end SEPARATOR ';'))) FROM hist FOR SYSTEM_TIME ALL";
  const std::string want = mysql_value(d1, versions);
  ASSERT_TRUE(want.starts_with("300 ")) << want;

  testenv::TempDir dir;
  const std::string by_pool = (dir / "pool.sql").string();
  write_database_dump(d1.profile(), d1.name(), by_pool, true);
  restore_all(direct.profile(), direct.name(), by_pool);
  EXPECT_EQ(mysql_value(direct, versions), want);

  // A host that answers 40 rows at most and, ahead of every page of the
  // history but the first, updates row 1 from a session of its own.
  records::Connection host = d1.tunnel_profile();
  host.http_tunnel->url = testenv::patched_tunnel_url(
      "tunnel_history_live.php", "$quor_start = microtime(true);",
      "$quor_max_rows = min($quor_max_rows, 40);\n"
      "$quor_r = json_encode($quor_req);\n"
      "if (strpos($quor_r, 'FOR SYSTEM_TIME ALL AS src') !== false && "
      "preg_match('/ WHERE |OFFSET [1-9]/', $quor_r)) { "
      "$quor_w = new mysqli('" +
          testenv::mysql_server().host + "', '" + testenv::mysql_server().user + "', '" +
          testenv::mysql_server().password + "', '" + d1.name() + "', " +
          std::to_string(testenv::mysql_server().port) +
          "); "
          "$quor_w->query('UPDATE hist SET v = v + 1 WHERE id = 1'); $quor_w->close(); }");
  const std::string by_tunnel = (dir / "tunnel.sql").string();
  write_database_dump(host, d1.name(), by_tunnel, true);
  // The updates did land between the pages.
  EXPECT_NE(mysql_value(d1, versions), want);
  restore_all(tunneled.profile(), tunneled.name(), by_tunnel);
  EXPECT_EQ(mysql_value(tunneled, versions), want);
}

std::string sqlite_cli(const fs::path& file, const std::string& sql) {
  const auto run =
      run_command("sqlite3 -bail " + shell_quote(file.string()) + " " + shell_quote(sql));
  EXPECT_EQ(run.status, 0) << run.output;
  return run.output;
}

// Per table: its row count and the MD5 of its rows' quoted texts, sorted.
Strings sqlite_fingerprint(const fs::path& file) {
  Strings out;
  std::string names =
      sqlite_cli(file,
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                 "ORDER BY name");
  for (size_t at = 0, nl; (nl = names.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string t = names.substr(at, nl - at);
    const auto md5 =
        run_command("sqlite3 -quote " + shell_quote(file.string()) + " " +
                    shell_quote("SELECT * FROM \"" + t + "\"") + " | LC_ALL=C sort | md5sum");
    out.push_back(t + " " + sqlite_cli(file, "SELECT COUNT(*) FROM \"" + t + "\"") + md5.output);
  }
  return out;
}

// Album sorts before Artist, InvoiceLine before Track: the restore's own
// session enforces foreign keys.
TEST(DumpRoundTrip, SqliteChinookComesBackWithEveryRowAndCleanKeys) {
  test::SqliteScratch from, to;
  const fs::path src = from.profile().host, dst = to.profile().host;
  const auto load =
      run_command("sqlite3 -bail " + shell_quote(src.string()) + " < " +
                  shell_quote(std::string(QUORSQL_CHINOOK_DIR) + "/Chinook_Sqlite.sql"));
  ASSERT_EQ(load.status, 0) << load.output;
  testenv::TempDir dir;
  const std::string path = (dir / "chinook.sql").string();
  EXPECT_EQ(write_database_dump(from.profile(), "main", path, true), 11u);
  restore_all(to.profile(), "main", path);
  const Strings want = sqlite_fingerprint(src);
  ASSERT_EQ(want.size(), 11u);
  EXPECT_NE(want[0].find("Album 347\n"), std::string::npos) << want[0];
  EXPECT_EQ(sqlite_fingerprint(dst), want);
  EXPECT_EQ(sqlite_cli(dst, "PRAGMA foreign_key_check"), "");
}

// A counter above the highest id left (the last row deleted) comes back
// as it was, so the next insert does not reuse the id.
TEST(DumpRoundTrip, SqliteAutoincrementCounterComesBack) {
  test::SqliteScratch from, to;
  from.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
      "INSERT INTO t (v) VALUES ('a'), ('b'), ('c'); DELETE FROM t WHERE id = 3;");
  testenv::TempDir dir;
  const std::string path = (dir / "counter.sql").string();
  write_database_dump(from.profile(), "main", path, true);
  restore_all(to.profile(), "main", path);
  const fs::path dst = to.profile().host;
  EXPECT_EQ(sqlite_cli(dst, "SELECT name || ':' || seq FROM sqlite_sequence"), "t:3\n");
  EXPECT_EQ(sqlite_cli(dst, "INSERT INTO t (v) VALUES ('d') RETURNING id"), "4\n");
}

std::string pg_value(const records::Connection& conn, const std::string& database,
                     const std::string& sql) {
  auto lease = connections::get_pg_pool(conn, database)->acquire();
  return lease->query_value(sql).value_or("NULL");
}

// Dumps the source and restores it into the target with the program's own
// restore (on `target_profile`, the target's own profile by default).
void pg_round_trip(PgScratch& src, PgScratch& dst,
                   const std::optional<records::Connection>& target_profile = std::nullopt) {
  testenv::TempDir dir;
  const std::string path = (dir / "pg.sql").string();
  write_database_dump(src.profile(), src.name(), path, true);
  restore_all(target_profile.value_or(dst.profile()), dst.name(), path);
}

// The tables of the current schema with their kind, partition bound and
// key, parents and own rows; the rules; the constraints and columns a
// parent gave; the number of indexes.
Strings pg_structure(const PgScratch& db) {
  Strings out;
  const auto value = [&](const std::string& sql) { return pg_value(db.profile(), db.name(), sql); };
  out.push_back(value(
      "SELECT string_agg(format('%s:%s:%s:%s:%s', c.relname, c.relkind::text, "
      "pg_get_expr(c.relpartbound, "
      "c.oid), pg_get_partkeydef(c.oid), (SELECT string_agg(i.inhparent::regclass::text, ',' ORDER "
      "BY i.inhseqno) FROM pg_inherits i WHERE i.inhrelid = c.oid)), ' ' ORDER BY c.relname) FROM "
      "pg_class c WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', "
      "'p')"));
  for (const char* t : {"m", "m_a", "m_d", "p", "c", "p_log"})
    out.push_back(
        value(std::string("SELECT count(*) || ':' || coalesce(md5(string_agg(x::text, ',' "
                          "ORDER BY x::text)), '') FROM ONLY ") +
              t + " x"));
  out.push_back(
      value("SELECT string_agg(tablename || '.' || rulename, ',' ORDER BY rulename) FROM pg_rules "
            "WHERE schemaname = current_schema()"));
  out.push_back(
      value("SELECT string_agg(conrelid::regclass || ':' || contype::text || ':' || conislocal, "
            "',' ORDER BY "
            "conrelid::regclass::text, contype) FROM pg_constraint WHERE connamespace = "
            "current_schema()::regnamespace"));
  out.push_back(value(
      "SELECT string_agg(attname || ':' || attislocal, ',' ORDER BY attnum) FROM pg_attribute "
      "WHERE attrelid = 'c'::regclass AND attnum > 0"));
  out.push_back(value("SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema()"));
  return out;
}

// A range-partitioned table with a bounded and a default partition.
constexpr const char* kPartitioned =
    "CREATE TABLE m (id int, k date, v text, PRIMARY KEY (id, k)) PARTITION BY RANGE (k);"
    "CREATE TABLE m_a PARTITION OF m FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');"
    "CREATE TABLE m_d PARTITION OF m DEFAULT;";

TEST(DumpRoundTrip, PostgresPartitionsAndInheritanceKeepTheirShapeAndRows) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src, dst;
  src.sql(
      std::string(kPartitioned) +
      "CREATE INDEX mi ON m (v);"
      "INSERT INTO m VALUES (1, '2024-05-01', 'a'), (2, '2024-06-01', 'b'), (3, '2030-01-01', 'c');"
      "CREATE TABLE p (id int, n text CHECK (n <> ''));"
      "CREATE TABLE c (extra int) INHERITS (p);"
      "CREATE TABLE p_log (n text);"
      "CREATE RULE r1 AS ON INSERT TO p WHERE NEW.n = 'x' DO ALSO INSERT INTO p_log VALUES (NEW.n);"
      "INSERT INTO p VALUES (1, 'p1'); INSERT INTO c VALUES (2, 'c1', 7);");
  pg_round_trip(src, dst);
  EXPECT_EQ(pg_value(dst.profile(), dst.name(), "SELECT count(*) FROM m"), "3");
  EXPECT_EQ(pg_structure(dst), pg_structure(src));
  dst.sql("INSERT INTO p VALUES (3, 'x')");
  EXPECT_EQ(pg_value(dst.profile(), dst.name(), "SELECT string_agg(n, ',') FROM p_log"), "x");
}

// Loaded again over its own load: the parents' DROPs meet their children,
// the key that points at one and the views over it.
TEST(DumpRoundTrip, PostgresOverAnExistingDatabase) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src, dst;
  src.sql(std::string(kPartitioned) +
          "INSERT INTO m VALUES (1, '2024-05-01', 'a'), (3, '2030-01-01', 'c');"
          "CREATE TABLE p (id int PRIMARY KEY, n text);"
          "CREATE TABLE c (extra int) INHERITS (p);"
          "CREATE TABLE gc () INHERITS (c);"
          "CREATE TABLE ref (id int PRIMARY KEY, p_id int REFERENCES p (id));"
          "INSERT INTO p VALUES (1, 'p1'); INSERT INTO c VALUES (2, 'c1', 7); INSERT INTO gc "
          "VALUES (3, 'g', 8);"
          "INSERT INTO ref VALUES (1, 1);"
          "CREATE VIEW pv AS SELECT id FROM p; CREATE VIEW pvv AS SELECT * FROM pv;");
  pg_round_trip(src, dst);
  pg_round_trip(src, dst);
  const std::string rows =
      "SELECT string_agg(format('%s:%s', r.tableoid::regclass, r), ' ' ORDER BY "
      "r.tableoid::regclass::text COLLATE \"C\", r::text COLLATE \"C\") FROM (SELECT tableoid, "
      "id::text || v FROM m UNION ALL SELECT tableoid, id::text || n FROM p UNION ALL SELECT "
      "tableoid, id::text || coalesce(p_id::text, '-') FROM ref) r(tableoid, r)";
  EXPECT_EQ(pg_value(dst.profile(), dst.name(), rows), "c:2c1 gc:3g m_a:1a m_d:3c p:1p1 ref:11");
  EXPECT_EQ(pg_value(dst.profile(), dst.name(),
                     "SELECT count(*) FROM pg_constraint WHERE conname = 'ref_p_id_fkey'"),
            "1");
}

// Composite and range types of one's own, arrays of both, a multirange,
// a composite inside a composite and one only a function returns: each
// type before what needs it.
TEST(DumpRoundTrip, PostgresCompositeAndRangeTypesComeFirst) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src, dst;
  src.sql(
      "CREATE TYPE mood AS ENUM ('low', 'high');"
      "CREATE DOMAIN pos AS int CHECK (VALUE > 0);"
      "CREATE TYPE pair AS (x pos, label text COLLATE \"C\", m mood);"
      "CREATE TYPE nest AS (p pair, ps pair[]);"
      "CREATE TYPE span AS RANGE (SUBTYPE = float8, SUBTYPE_DIFF = float8mi);"
      "CREATE TYPE spot AS (a int, b text);"
      "CREATE FUNCTION make_spot(n int) RETURNS spot LANGUAGE sql AS $$ SELECT n, 's' || n $$;"
      "CREATE TABLE shapes (id int PRIMARY KEY, p pair, ps pair[], n nest, r span, rs span[], "
      "mr span_multirange);"
      "INSERT INTO shapes VALUES (1, (1, 'a b', 'low'), ARRAY[(2, 'x', 'high')::pair, NULL], "
      "((3, 'q\"', 'low'), '{\"(4,z,high)\"}'), '[1.5,2.5)', '{\"[0,1)\",empty}', "
      "'{[1,2), [3,4]}'), (2, NULL, '{}', NULL, NULL, NULL, NULL);");
  pg_round_trip(src, dst);
  const std::string types =
      "SELECT string_agg(t.typname || ':' || t.typtype::text || ':' || coalesce((SELECT "
      "string_agg(a.attname || ' ' || format_type(a.atttypid, a.atttypmod) || ' ' || "
      "a.attcollation::regcollation::text, ',' ORDER BY a.attnum) FROM pg_attribute a WHERE "
      "a.attrelid = t.typrelid AND t.typtype = 'c'), (SELECT format_type(r.rngsubtype, NULL) || "
      "' ' || r.rngsubdiff::regproc::text FROM pg_range r WHERE r.rngtypid = t.oid), ''), ' ' "
      "ORDER BY t.typname) FROM pg_type t WHERE t.typnamespace = current_schema()::regnamespace "
      "AND t.typtype IN ('c', 'r', 'm', 'e', 'd') AND t.typname <> 'shapes'";
  EXPECT_EQ(pg_value(dst.profile(), dst.name(), types), pg_value(src.profile(), src.name(), types));
  const std::string rows = "SELECT string_agg(s::text, ' ' ORDER BY id) FROM shapes s";
  EXPECT_EQ(pg_value(dst.profile(), dst.name(), rows), pg_value(src.profile(), src.name(), rows));
  EXPECT_EQ(pg_value(dst.profile(), dst.name(), "SELECT make_spot(7)::text"), "(7,s7)");
}

// A dump restored over the very database it came from: a function that
// returns a table's rows (and one a view calls) and the views stand in the
// way of the tables' DROP until they are dropped first; a keyless table
// ends with its rows once.
TEST(DumpRoundTrip, PostgresDumpLoadsOverItsOwnSource) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql(
      "CREATE TABLE customer (id int PRIMARY KEY, name text);"
      "CREATE TABLE payment (customer_id int REFERENCES customer (id), amount numeric);"
      "INSERT INTO customer VALUES (1, 'a'), (2, 'b'); INSERT INTO payment VALUES (1, 5), (1, 6), "
      "(2, 7);"
      "CREATE FUNCTION rich(min_total numeric) RETURNS SETOF customer LANGUAGE sql STABLE AS $$ "
      "SELECT c.* FROM customer c WHERE (SELECT sum(amount) FROM payment p WHERE p.customer_id = "
      "c.id) >= min_total $$;"
      "CREATE FUNCTION first_payment(c customer) RETURNS payment LANGUAGE sql BEGIN ATOMIC SELECT "
      "p FROM payment p WHERE p.customer_id = c.id ORDER BY amount LIMIT 1; END;"
      "CREATE VIEW rich_names AS SELECT name FROM rich(10);"
      "CREATE VIEW firsts AS SELECT c.id, (first_payment(c)).amount FROM customer c;"
      "CREATE VIEW firsts_2 AS SELECT * FROM firsts;");
  testenv::TempDir dir;
  const std::string path = (dir / "pg.sql").string();
  write_database_dump(src.profile(), src.name(), path, true);
  restore_all(src.profile(), src.name(), path);
  for (const auto& [sql, want] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT string_agg(customer_id || ':' || amount, ',' ORDER BY amount) FROM payment",
            "1:5,1:6,2:7"},
           {"SELECT string_agg(name, ',' ORDER BY name) FROM rich_names", "a"},
           {"SELECT string_agg(id || ':' || amount, ',' ORDER BY id) FROM firsts_2", "1:5,2:7"},
           {"SELECT count(*) FROM pg_views WHERE schemaname = current_schema()", "3"}})
    EXPECT_EQ(pg_value(src.profile(), src.name(), sql), want) << sql;
}

TEST(DumpRoundTrip, PostgresViewOverUserAggregatesReloads) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src, dst;
  src.sql(
      "CREATE FUNCTION add_sq(s numeric, x numeric) RETURNS numeric LANGUAGE sql IMMUTABLE AS "
      "'SELECT s + x * x';"
      "CREATE FUNCTION half(s numeric) RETURNS numeric LANGUAGE sql IMMUTABLE AS 'SELECT s / 2';"
      "CREATE AGGREGATE sum_sq(numeric) (SFUNC = add_sq, STYPE = numeric, INITCOND = '0', "
      "FINALFUNC = half, PARALLEL = SAFE);"
      "CREATE AGGREGATE cat_all(text) (SFUNC = textcat, STYPE = text, INITCOND = 'it''s:');"
      "CREATE TABLE nums (x numeric); INSERT INTO nums VALUES (1), (2), (3);"
      "CREATE VIEW vs AS SELECT sum_sq(x) AS s, cat_all(x::text ORDER BY x) AS c FROM nums;");
  pg_round_trip(src, dst);
  const std::string view = "SELECT s || '|' || c FROM vs";
  EXPECT_EQ(pg_value(src.profile(), src.name(), view), "7.0000000000000000|it's:123");
  EXPECT_EQ(pg_value(dst.profile(), dst.name(), view), "7.0000000000000000|it's:123");
  const std::string agg =
      "SELECT string_agg(a.aggfnoid::regprocedure || ':' || a.aggfinalfn || ':' || "
      "p.proparallel::text, "
      "',' ORDER BY 1) FROM pg_aggregate a JOIN pg_proc p ON p.oid = a.aggfnoid WHERE "
      "p.pronamespace = current_schema()::regnamespace";
  EXPECT_EQ(pg_value(dst.profile(), dst.name(), agg), pg_value(src.profile(), src.name(), agg));
}

// A built-in trigger function and an extension's type, loaded by the
// database's owner who is no superuser.
TEST(DumpRoundTrip, PostgresOwnerWithoutSuperuserLoadsBuiltInsAndExtensions) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src, dst;
  src.sql(
      "CREATE EXTENSION citext;"
      "CREATE TABLE docs (id int PRIMARY KEY, title citext, body text, tsv tsvector);"
      "CREATE TRIGGER docs_tsv BEFORE INSERT OR UPDATE ON docs FOR EACH ROW EXECUTE FUNCTION "
      "tsvector_update_trigger(tsv, 'pg_catalog.english', body);"
      "INSERT INTO docs (id, title, body) VALUES (1, 'Hello', 'the quick brown foxes')");
  const auto& server = testenv::postgres_server();
  dst.sql("ALTER DATABASE \"" + dst.name() + "\" OWNER TO \"" + server.restricted_user + "\"");
  records::Connection owner = dst.profile();
  owner.id = test::unique_name("profile-");
  owner.username = server.restricted_user;
  owner.password = server.restricted_password;
  pg_round_trip(src, dst, owner);
  connections::close_pools(owner, dst.name());
  dst.sql("INSERT INTO docs (id, title, body) VALUES (2, 'World', 'jumping dogs')");
  EXPECT_EQ(pg_value(dst.profile(), dst.name(),
                     "SELECT string_agg(id || ':' || tsv::text, ' ' ORDER BY id) FROM docs WHERE "
                     "title = 'HELLO' OR title = 'world'"),
            "1:'brown':3 'fox':4 'quick':2 2:'dog':2 'jump':1");
  EXPECT_EQ(pg_value(dst.profile(), dst.name(),
                     "SELECT count(*) FROM pg_proc WHERE proname = 'tsvector_update_trigger'"),
            "1");
}

}  // namespace
}  // namespace quorsql::backup
