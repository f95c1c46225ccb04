// The table copy on the real servers: round trips between MariaDB and
// PostgreSQL on a table of every common type with hostile values, a failing
// table in the middle of a run (stop and continue), structure and indexes
// alone, throttled progress, and rows the destination refuses failing the
// table by name.
//
// Accepted normalisations of a round trip: none for the values compared
// below (every one is read back as the server's text and must match byte
// for byte); FLOAT is compared as DOUBLE text, since PostgreSQL's real
// keeps the same 24-bit value. Towards SQLite a NUMERIC column stores its
// value by SQLite's own affinity (123.45000 reads back as 123.45).
#include <gtest/gtest.h>

#include <algorithm>

#include "catalog/columns.hpp"
#include "catalog/indexes.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "support/killed_backend.hpp"
#include "support/scratch_db.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using V = std::vector<std::string>;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

records::TransferOptions full_copy() { return testing::full_copy(7); }

// Rows into a table the destination has already, in chunks of `batch_size`.
records::TransferOptions rows_into_existing(uint32_t batch_size, bool transaction) {
  auto o = full_copy();
  o.create_table = false;
  o.drop_if_exists = false;
  o.batch_size = batch_size;
  o.use_transaction = transaction;
  return o;
}

using testing::Events;

Rows mysql_select(const MysqlScratch& db, const std::string& sql) {
  return catalog::mysql_rows(db.profile(), db.name(), sql).rows;
}

const char* kHostileTable = "ty`pe's \"x\"";

void fill_hostile_mariadb(MysqlScratch& my) {
  my.sql(
      "CREATE TABLE `ty``pe's \"x\"` (id INT AUTO_INCREMENT PRIMARY KEY, ti TINYINT, si SMALLINT, "
      "bi BIGINT, f DOUBLE, dc DECIMAL(30,10), ch CHAR(5), vc VARCHAR(100) DEFAULT 'it''s', tx "
      "TEXT, bl BLOB, dt DATE, tm TIME, dtm DATETIME(6), flag TINYINT(1) NOT NULL DEFAULT 1, "
      "`we\"ird``col` VARCHAR(20))");
  my.sql("CREATE INDEX `ix;vc` ON `ty``pe's \"x\"` (vc)");
  my.sql(
      "INSERT INTO `ty``pe's \"x\"` (ti, si, bi, f, dc, ch, vc, tx, bl, dt, tm, dtm, flag, "
      "`we\"ird``col`) VALUES "
      "(-128, -32768, -9223372036854775808, -1.5e300, -12345678901234567890.0123456789, 'a''b', "
      "'back\\\\slash', 'line\\nfeed\\ttab; DROP TABLE x; --', X'00FF0A27225C', '0001-01-01', "
      "'12:30:00', '1999-12-31 23:59:59.999999', 0, 'é€😀'), "
      "(127, 32767, 9223372036854775807, 0.1, 0, '', '', '', X'', '9999-12-31', '23:59:59', "
      "'2038-01-19 03:14:08', 1, '\"'), "
      "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, NULL)");
}

const char* kCompare =
    "SELECT id, ti, si, bi, CAST(f AS CHAR), CAST(dc AS CHAR), ch, vc, tx, HEX(bl), CAST(dt AS "
    "CHAR), CAST(dtm AS CHAR), flag, `we\"ird``col` FROM `ty``pe's \"x\"` ORDER BY id";

