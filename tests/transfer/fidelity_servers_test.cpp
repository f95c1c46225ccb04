// What a copy may not change silently, each on the real servers: column
// collations and ON UPDATE within the MySQL family, values PostgreSQL has
// and MariaDB cannot hold (refused row by row, named, the table failed),
// long decimals and unsigned BIGINT into SQLite, TIME beyond 24 hours into
// PostgreSQL, spatial values, FULLTEXT indexes outside the family (the plan
// and the run agree), and triggers and routines under their own sql_mode,
// whose bodies are never split.
#include <gtest/gtest.h>

#include "catalog/columns.hpp"
#include "catalog/indexes.hpp"
#include "catalog/sources.hpp"
#include "connections/session.hpp"
#include "support/scratch_db.hpp"
#include "transfer/object_copy.hpp"
#include "transfer/plan.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using V = std::vector<std::string>;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Copies tables with the shared full_copy options and returns the reports, dropping the progress
// events. Most tests here fill a source, call copy, judge the reports with expect_clean or by
// their exact texts, and then read the destination through my_rows, pg_rows or lite_rows. Values
// are compared as text, so a lost digit or a changed sign shows up where a number might be
// rounded. Where a value or an index cannot be carried over, the report has to name it.
std::vector<TransferTableReport> copy(const records::Connection& src, const std::string& src_db,
                                      const V& tables, const records::Connection& dst,
                                      const std::string& dst_db) {
  testing::Events events;
  return transfer_tables(src, src_db, tables, dst, dst_db, testing::full_copy(100), events.sink());
}

// A warning counts as a failure here, so this suits only copies that should lose nothing. An empty
// list passes, which is why callers also read the destination.
void expect_clean(const std::vector<TransferTableReport>& out) {
  for (const auto& r : out) {
    EXPECT_FALSE(r.error) << r.table << ": " << *r.error;
    for (const auto& w : r.warnings) ADD_FAILURE() << r.table << ": " << w;
  }
}

Rows my_rows(const MysqlScratch& db, const std::string& sql) {
  return catalog::mysql_rows(db.profile(), db.name(), sql).rows;
}
Rows pg_rows(const PgScratch& db, const std::string& sql) {
  return catalog::pg_rows(db.profile(), db.name(), sql).rows;
}
// Opens a session for each query and closes it on return, so no handle on the file stays open
// between a copy and the next check.
Rows lite_rows(const SqliteScratch& db, const std::string& sql) {
  const auto s = catalog::open_session(db.profile(), "");
  return s->rows(sql).rows;
}

// Returns a reference into cs, so the vector must outlive its use. A missing column throws, so it
// cannot pass as one with empty properties.
const records::ColumnInfo& column(const std::vector<records::ColumnInfo>& cs,
                                  const std::string& name) {
  for (const auto& c : cs)
    if (c.name == name) return c;
  throw Error("no column " + name);
}

TEST(TransferFidelity, SameFamilyKeepsColumnCollationsAndOnUpdate) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src, dst;
  src.sql(
      "CREATE TABLE staff (id INT PRIMARY KEY, password VARCHAR(40) COLLATE utf8mb4_bin, "
      "nick VARCHAR(20) CHARACTER SET latin1 COLLATE latin1_german1_ci, updated_at TIMESTAMP "
      "NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, touched DATETIME(3) "
      "NULL ON UPDATE CURRENT_TIMESTAMP(3))");
  // updated_at gets an old explicit value and touched stays NULL, so a later change to either can
  // be seen. The ß tests the conversion to and from latin1.
  src.sql("INSERT INTO staff VALUES (1, 'secret', 'Straße', '2001-02-03 04:05:06', NULL)");
  expect_clean(copy(src.profile(), src.name(), {"staff"}, dst.profile(), dst.name()));

  const auto a = catalog::table_columns(src.profile(), src.name(), "staff");
  const auto b = catalog::table_columns(dst.profile(), dst.name(), "staff");
  for (const char* name : {"password", "nick", "updated_at", "touched"}) {
    EXPECT_EQ(column(b, name).collation, column(a, name).collation) << name;
    EXPECT_EQ(column(b, name).on_update, column(a, name).on_update) << name;
  }
  // Comparing the two sides is not enough, since a property left unread on both would also be
  // equal. These fixed values rule that out.
  EXPECT_EQ(column(b, "password").collation, "utf8mb4_bin");
  EXPECT_EQ(column(b, "touched").on_update, "current_timestamp(3)");
  // A binary collation keeps comparisons case-sensitive.
  EXPECT_EQ(my_rows(dst, "SELECT COUNT(*) FROM staff WHERE password = 'SECRET'"), (Rows{{"0"}}));
  // Changes nick alone, so updated_at and touched can move only through their ON UPDATE clauses.
  dst.sql("UPDATE `" + dst.name() + "`.staff SET nick = 'x' WHERE id = 1");
  EXPECT_EQ(my_rows(dst,
                    "SELECT updated_at > '2001-02-03 04:05:06', touched IS NOT NULL FROM "
                    "staff"),
            (Rows{{"1", "1"}}));
}

