// Texts that one engine writes and another reads differently: string
// literals of checks, sequence settings and float infinities. Each case
// reads back what the destination holds and how it behaves.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/scratch_db.hpp"
#include "transfer/destination_keys.hpp"
#include "transfer/plan.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using testing::Rows;
using testing::Side;

std::string problems(const std::vector<TransferTableReport>& reports) {
  std::string out;
  for (const auto& r : reports) {
    if (r.error) out += r.table + ": " + *r.error + "\n";
    for (const auto& w : r.warnings) out += r.table + " (warning): " + w + "\n";
  }
  return out;
}

bool refused(const Side& s, const std::string& sql) {
  try {
    testing::select(s, sql);
    return false;
  } catch (const Error&) {
    return true;
  }
}

// The checks c <> 'a\b' and d <> 'x\' hold a backslash as a character on
// PostgreSQL and SQLite; on MariaDB they must still mean the same: the
// row whose c is "a" and a backspace arrives, a c of "a\b" or a d of "x\"
// is refused.
TEST(EngineTextsServers, CheckLiteralsKeepTheirBackslashesOnMariadb) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch pg;
  pg.sql(
      "CREATE TABLE t (id integer PRIMARY KEY, c text CHECK (c <> 'a\\b'), d text, CONSTRAINT "
      "d_ok CHECK (d <> 'x\\'))");
  pg.sql("INSERT INTO t VALUES (1, 'a' || chr(8), 'x')");
  SqliteScratch lite;
  lite.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, c TEXT CHECK (c <> 'a\\b'), d TEXT, CONSTRAINT "
      "d_ok CHECK (d <> 'x\\'));"
      "INSERT INTO t VALUES (1, 'a' || char(8), 'x');");
  for (const Side& src : {Side{pg.profile(), pg.name()}, Side{lite.profile(), "main"}}) {
    SCOPED_TRACE(engine_display_name(src.profile.db_type));
    MysqlScratch my;
    const Side dst{my.profile(), my.name()};
    testing::Events events;
    const auto reports = transfer_tables(src.profile, src.db, {"t"}, dst.profile, dst.db,
                                         testing::full_copy(100), events.sink());
    EXPECT_EQ(problems(reports), "");
    EXPECT_EQ(testing::select(dst, "SELECT id, HEX(c), d FROM t"), (Rows{{"1", "6108", "x"}}));
    EXPECT_TRUE(refused(dst, "INSERT INTO t VALUES (2, 'a\\\\b', 'y')"));
    EXPECT_TRUE(refused(dst, "INSERT INTO t VALUES (3, 'z', 'x\\\\')"));
    EXPECT_FALSE(refused(dst, "INSERT INTO t VALUES (4, 'ab', 'x\\\\y')"));
    EXPECT_EQ(testing::select(dst,
                              "SELECT COUNT(*) FROM information_schema.CHECK_CONSTRAINTS "
                              "WHERE CONSTRAINT_SCHEMA = DATABASE()"),
              (Rows{{"2"}}));
  }
}

// A sequence that steps by 5 within bounds, cycling, and one that counts
// down: each arrives with its settings and goes on where the source's would.
TEST(EngineTextsServers, ACopiedSequenceKeepsItsStepBoundsCycleAndCache) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql(
      "CREATE SEQUENCE up AS integer INCREMENT BY 5 MINVALUE 10 MAXVALUE 1000 START 10 CACHE "
      "20 CYCLE");
  src.sql("CREATE SEQUENCE down INCREMENT BY -1 MINVALUE -100 MAXVALUE -1 START -1");
  src.sql(
      "CREATE TABLE t (id integer PRIMARY KEY DEFAULT nextval('up'), k bigint NOT NULL "
      "DEFAULT nextval('down'), label text)");
  src.sql("INSERT INTO t (label) VALUES ('a'), ('b'), ('c')");
  src.sql(
      "CREATE TABLE ti (n integer GENERATED ALWAYS AS IDENTITY (INCREMENT BY 3 MINVALUE 7 "
      "MAXVALUE 5000 START WITH 7 CACHE 4 CYCLE) PRIMARY KEY, label text)");
  src.sql("INSERT INTO ti (label) VALUES ('a'), ('b')");
  const Side from{src.profile(), src.name()};
  const std::string settings =
      "SELECT sequencename::text, data_type::text, increment_by, min_value, max_value, "
      "start_value, cache_size, cycle FROM pg_sequences WHERE schemaname = current_schema() "
      "ORDER BY 1";
  ASSERT_EQ(testing::select(from, settings).size(), 3u);
  PgScratch pg;
  const Side dst{pg.profile(), pg.name()};
  testing::Events events;
  const auto reports = transfer_tables(src.profile(), src.name(), {"t", "ti"}, dst.profile, dst.db,
                                       testing::full_copy(100), events.sink());
  EXPECT_EQ(problems(reports), "");
  EXPECT_EQ(testing::select(dst, settings), testing::select(from, settings));
  // The identity's sequence is named after its table on either side.
  const std::string identity_next = "INSERT INTO ti (label) VALUES ('c') RETURNING n";
  EXPECT_EQ(testing::select(dst, identity_next), testing::select(from, identity_next));
  EXPECT_EQ(testing::select(dst, "SELECT id, k FROM t ORDER BY id"),
            (Rows{{"10", "-1"}, {"15", "-2"}, {"20", "-3"}}));
  const std::string next = "INSERT INTO t (label) VALUES ('d') RETURNING id, k";
  // The source's session took a cache of 20 values: a new one goes on past them.
  EXPECT_EQ(testing::select(dst, next), (Rows{{"110", "-4"}}));
  EXPECT_EQ(testing::select(from, next), (Rows{{"110", "-4"}}));
}