TEST(TransferTablesServers, MariadbToPostgresAndBack) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  MysqlScratch back;
  fill_hostile_mariadb(my);

  Events there;
  const auto out = transfer_tables(my.profile(), my.name(), {kHostileTable}, pg.profile(),
                                   pg.name(), full_copy(), there.sink());
  ASSERT_EQ(out.size(), 1u);
  ASSERT_FALSE(out[0].error) << *out[0].error;
  EXPECT_EQ(out[0].rows_transferred, 3u);
  EXPECT_EQ(out[0].indexes_found, 1u);
  EXPECT_EQ(out[0].indexes_created, 1u);
  EXPECT_TRUE(out[0].warnings.empty()) << out[0].warnings[0];
  const auto codes = there.codes(kHostileTable);
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes.front(), "schema/creatingTable");
  EXPECT_EQ(codes[1], "copying/loadingData");
  EXPECT_EQ(codes.back(), "done/rowsTransferred");
  EXPECT_NE(std::find(codes.begin(), codes.end(), "info/addingDefaults"), codes.end());

  // The row in PostgreSQL's own words.
  const auto pg_rows = catalog::pg_rows(pg.profile(), pg.name(),
                                        "SELECT encode(bl, 'hex'), tm::text, \"we\"\"ird`col\", "
                                        "vc FROM \"ty`pe's \"\"x\"\"\" ORDER BY id")
                           .rows;
  ASSERT_EQ(pg_rows.size(), 3u);
  EXPECT_EQ(pg_rows[0][0], "00ff0a27225c");
  EXPECT_EQ(pg_rows[0][2], "é€😀");
  EXPECT_EQ(pg_rows[0][3], "back\\slash");
  EXPECT_EQ(pg_rows[1][0], "");
  EXPECT_FALSE(pg_rows[2][0]);

  Events home;
  auto o = full_copy();
  o.batch_size = 2;
  const auto again = transfer_tables(pg.profile(), pg.name(), {kHostileTable}, back.profile(),
                                     back.name(), o, home.sink());
  ASSERT_EQ(again.size(), 1u);
  ASSERT_FALSE(again[0].error) << *again[0].error;
  EXPECT_EQ(again[0].rows_transferred, 3u);
  EXPECT_TRUE(again[0].warnings.empty()) << again[0].warnings[0];
  EXPECT_EQ(mysql_select(back, kCompare), mysql_select(my, kCompare));
  // Index and default came along both ways.
  const auto indexes = catalog::list_indexes(back.profile(), back.name(), kHostileTable);
  EXPECT_TRUE(std::any_of(indexes.begin(), indexes.end(),
                          [](const auto& i) { return i.columns == V{"vc"}; }));
  const auto dflt =
      mysql_select(back,
                   "SELECT COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                   "DATABASE() AND COLUMN_NAME = 'vc'");
  ASSERT_EQ(dflt.size(), 1u);
  EXPECT_EQ(dflt[0][0], "'it''s'");
}

// a1 <- a2 copy; b exists on the destination already, so its CREATE fails.
void fill_run(MysqlScratch& my) {
  my.sql("CREATE TABLE a1 (id INT PRIMARY KEY)");
  my.sql(
      "CREATE TABLE a2 (id INT PRIMARY KEY, p INT, CONSTRAINT fk_p FOREIGN KEY (p) "
      "REFERENCES a1 (id))");
  my.sql("CREATE TABLE b (id INT PRIMARY KEY)");
  my.sql("CREATE TABLE c (id INT PRIMARY KEY)");
  my.sql("INSERT INTO a1 VALUES (1), (2)");
  my.sql("INSERT INTO a2 VALUES (10, 1), (11, 2)");
  my.sql("INSERT INTO c VALUES (5)");
}

TEST(TransferTablesServers, FailingTableInTheMiddleStopsOrContinues) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  fill_run(my);
  for (const bool go_on : {false, true}) {
    SCOPED_TRACE(go_on ? "continue" : "stop");
    PgScratch pg;
    pg.sql("CREATE TABLE b (other text)");
    auto o = full_copy();
    o.drop_if_exists = false;
    o.continue_on_error = go_on;
    Events ev;
    const auto out = transfer_tables(my.profile(), my.name(), {"a1", "a2", "nowhere", "b", "c"},
                                     pg.profile(), pg.name(), o, ev.sink());
    V names;
    for (const auto& r : out) names.push_back(r.table);
    // A table whose columns cannot be read never stops the run.
    EXPECT_EQ(names,
              go_on ? V({"a1", "a2", "nowhere", "b", "c"}) : V({"a1", "a2", "nowhere", "b"}));
    EXPECT_TRUE(out[2].error.has_value());
    ASSERT_TRUE(out[3].error.has_value());
    EXPECT_NE(out[3].error->find("already exists"), std::string::npos) << *out[3].error;
    EXPECT_EQ(ev.codes("b").back(), "error/error");
    EXPECT_EQ(out[1].foreign_keys_found, 1u);
    EXPECT_EQ(out[1].foreign_keys_created, 1u);
    const auto fks = catalog::pg_rows(pg.profile(), pg.name(),
                                      "SELECT count(*) FROM pg_constraint WHERE contype = 'f'")
                         .rows;
    EXPECT_EQ(fks[0][0], "1");
    EXPECT_EQ(catalog::pg_rows(pg.profile(), pg.name(), "SELECT count(*) FROM a2").rows[0][0], "2");
  }
}