TEST(TransferFidelity, PostgresValuesMariadbCannotHoldFailTheirRowsByName) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  MysqlScratch my;
  pg.sql("CREATE TABLE m (id int PRIMARY KEY, n numeric, d date)");
  // Row 1 has 35 digits before the point and 30 after it, 65 together, which is the most a MariaDB
  // DECIMAL holds. Row 5 needs all 30 decimals. NaN, an infinite date and a date BC have no
  // counterpart there, so rows 2, 3 and 4 must be refused.
  pg.sql(
      "INSERT INTO m VALUES (1, 12345678901234567890123456789012345.123456789012345678901234567890"
      ", '2024-02-29'), (2, 'NaN', '2000-01-01'), (3, 1.5, 'infinity'), (4, -2, '0044-03-15 BC'), "
      "(5, 0.000000000000000000000000000001, '9999-12-31')");
  const auto out = copy(pg.profile(), pg.name(), {"m"}, my.profile(), my.name());
  ASSERT_EQ(out.size(), 1u);
  // The table counts as failed although two rows arrived, so a partial copy cannot be mistaken for
  // a complete one.
  ASSERT_TRUE(out[0].error);
  EXPECT_TRUE(
      out[0].error->starts_with("3 of 5 rows were not copied: the destination refused "
                                "them (first: row 2 (id = 2): "))
      << *out[0].error;
  EXPECT_EQ(out[0].rows_transferred, 2u);
  // At least three, because further warnings may follow. Those for the rows come first and in row
  // order, which the indexes below rely on.
  ASSERT_GE(out[0].warnings.size(), 3u);
  EXPECT_TRUE(out[0].warnings[0].starts_with("row 2 (id = 2): ")) << out[0].warnings[0];
  EXPECT_NE(out[0].warnings[0].find("NaN"), std::string::npos) << out[0].warnings[0];
  EXPECT_TRUE(out[0].warnings[1].starts_with("row 3 (id = 3): ")) << out[0].warnings[1];
  EXPECT_TRUE(out[0].warnings[2].starts_with("row 4 (id = 4): ")) << out[0].warnings[2];
  // The rows that arrived are exact: the column holds 35 + 30 digits.
  EXPECT_EQ(my_rows(my, "SELECT id, CAST(n AS CHAR), CAST(d AS CHAR) FROM m ORDER BY id"),
            (Rows{{"1", "12345678901234567890123456789012345.123456789012345678901234567890",
                   "2024-02-29"},
                  {"5", "0.000000000000000000000000000001", "9999-12-31"}}));
}

TEST(TransferFidelity, SqliteKeepsLongDecimalsAndUnsignedBigintsExactly) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  my.sql(
      "CREATE TABLE n (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, d DECIMAL(35,5), u BIGINT "
      "UNSIGNED, small DECIMAL(10,2))");
  // The decimal has 35 digits, far more than a double keeps, and 18446744073709551615 is above
  // SQLite's largest integer, 9223372036854775807. Either would be rounded if stored as a number.
  my.sql(
      "INSERT INTO n VALUES (1, 123456789012345678901234567890.12345, 18446744073709551615, "
      "12.50), (2, -0.00001, 0, NULL)");
  pg.sql("CREATE TABLE p (id int PRIMARY KEY, x numeric, y numeric(40,20))");
  pg.sql(
      "INSERT INTO p VALUES (1, 3.14159265358979323846264338327950288, "
      "12345678901234567890.12345678901234567890), (2, 'NaN', NULL)");
  {
    SqliteScratch lite;
    expect_clean(copy(my.profile(), my.name(), {"n"}, lite.profile(), ""));
    // Both columns hold text even for -0.00001 and 0, which would fit a number: the type of the
    // column decides, not the size of the value.
    EXPECT_EQ(
        lite_rows(lite, "SELECT id, d, u, typeof(d), typeof(u) FROM n ORDER BY id"),
        (Rows{{"1", "123456789012345678901234567890.12345", "18446744073709551615", "text", "text"},
              {"2", "-0.00001", "0", "text", "text"}}));
    // The counter stays SQLite's INTEGER key.
    EXPECT_EQ(lite_rows(lite, "SELECT typeof(id) FROM n WHERE id = 1"), (Rows{{"integer"}}));
  }
  {
    // A new file for the second source, so nothing from the first copy can affect it.
    SqliteScratch lite;
    expect_clean(copy(pg.profile(), pg.name(), {"p"}, lite.profile(), ""));
    // NaN arrives as the text "NaN" and stays distinct from NULL in the next column.
    EXPECT_EQ(lite_rows(lite, "SELECT x, y FROM p ORDER BY id"),
              (Rows{{"3.14159265358979323846264338327950288",
                     "12345678901234567890.12345678901234567890"},
                    {"NaN", std::nullopt}}));
  }
}