// Inside a transaction a refused row undoes the copy on InnoDB; MyISAM
// and Aria keep the rows before it, and the report says how many the
// table holds.
TEST(EngineTextsServers, ARefusedRowInATransactionSaysWhatATableWithoutOneHolds) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  src.sql("CREATE TABLE items (id INT, name VARCHAR(20))");
  src.sql("INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'refused'), (4, 'd')");
  struct Case {
    const char* engine;
    uint64_t held;
    Rows rows;
  };
  for (const auto& c : {Case{"MyISAM", 2, {{"0"}, {"1"}, {"2"}}},
                        Case{"Aria", 2, {{"0"}, {"1"}, {"2"}}}, Case{"InnoDB", 0, {{"0"}}}}) {
    SCOPED_TRACE(c.engine);
    MysqlScratch dst;
    // A row of the destination's own stays out of the count of this copy.
    dst.sql(std::string("CREATE TABLE items (id INT, name VARCHAR(20)) ENGINE=") + c.engine);
    dst.sql("INSERT INTO items VALUES (0, 'own')");
    dst.sql(
        "CREATE TRIGGER no_refused BEFORE INSERT ON items FOR EACH ROW IF NEW.name = "
        "'refused' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by trigger'; END "
        "IF");
    auto options = testing::full_copy(100);
    options.create_table = false;
    options.drop_if_exists = false;
    options.include_indexes = false;
    options.include_triggers = false;
    options.include_foreign_keys = false;
    options.use_transaction = true;
    testing::Events events;
    const auto reports = transfer_tables(src.profile(), src.name(), {"items"}, dst.profile(),
                                         dst.name(), options, events.sink());
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].error);
    EXPECT_EQ(reports[0].rows_transferred, c.held) << *reports[0].error;
    const Side end{dst.profile(), dst.name()};
    EXPECT_EQ(testing::select(end, "SELECT id FROM items ORDER BY id"), c.rows);
    if (c.held > 0) {
      EXPECT_NE(reports[0].error->find("2 rows of this copy were stored"), std::string::npos)
          << *reports[0].error;
    }
  }
}

// A copy into a database that it creates itself: the plan, made before the
// database exists, says the same of a versioned table's history as the
// copy does, and the destination holds what they said.
TEST(EngineTextsServers, ThePlanAndTheCopySayTheSameOfHistoryIntoANewDatabase) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  src.sql("CREATE TABLE v (id INT PRIMARY KEY, n INT) WITH SYSTEM VERSIONING");
  src.sql("INSERT INTO v VALUES (1, 1), (2, 2)");
  src.sql("UPDATE v SET n = n + 10");
  src.sql("UPDATE v SET n = n + 10 WHERE id = 1");
  MysqlScratch dst;
  dst.sql("DROP DATABASE `" + dst.name() + "`");
  auto options = testing::full_copy(100);
  options.create_target_db_if_not_exists = true;
  const auto plan =
      build_transfer_plan(src.profile(), src.name(), {"v"}, dst.profile(), options, {}, dst.name());
  ASSERT_EQ(plan.tables.size(), 1u);
  testing::Events events;
  const auto reports = transfer_tables(src.profile(), src.name(), {"v"}, dst.profile(), dst.name(),
                                       options, events.sink());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].error) << problems(reports);
  EXPECT_EQ(reports[0].warnings, plan.tables[0].notes);
  const Side end{dst.profile(), dst.name()};
  const auto all = testing::select(end, "SELECT COUNT(*) FROM v FOR SYSTEM_TIME ALL").at(0).at(0);
  // Every version arrived, or the plan said how many stay behind.
  EXPECT_EQ(all, plan.tables[0].notes.empty() ? "5" : "2") << testing::joined(plan.tables[0].notes);
  EXPECT_EQ(testing::select(end, "SELECT id, n FROM v ORDER BY id"),
            (Rows{{"1", "21"}, {"2", "12"}}));
}

// PostgreSQL's infinities and NaN of real and double precision: each
// destination that has them holds them, and they come home the same.
TEST(EngineTextsServers, FloatInfinitiesArriveAsTheDestinationReadsThem) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  src.sql("CREATE TABLE f (id integer PRIMARY KEY, r real, d double precision)");
  src.sql(
      "INSERT INTO f VALUES (1, 'Infinity', '-Infinity'), (2, '-Infinity', 'Infinity'), "
      "(3, 'NaN', 'NaN'), (4, 1.5, -2.25)");
  const Side from{src.profile(), src.name()};
  const std::string rows = "SELECT id, r::text, d::text FROM f ORDER BY id";
  SqliteScratch lite;
  PgScratch pg;
  for (const Side& mid : {Side{pg.profile(), pg.name()}, Side{lite.profile(), "main"}}) {
    SCOPED_TRACE(engine_display_name(mid.profile.db_type));
    testing::Events events;
    EXPECT_EQ(problems(transfer_tables(src.profile(), src.name(), {"f"}, mid.profile, mid.db,
                                       testing::full_copy(100), events.sink())),
              "");
    if (mid.profile.db_type == DbType::postgres)
      EXPECT_EQ(testing::select(mid, rows), testing::select(from, rows));
    else
      EXPECT_EQ(testing::select(mid,
                                "SELECT id, typeof(r), r > 1e308, d < -1e308 FROM f WHERE id "
                                "= 1"),
                (Rows{{"1", "real", "1", "1"}}));
    PgScratch home;
    const Side back{home.profile(), home.name()};
    EXPECT_EQ(problems(transfer_tables(mid.profile, mid.db, {"f"}, back.profile, back.db,
                                       testing::full_copy(100), events.sink())),
              "");
    EXPECT_EQ(testing::select(back, rows), testing::select(from, rows));
  }
}

}  // namespace
}  // namespace quorsql::transfer