TEST(TransferTablesServers, StructureOnlyAndIndexesOnly) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  my.sql("CREATE TABLE s (id INT PRIMARY KEY, v VARCHAR(10) NOT NULL, KEY iv (v))");
  my.sql("INSERT INTO s VALUES (1, 'x')");
  auto o = full_copy();
  o.create_records = false;
  Events ev;
  auto out = transfer_tables(my.profile(), my.name(), {"s"}, pg.profile(), pg.name(), o, ev.sink());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].error);
  EXPECT_EQ(out[0].rows_transferred, 0u);
  EXPECT_EQ(ev.codes("s"),
            (V{"schema/creatingTable", "schema/creatingIndexes", "done/structureOnly"}));
  EXPECT_EQ(ev.all.back().message, "1");
  EXPECT_EQ(catalog::pg_rows(pg.profile(), pg.name(), "SELECT count(*) FROM s").rows[0][0], "0");

  // Indexes alone: the existing index is dropped and made again.
  o.create_table = false;
  o.drop_if_exists = false;
  Events ev2;
  out = transfer_tables(my.profile(), my.name(), {"s"}, pg.profile(), pg.name(), o, ev2.sink());
  EXPECT_FALSE(out[0].error);
  EXPECT_EQ(out[0].indexes_created, 1u);
  EXPECT_TRUE(out[0].warnings.empty()) << out[0].warnings[0];
  EXPECT_EQ(ev2.codes("s"), (V{"schema/creatingIndexes", "done/indexesOnly"}));
}

TEST(TransferTablesServers, StreamsInChunksWithThrottledProgress) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  pg.sql("CREATE TABLE big (id int PRIMARY KEY, v text)");
  pg.sql("INSERT INTO big SELECT g, repeat('x', g % 50) FROM generate_series(1, 30000) g");
  auto o = full_copy();
  o.batch_size = 50;  // 600 chunks
  for (const bool transaction : {false, true}) {
    o.use_transaction = transaction;
    Events ev;
    const auto out =
        transfer_tables(pg.profile(), pg.name(), {"big"}, my.profile(), my.name(), o, ev.sink());
    ASSERT_FALSE(out[0].error) << *out[0].error;
    EXPECT_EQ(out[0].rows_transferred, 30000u);
    size_t copying = 0;
    for (const auto& p : ev.all)
      if (p.code == "copying") ++copying;
    EXPECT_GE(copying, 1u);
    EXPECT_LT(copying, 60u) << "progress is throttled, not one event per chunk";
    const auto& last = *std::find_if(ev.all.rbegin(), ev.all.rend(),
                                     [](const auto& p) { return p.code == "copying"; });
    EXPECT_EQ(last.rows_done, 30000u);
    EXPECT_EQ(mysql_select(my, "SELECT COUNT(*), SUM(LENGTH(v)) FROM big")[0],
              (std::vector<std::optional<std::string>>{"30000", "735000"}));
  }
}

// No IGNORE form: a duplicate key and a value too long for its column
// fail their own rows, named with the server's text; the other row
// arrives and the table says rows failed.
TEST(TransferTablesServers, RefusedRowsFailTheTableByName) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  pg.sql("CREATE TABLE t (id int, v text)");
  pg.sql("INSERT INTO t VALUES (1, 'ok'), (1, 'dup'), (2, 'far too long')");
  my.sql("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(3))");
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "without a transaction");
    my.sql("DELETE FROM `" + my.name() + "`.t");
    auto o = full_copy();
    o.create_table = false;
    o.drop_if_exists = false;
    o.use_transaction = transaction;
    Events ev;
    const auto out =
        transfer_tables(pg.profile(), pg.name(), {"t"}, my.profile(), my.name(), o, ev.sink());
    ASSERT_TRUE(out[0].error);
    EXPECT_EQ(out[0].error->rfind("2 of 3 rows were not copied: the destination refused them "
                                  "(first: row 2: ",
                                  0),
              0u)
        << *out[0].error;
    EXPECT_NE(out[0].error->find("1062 (23000): Duplicate entry '1' for key 'PRIMARY'"),
              std::string::npos)
        << *out[0].error;
    EXPECT_EQ(out[0].rows_transferred, 1u);
    ASSERT_EQ(out[0].warnings.size(), 2u);
    EXPECT_EQ(out[0].warnings[0].rfind("row 2: ", 0), 0u) << out[0].warnings[0];
    EXPECT_NE(out[0].warnings[0].find("Duplicate entry"), std::string::npos) << out[0].warnings[0];
    EXPECT_EQ(out[0].warnings[1].rfind("row 3: ", 0), 0u) << out[0].warnings[1];
    EXPECT_NE(out[0].warnings[1].find("too long"), std::string::npos) << out[0].warnings[1];
    EXPECT_EQ(ev.codes("t").back(), "error/error");
    EXPECT_EQ(mysql_select(my, "SELECT id, v FROM t"), (Rows{{"1", "ok"}}));
  }
}