TEST(TransferFidelity, MariadbTimeBeyondADayBecomesAnInterval) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  my.sql("CREATE TABLE t (id INT PRIMARY KEY, dur TIME(1) DEFAULT '00:00:01')");
  // 838:59:59 is the limit of TIME in either direction, while PostgreSQL's time ends at 24:00:00
  // and has no negative values. The other rows cover a fraction and NULL.
  my.sql("INSERT INTO t VALUES (1, '838:59:59'), (2, '-838:59:59'), (3, '12:30:00.5'), (4, NULL)");
  const auto out = copy(my.profile(), my.name(), {"t"}, pg.profile(), pg.name());
  expect_clean(out);
  EXPECT_EQ(out[0].rows_transferred, 4u);
  EXPECT_EQ(
      pg_rows(pg, "SELECT id, dur::text FROM t ORDER BY id"),
      (Rows{{"1", "838:59:59"}, {"2", "-838:59:59"}, {"3", "12:30:00.5"}, {"4", std::nullopt}}));
  // The vector is a temporary that lives until the end of this statement, so the reference from
  // column is still valid when col_type is compared.
  EXPECT_EQ(column(catalog::table_columns(pg.profile(), pg.name(), "t"), "dur").col_type,
            "interval");
}

TEST(TransferFidelity, SpatialValuesAsBytesInTheFamilyAndAsWktAcross) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch src;
  src.sql(
      "CREATE TABLE g (id INT PRIMARY KEY, p POINT NOT NULL, shape GEOMETRY, SPATIAL INDEX (p))");
  // Only the first point carries SRID 4326; the second has 0. The NULL shape checks that an absent
  // value is not turned into an empty geometry.
  src.sql(
      "INSERT INTO g VALUES (1, ST_PointFromText('POINT(1.5 -2)', 4326), "
      "ST_GeomFromText('POLYGON((0 0,4 0,4 4,0 0))')), (2, POINT(0, 0), NULL)");
  const char* wkt = "SELECT id, ST_AsText(p), ST_SRID(p), ST_AsText(shape) FROM g ORDER BY id";
  {
    MysqlScratch dst;
    expect_clean(copy(src.profile(), src.name(), {"g"}, dst.profile(), dst.name()));
    // The query includes ST_SRID, because the WKT text does not show the SRID and a copy through
    // WKT alone could lose it unnoticed.
    EXPECT_EQ(my_rows(dst, wkt), my_rows(src, wkt));
  }
  PgScratch pg;
  // Only an error fails the test here; unlike the copy within the family, this one may give
  // warnings.
  const auto out = copy(src.profile(), src.name(), {"g"}, pg.profile(), pg.name());
  ASSERT_FALSE(out[0].error) << *out[0].error;
  // p and shape are read without a conversion function, so the columns themselves hold the WKT
  // text. The SRID is not part of it.
  EXPECT_EQ(pg_rows(pg, "SELECT id, p, shape FROM g ORDER BY id"),
            (Rows{{"1", "POINT(1.5 -2)", "POLYGON((0 0,4 0,4 4,0 0))"},
                  {"2", "POINT(0 0)", std::nullopt}}));
}