TEST(TransferTablesServers, CreatesTheDestinationDatabaseWhenAsked) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  my.sql("CREATE TABLE t (id INT PRIMARY KEY)");
  PgScratch pg;
  auto o = full_copy();
  o.create_target_db_if_not_exists = true;
  // The database exists: not created again, and the copy goes on.
  Events ev;
  const auto out =
      transfer_tables(my.profile(), my.name(), {"t"}, pg.profile(), pg.name(), o, ev.sink());
  EXPECT_FALSE(out[0].error);
  // An empty list answers an empty list and sends no event.
  EXPECT_TRUE(
      transfer_tables(my.profile(), my.name(), {}, pg.profile(), pg.name(), o, ev.sink()).empty());

  // A database that is not there is made, and holds the copied rows.
  my.sql("INSERT INTO t VALUES (1), (2)");
  const std::string fresh = test::unique_name("qnew_");
  struct DropAfter {
    const records::Connection& profile;
    const std::string& name;
    ~DropAfter() {
      connections::close_pools(profile, name);
      test::drop_pg_scratch(name);
    }
  } drop_after{pg.profile(), fresh};
  const auto made =
      transfer_tables(my.profile(), my.name(), {"t"}, pg.profile(), fresh, o, ev.sink());
  ASSERT_FALSE(made[0].error) << *made[0].error;
  EXPECT_EQ(made[0].rows_transferred, 2u);
  EXPECT_EQ(catalog::pg_rows(pg.profile(), fresh, "SELECT id FROM t ORDER BY id").rows,
            (Rows{{"1"}, {"2"}}));
}

Rows sqlite_select(const SqliteScratch& db, const std::string& sql) {
  const auto s = catalog::open_session(db.profile(), "");
  return s->rows(sql).rows;
}

TEST(TransferTablesServers, MariadbAndPostgresToSqlite) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  fill_hostile_mariadb(my);
  SqliteScratch lite;
  Events ev;
  auto out = transfer_tables(my.profile(), my.name(), {kHostileTable}, lite.profile(), "",
                             full_copy(), ev.sink());
  ASSERT_FALSE(out[0].error) << *out[0].error;
  EXPECT_EQ(out[0].rows_transferred, 3u);
  EXPECT_TRUE(out[0].warnings.empty()) << out[0].warnings[0];
  const auto rows =
      sqlite_select(lite,
                    "SELECT hex(bl), typeof(bl), vc, tx, \"we\"\"ird`col\", dtm, bi FROM "
                    "\"ty`pe's \"\"x\"\"\" ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "00FF0A27225C");
  EXPECT_EQ(rows[0][1], "blob");
  EXPECT_EQ(rows[0][2], "back\\slash");
  EXPECT_EQ(rows[0][3], "line\nfeed\ttab; DROP TABLE x; --");
  EXPECT_EQ(rows[0][4], "é€😀");
  EXPECT_EQ(rows[0][5], "1999-12-31 23:59:59.999999");
  EXPECT_EQ(rows[0][6], "-9223372036854775808");
  EXPECT_EQ(rows[2][1], "null");

  PgScratch pg;
  pg.sql("CREATE TABLE p (id serial PRIMARY KEY, b bytea, ok boolean, n numeric(20,5), t text)");
  pg.sql("CREATE INDEX p_t ON p (t)");
  pg.sql(
      "INSERT INTO p (b, ok, n, t) VALUES ('\\x00ff', true, 123.45, 'a''b'), (NULL, false, "
      "NULL, NULL)");
  out = transfer_tables(pg.profile(), pg.name(), {"p"}, lite.profile(), "", full_copy(), ev.sink());
  ASSERT_FALSE(out[0].error) << *out[0].error;
  EXPECT_EQ(out[0].indexes_created, 1u);
  EXPECT_EQ(sqlite_select(lite, "SELECT hex(b), typeof(b), ok, n, t FROM p ORDER BY id"),
            (Rows{{"00FF", "blob", "1", "123.45000", "a'b"},
                  {"", "null", "0", std::nullopt, std::nullopt}}));
}

TEST(TransferTablesServers, MariadbToMariadbThroughTheTunnel) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch my;
  MysqlScratch back;
  fill_hostile_mariadb(my);
  my.sql(
      "CREATE TRIGGER `tr'g` BEFORE INSERT ON `ty``pe's \"x\"` FOR EACH ROW BEGIN\n"
      "  SET NEW.vc = CASE WHEN NEW.vc IS NULL THEN 'none;' ELSE NEW.vc END;\nEND");
  my.sql("ALTER TABLE `ty``pe's \"x\"` AUTO_INCREMENT = 100");
  auto o = full_copy();
  o.restore_auto_increment = true;
  o.use_transaction = true;  // the tunnel turns it off
  Events ev;
  const auto out = transfer_tables(my.tunnel_profile(), my.name(), {kHostileTable},
                                   back.tunnel_profile(), back.name(), o, ev.sink());
  ASSERT_EQ(out.size(), 1u);
  ASSERT_FALSE(out[0].error) << *out[0].error;
  EXPECT_EQ(out[0].rows_transferred, 3u);
  // Nothing but the transaction the tunnel could not keep.
  EXPECT_EQ(out[0].warnings, std::vector<std::string>{std::string(kTunnelNoTransaction)});
  EXPECT_EQ(mysql_select(back, kCompare), mysql_select(my, kCompare));
  const auto codes = ev.codes(kHostileTable);
  EXPECT_NE(std::find(codes.begin(), codes.end(), "info/restoringAutoInc"), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), "info/creatingTrigger"), codes.end());
  // The trigger runs on the copy, and the counter goes on where the
  // source's would (100, past the copied keys).
  back.sql("INSERT INTO `ty``pe's \"x\"` (flag, vc) VALUES (1, NULL)");
  EXPECT_EQ(mysql_select(back, "SELECT vc FROM `ty``pe's \"x\"` WHERE id = 100"),
            (Rows{{"none;"}}));
}

TEST(TransferTablesServers, MariadbFloatKeepsItsSevenDigits) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  SqliteScratch lite;
  my.sql("CREATE TABLE n (id INT PRIMARY KEY, f FLOAT, d DOUBLE)");
  my.sql(
      "INSERT INTO n VALUES (1, 12345.67, 0.30000000000000004), (2, 1234567, -1.5e-300), "
      "(3, NULL, NULL)");
  const char* matching = "SELECT id FROM n WHERE f IN (12345.67, 1234567) ORDER BY id";
  Events ev;
  for (const auto& r : transfer_tables(my.profile(), my.name(), {"n"}, pg.profile(), pg.name(),
                                       full_copy(), ev.sink()))
    ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(catalog::pg_rows(pg.profile(), pg.name(),
                             "SELECT id FROM n WHERE f IN (12345.67::real, 1234567::real) ORDER "
                             "BY id")
                .rows,
            (Rows{{"1"}, {"2"}}));
  EXPECT_EQ(catalog::pg_rows(pg.profile(), pg.name(), "SELECT d::text FROM n ORDER BY id").rows,
            (Rows{{"0.30000000000000004"}, {"-1.5e-300"}, {std::nullopt}}));

  for (const auto& r : transfer_tables(my.profile(), my.name(), {"n"}, lite.profile(), "main",
                                       full_copy(), ev.sink()))
    ASSERT_FALSE(r.error) << *r.error;
  const auto s = catalog::open_session(lite.profile(), "");
  EXPECT_EQ(s->rows(matching).rows, (Rows{{"1"}, {"2"}}));
  EXPECT_EQ(s->rows("SELECT count(*) FROM n WHERE f IS NULL AND d IS NULL").rows, (Rows{{"1"}}));
}