TEST(TransferFidelity, PlanAndRunAgreeOnFulltextIndexes) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  my.sql(
      "CREATE TABLE doc (id INT PRIMARY KEY, title VARCHAR(50), body TEXT, KEY ix_title (title), "
      "FULLTEXT KEY ft_body (body))");
  my.sql("INSERT INTO doc VALUES (1, 'a', 'some words'), (2, 'b', NULL)");
  // The plan is built before the copy and with the same options, so that its notes and index
  // statements can be held against what the run reports.
  const auto plan = build_transfer_plan(my.profile(), my.name(), {"doc"}, pg.profile(),
                                        testing::full_copy(100), {});
  ASSERT_EQ(plan.tables.size(), 1u);
  EXPECT_EQ(plan.tables[0].notes, V{"fulltextIndexDropped"});
  // The table name is put in front because index names in PostgreSQL are unique per schema, not
  // per table. Two tables that both have ix_title would otherwise collide.
  EXPECT_EQ(plan.tables[0].index_ddl, V{"CREATE INDEX \"doc_ix_title\" ON \"doc\" (\"title\")"});

  const auto out = copy(my.profile(), my.name(), {"doc"}, pg.profile(), pg.name());
  ASSERT_FALSE(out[0].error) << *out[0].error;
  // The FULLTEXT index is left out of indexes_found, so found and created are both 1 and the loss
  // shows only in the warning.
  EXPECT_EQ(out[0].indexes_found, plan.tables[0].index_ddl.size());
  EXPECT_EQ(out[0].indexes_created, 1u);
  EXPECT_EQ(out[0].warnings,
            V{"FULLTEXT index ft_body of doc is not created: only MySQL and MariaDB have such "
              "indexes"});
  V names;
  for (const auto& ix : catalog::list_indexes(pg.profile(), pg.name(), "doc"))
    names.push_back(ix.name);
  // doc_pkey is the name PostgreSQL gives the primary key by itself; ft_body must not appear under
  // any name.
  EXPECT_EQ(names, (V{"doc_ix_title", "doc_pkey"}));

  // The copy back finds nothing it must refuse.
  MysqlScratch back;
  expect_clean(copy(pg.profile(), pg.name(), {"doc"}, back.profile(), back.name()));
}

TEST(TransferFidelity, TriggersAndRoutinesKeepTheirSqlModeAndTheirWholeBody) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src, dst;
  // Created under the server's own mode, where || is OR (the program's
  // sessions read it as CONCAT).
  src.sql("SET SESSION sql_mode = 'STRICT_TRANS_TABLES'");
  src.sql("CREATE TABLE t (id INT PRIMARY KEY, a INT, b INT, flag INT)");
  // The IF body contains semicolons without a BEGIN block around it, so finding the end of the
  // statement cannot rest on BEGIN and END.
  src.sql(
      "CREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW IF NEW.a > 5 THEN SET NEW.a = 5; "
      "ELSE SET NEW.flag = (NEW.a = 1) || (NEW.b = 1); END IF");
  src.sql("CREATE FUNCTION either(x INT, y INT) RETURNS INT DETERMINISTIC RETURN x || y");
  src.sql("CREATE PROCEDURE up_to(INOUT n INT) WHILE n < 10 DO SET n = n + 1; END WHILE");
  // The trigger travels with its table; the function and the procedure need the separate call
  // below.
  expect_clean(copy(src.profile(), src.name(), {"t"}, dst.profile(), dst.name()));
  ObjectCopyOptions o;
  o.drop_if_exists = true;
  testing::Events events;
  const auto objects = copy_views_and_routines(events.sink(), src.profile(), src.name(), {},
                                               {{"either", "FUNCTION"}, {"up_to", "PROCEDURE"}},
                                               dst.profile(), dst.name(), o);
  for (const auto& r : objects) EXPECT_FALSE(r.error) << r.table << ": " << *r.error;

  // The CALL below names no database, so this session needs a default one.
  dst.sql("USE `" + dst.name() + "`");
  dst.sql("INSERT INTO t (id, a, b) VALUES (1, 1, 0), (2, 9, 1)");
  // Row 1 gives (1 = 1) || (0 = 1), which is 1 as OR but 10 as CONCAT. Row 2 takes the other
  // branch: a is cut from 9 to 5 and flag stays NULL.
  EXPECT_EQ(my_rows(dst, "SELECT id, a, flag FROM t ORDER BY id"),
            (Rows{{"1", "1", "1"}, {"2", "5", std::nullopt}}));
  dst.sql("SET @n = 3");
  // A body cut at its first ";" would not form a valid procedure, so the call would find nothing
  // to run.
  dst.sql("CALL up_to(@n)");
  // 0 || 7 is 1 as OR, but 7 if the operator joined the two as "07".
  EXPECT_EQ(
      catalog::mysql_rows(dst.profile(), dst.name(), "SELECT `" + dst.name() + "`.either(0, 7)")
          .rows,
      (Rows{{"1"}}));
  // Also compares the stored mode itself, since a routine could give the right result under a mode
  // that differs in some other flag.
  EXPECT_EQ(my_rows(dst,
                    "SELECT sql_mode FROM information_schema.ROUTINES WHERE "
                    "ROUTINE_SCHEMA = DATABASE() AND ROUTINE_NAME = 'either'"),
            my_rows(src,
                    "SELECT sql_mode FROM information_schema.ROUTINES WHERE "
                    "ROUTINE_SCHEMA = DATABASE() AND ROUTINE_NAME = 'either'"));
}

}  // namespace
}  // namespace quorsql::transfer