// The destination's backend ended (pg_terminate_backend from another
// session) while rows go in: the table fails with the lost connection, and
// what it says is stored is what the table holds: nothing of a transaction
// cut before its COMMIT ended, and neither "stored" nor "not stored" when
// the cut came inside the COMMIT.
TEST(TransferTablesServers, PostgresDestinationCutSaysWhatItHolds) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql("CREATE TABLE t (id int, v text)");
  src.sql("INSERT INTO t SELECT g, 'x' FROM generate_series(1, 50) g");
  struct Case {
    const char* name;
    bool transaction;
    const char* trigger;  // where the destination sleeps until the cut
    const char* says;
  };
  const Case cases[] = {
      {"without a transaction, inside the COPY", false,
       "BEFORE INSERT ON t FOR EACH ROW WHEN (NEW.id = 25)",
       "terminating connection due to administrator command"},
      {"in a transaction, inside the COPY", true,
       "BEFORE INSERT ON t FOR EACH ROW WHEN (NEW.id = 25)", "No row of this copy was stored."},
      {"in a transaction, inside the COMMIT", true,
       "AFTER INSERT ON t DEFERRABLE INITIALLY DEFERRED FOR EACH ROW",
       "The destination's answer to the COMMIT was lost: either all 50 rows of this copy are "
       "stored or none."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PgScratch dst;
    dst.sql("CREATE TABLE t (id int, v text)");
    for (const auto& sql : quorsql::test::slow_trigger_sql(c.trigger)) dst.sql(sql);
    const auto o = rows_into_existing(10, c.transaction);
    Events ev;
    std::vector<TransferTableReport> out;
    {
      test::KilledBackend killer(dst.name(), "PgSleep");
      out = transfer_tables(src.profile(), src.name(), {"t"}, dst.profile(), dst.name(), o,
                            ev.sink());
      EXPECT_TRUE(killer.join()) << killer.error();
    }
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].error);
    EXPECT_NE(out[0].error->find("terminating connection due to administrator command"),
              std::string::npos)
        << *out[0].error;
    EXPECT_NE(out[0].error->find(c.says), std::string::npos) << *out[0].error;
    // Every case here was cut before the server kept a row.
    EXPECT_EQ(out[0].rows_transferred, 0u);
    EXPECT_EQ(catalog::pg_rows(dst.profile(), dst.name(), "SELECT count(*) FROM t").rows,
              (Rows{{"0"}}));
  }
}

}  // namespace
}  // namespace quorsql::transfer

namespace quorsql::transfer {
namespace {

// The writer fails while the reading thread still has rows to hand over:
// the read stops, the error is the server's, the rows of the chunks that
// went before stay (no transaction) or none do (transaction). A failure
// that is not about a row's values (here a trigger's own exception) is
// not retried row by row.
TEST(TransferTablesServers, WriteFailureStopsTheRead) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql("CREATE TABLE t (id int, v text)");
  src.sql("INSERT INTO t SELECT g, 'x' FROM generate_series(1, 20000) g");
  src.sql("INSERT INTO t VALUES (5, 'again')");
  src.sql("INSERT INTO t SELECT g, 'y' FROM generate_series(20001, 40000) g");
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "transaction" : "no transaction");
    PgScratch dst;
    dst.sql("CREATE TABLE t (id int, v text)");
    dst.sql(
        "CREATE FUNCTION stop() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.v = 'again' "
        "THEN RAISE EXCEPTION 'stopped by the trigger'; END IF; RETURN NEW; END $$");
    dst.sql("CREATE TRIGGER t_stop BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION stop()");
    const auto o = rows_into_existing(100, transaction);
    Events ev;
    const auto out =
        transfer_tables(src.profile(), src.name(), {"t"}, dst.profile(), dst.name(), o, ev.sink());
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].error);
    EXPECT_NE(out[0].error->find("stopped by the trigger"), std::string::npos) << *out[0].error;
    const auto stored = catalog::pg_rows(dst.profile(), dst.name(), "SELECT count(*) FROM t").rows;
    EXPECT_EQ(stored[0][0], transaction ? "0" : "20000");
    EXPECT_EQ(out[0].rows_transferred, transaction ? 0u : 20000u);
    EXPECT_EQ(ev.codes("t").back(), "error/error");
  }
}

// Into PostgreSQL one COPY carries many chunks. Rows refused in different
// chunks of it fail alone and are named by their place in the source; the
// others arrive once, also around a duplicate of a key that arrived.
TEST(TransferTablesServers, PostgresRefusalsInsideOneCopyFailTheirRowsOnly) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  my.sql("CREATE TABLE t (id INT, v VARCHAR(20))");
  my.sql("INSERT INTO t SELECT seq, IF(seq IN (15, 42), 'too long', 'ok') FROM seq_1_to_20");
  my.sql("INSERT INTO t VALUES (7, 'ok')");  // row 21
  my.sql("INSERT INTO t SELECT seq, IF(seq IN (15, 42), 'too long', 'ok') FROM seq_21_to_60");
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "without a transaction");
    PgScratch pg;
    pg.sql("CREATE TABLE t (id int PRIMARY KEY, v varchar(3))");
    const auto o = rows_into_existing(10, transaction);
    Events ev;
    const auto out =
        transfer_tables(my.profile(), my.name(), {"t"}, pg.profile(), pg.name(), o, ev.sink());
    ASSERT_TRUE(out[0].error);
    EXPECT_EQ(out[0].error->rfind("3 of 61 rows were not copied: the destination refused them "
                                  "(first: row 15: ",
                                  0),
              0u)
        << *out[0].error;
    EXPECT_EQ(out[0].rows_transferred, 58u);
    ASSERT_EQ(out[0].warnings.size(), 3u);
    const std::pair<const char*, const char*> named[] = {
        {"row 15: ", "too long"}, {"row 21: ", "duplicate key"}, {"row 43: ", "too long"}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(out[0].warnings[i].rfind(named[i].first, 0), 0u) << out[0].warnings[i];
      EXPECT_NE(out[0].warnings[i].find(named[i].second), std::string::npos) << out[0].warnings[i];
    }
    EXPECT_EQ(
        catalog::pg_rows(pg.profile(), pg.name(), "SELECT count(*), sum(id), min(v), max(v) FROM t")
            .rows,
        (Rows{{"58", std::to_string(60 * 61 / 2 - 15 - 42), "ok", "ok"}}));
  }
}

// A text PostgreSQL cannot hold (a NUL byte) stops the table with its own
// error; the chunks before its chunk arrive (no transaction) or none do.
TEST(TransferTablesServers, NulByteTowardsPostgresStopsAfterTheChunksBefore) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  my.sql("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
  my.sql(
      "INSERT INTO t SELECT seq, IF(seq = 25, CONCAT('a', CHAR(0), 'b'), 'ok') FROM seq_1_to_40");
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "without a transaction");
    PgScratch pg;
    auto o = full_copy();
    o.batch_size = 10;
    o.use_transaction = transaction;
    Events ev;
    const auto out =
        transfer_tables(my.profile(), my.name(), {"t"}, pg.profile(), pg.name(), o, ev.sink());
    ASSERT_TRUE(out[0].error);
    EXPECT_NE(out[0].error->find("cannot hold a NUL byte"), std::string::npos) << *out[0].error;
    EXPECT_EQ(out[0].rows_transferred, transaction ? 0u : 20u);
    EXPECT_EQ(catalog::pg_rows(pg.profile(), pg.name(), "SELECT count(*), max(id) FROM t").rows,
              transaction ? (Rows{{"0", std::nullopt}}) : (Rows{{"20", "20"}}));
  }
}

// The source fails in the middle of its rows: the chunks read before the
// failure arrive (no transaction) or none do, and the table fails with the
// source's error.
TEST(TransferTablesServers, ReadFailureKeepsTheChunksReadBefore) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql(
      "CREATE VIEW t AS SELECT g AS id, CASE WHEN g > 5000 THEN 1 / (g - g) ELSE g END AS v "
      "FROM generate_series(1, 10000) g");
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "without a transaction");
    PgScratch dst;
    dst.sql("CREATE TABLE t (id int, v int)");
    const auto o = rows_into_existing(100, transaction);
    Events ev;
    const auto out =
        transfer_tables(src.profile(), src.name(), {"t"}, dst.profile(), dst.name(), o, ev.sink());
    ASSERT_TRUE(out[0].error);
    EXPECT_NE(out[0].error->find("division by zero"), std::string::npos) << *out[0].error;
    EXPECT_EQ(out[0].rows_transferred, transaction ? 0u : 5000u);
    EXPECT_EQ(catalog::pg_rows(dst.profile(), dst.name(), "SELECT count(*) FROM t").rows,
              (Rows{{transaction ? "0" : "5000"}}));
  }
}

}  // namespace
}  // namespace quorsql::transfer
