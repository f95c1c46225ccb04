// Round trips A -> B -> A through transfer_tables and the view copy, on a
// table of (nearly) every column type with hostile values: the copy that
// comes home must hold the same rows, values, keys, indexes and defaults,
// a counter that goes on after the copied maximum (also on B), and its
// triggers and views. What an engine cannot keep is written below as data,
// cell by cell, with the reason; anything else that differs fails, and an
// entry of the list that no longer happens fails too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "catalog/columns.hpp"
#include "catalog/indexes.hpp"
#include "catalog/sources.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "support/scratch_db.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/object_copy.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/server_side.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

using records::Connection;
using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Cell = std::optional<std::string>;
using testing::Rows;
using testing::select;
using testing::Side;
using V = std::vector<std::string>;

// A cell (or a column default, row "default") that may come home changed.
struct Normalisation {
  // Compared with the trip name that a test passes in, so it must be spelled exactly as there; an
  // entry whose trip no test runs is not checked at all.
  std::string trip;
  std::string column;
  std::string row;  // the key of the row, or "default"
  // Both ends are held as the engine prints them; nullopt stands for SQL NULL in a cell and for a
  // missing default in the "default" row.
  Cell original;
  Cell back;
  std::string why;
};

// Entries are looked up by trip, column and row, without a table name, so a trip that compared two
// tables with a shared column name would apply an entry to both. The NULL that row 3 of p holds in
// ok needs no entry, since it comes home as NULL.
const std::vector<Normalisation> kAccepted = {
    // An indexed text reaches MariaDB as a VARCHAR as wide as its longest
    // value, which PostgreSQL then reads as character varying.
    {"postgres-mariadb", "t", "default", "'x''y'::text", "'x''y'::character varying",
     "an indexed text becomes VARCHAR"},
    // SQLite has no boolean: the column comes home as an integer.
    {"postgres-sqlite", "ok", "default", "true", "1", "boolean becomes integer"},
    {"postgres-sqlite", "ok", "1", "true", "1", "boolean becomes integer"},
    {"postgres-sqlite", "ok", "2", "false", "0", "boolean becomes integer"},
    // The counter comes home as an identity column, not a named sequence.
    {"postgres-mariadb", "id", "default", "nextval('p_id_seq'::regclass)", std::nullopt,
     "serial becomes identity"},
    {"postgres-sqlite", "id", "default", "nextval('p_id_seq'::regclass)", std::nullopt,
     "serial becomes identity"},
};

// Each column as the engine's own text, binary as hex, rows by key.
std::string compare_select(const Side& s, const std::string& table) {
  // One select part is built per catalog column, in catalog order, so cell i of a result row
  // belongs to columns[i]; the comparison relies on that.
  const auto columns = catalog::table_columns(s.profile, s.db, table);
  V parts;
  for (const auto& c : columns) {
    const auto type = core::ascii_lower(c.col_type);
    // The substring search also takes in types such as longblob and varbinary(16). Binary values
    // go through hex because bytes such as 00 or FF may not survive a cast to text.
    const bool binary = type.find("blob") != std::string::npos ||
                        type.find("binary") != std::string::npos || type == "bytea";
    // The other branch quotes and casts the MariaDB way. That is enough because both sides of a
    // comparison are PostgreSQL or both MariaDB here; SQLite is only a stop in between.
    if (s.profile.db_type == DbType::postgres)
      parts.push_back(binary
                          ? "encode(" + engines::quote_ident(DbType::postgres, c.name) + ", 'hex')"
                          : engines::quote_ident(DbType::postgres, c.name) + "::text");
    else
      parts.push_back(binary ? "HEX(" + engines::quote_ident(DbType::mysql, c.name) + ")"
                             : "CAST(" + engines::quote_ident(DbType::mysql, c.name) + " AS CHAR)");
  }
  // The sort is on the first column as text, so ids 1, 2, 3, 20 come out as 1, 2, 20, 3. Both
  // sides sort alike, and rows can be paired by position as long as that first column is the
  // unique key.
  return "SELECT " + core::join(parts, ", ") + " FROM " +
         engines::quote_ident(s.profile.db_type, table) + " ORDER BY 1";
}

// The quotes keep a text cell holding the word NULL apart from a real NULL, and an empty string
// visible as ''.
std::string show(const Cell& c) { return c ? "'" + *c + "'" : "NULL"; }

// Every difference between the two tables must be an accepted one, and
// every accepted one of the trip must happen.
void expect_same_up_to_list(const std::string& trip, const Side& a, const Side& back,
                            const std::string& table) {
  const auto columns = catalog::table_columns(a.profile, a.db, table);
  const auto back_columns = catalog::table_columns(back.profile, back.db, table);
  V names, back_names;
  for (const auto& c : columns) names.push_back(c.name);
  for (const auto& c : back_columns) back_names.push_back(c.name);
  // Names and order must agree before anything else, because the code below uses one index for
  // both column lists and both sets of rows. A failed ASSERT leaves only this function; the
  // calling test runs on.
  ASSERT_EQ(back_names, names);

  std::set<const Normalisation*> used;
  // A listed cell is held to both of its recorded values, not merely excused. For postgres-sqlite,
  // column ok, row 2, the source must show 'false' and the copy '0'; a copy that came home as
  // 'false' would fail as well.
  const auto check = [&](const std::string& column, const std::string& row, const Cell& original,
                         const Cell& came_back) {
    for (const auto& n : kAccepted)
      if (n.trip == trip && n.column == column && n.row == row) {
        // Marks that the cell was met, whatever the two checks below say. Those prove the change
        // itself, while the set serves to find entries that no cell matched.
        used.insert(&n);
        EXPECT_EQ(show(original), show(n.original)) << trip << " " << column << " row " << row;
        EXPECT_EQ(show(came_back), show(n.back)) << trip << " " << column << " row " << row;
        return;
      }
    // Reached only by cells without an entry, which must be identical.
    EXPECT_EQ(show(came_back), show(original)) << trip << ": column " << column << ", row " << row;
  };
  for (size_t i = 0; i < columns.size(); ++i)
    check(columns[i].name, "default", columns[i].default_value, back_columns[i].default_value);

  const auto rows = select(a, compare_select(a, table));
  const auto back_rows = select(back, compare_select(back, table));
  // Stops here on a lost or extra row, since the loop below indexes back_rows by the row numbers
  // of the source.
  ASSERT_EQ(back_rows.size(), rows.size()) << trip;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i = 0; i < columns.size(); ++i)
      check(columns[i].name, rows[r][0].value_or("NULL"), rows[r][i], back_rows[r][i]);
  // Catches an entry whose column or row never turned up, for example after a key in the test data
  // changed. An entry with equal ends describes no change and is not demanded.
  for (const auto& n : kAccepted) {
    if (n.trip == trip && n.original != n.back) {
      EXPECT_TRUE(used.count(&n)) << trip << ": listed change of " << n.column << " row " << n.row
                                  << " no longer happens";
    }
  }

  // Keys and indexes: the same column lists.
  const auto index_set = [](const Side& s, const std::string& t) {
    // Index names are left out, so an index may come home under another name. The order of columns
    // within an index counts, but two indexes with equal columns and uniqueness fall together into
    // one.
    std::set<std::pair<bool, V>> out;
    for (const auto& ix : catalog::list_indexes(s.profile, s.db, t))
      out.insert({ix.unique, ix.columns});
    return out;
  };
  EXPECT_EQ(index_set(back, table), index_set(a, table)) << trip;
  // Key columns are gathered in table order, so this compares which columns form the key, not
  // their order inside it.
  V keys, back_keys;
  for (const auto& c : columns)
    if (c.primary_key) keys.push_back(c.name);
  for (const auto& c : back_columns)
    if (c.primary_key) back_keys.push_back(c.name);
  EXPECT_EQ(back_keys, keys) << trip;
}

// Used only to word failure messages; any type other than the two named reads as MariaDB.
std::string engine_name(DbType t) {
  switch (t) {
    case DbType::postgres:
      return "PostgreSQL";
    case DbType::sqlite:
      return "SQLite";
    default:
      return "MariaDB";
  }
}

// A row inserted without its key gets one past the largest copied key.
void expect_counter_goes_on(const Side& s, const std::string& table, const std::string& column,
                            const std::string& insert_column, const std::string& value) {
  const auto q = [&](const std::string& n) { return engines::quote_ident(s.profile.db_type, n); };
  // MAX yields one row even on an empty table, so the [0][0] is there, but its value is then NULL
  // and the ASSERT below ends the check.
  const auto max_before = select(s, "SELECT MAX(" + q(column) + ") FROM " + q(table))[0][0];
  ASSERT_TRUE(max_before);
  // This writes to the table, so it must run after the table has been compared and copied onwards.
  // Columns not named take their defaults, so each NOT NULL column besides insert_column needs
  // one.
  select(s, "INSERT INTO " + q(table) + " (" + q(insert_column) + ") VALUES (" + value + ")");
  const auto max_after = select(s, "SELECT MAX(" + q(column) + ") FROM " + q(table))[0][0];
  ASSERT_TRUE(max_after);
  // With 20 as the largest copied key the new row must get 21. A counter left at its start would
  // instead hand out a low key, which either collides or leaves the maximum as it was.
  EXPECT_EQ(std::stoll(*max_after), std::stoll(*max_before) + 1) << engine_name(s.profile.db_type);
}

records::TransferOptions full_copy() { return testing::full_copy(3); }

void copy(const Side& from, const Side& to, const V& tables, const V& views) {
  // Tables go first because the views copied below select from them.
  const auto out = transfer_tables(from.profile, from.db, tables, to.profile, to.db, full_copy(),
                                   [](const TransferProgress&) {});
  ASSERT_EQ(out.size(), tables.size());
  for (const auto& r : out) {
    // The streamed text is evaluated only when the check fails, so the error is dereferenced only
    // when there is one; the same holds for warnings[0] below.
    ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
    EXPECT_TRUE(r.warnings.empty()) << r.table << ": " << r.warnings[0];
  }
  ObjectCopyOptions o;
  o.drop_if_exists = true;
  const auto objects = copy_views_and_routines([](const TransferProgress&) {}, from.profile,
                                               from.db, views, {}, to.profile, to.db, o);
  for (const auto& r : objects) ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
}

// The plain name, with a single backtick; the SQL in fill_mariadb writes it doubled. It holds a
// backtick, double quotes and a space, so both quoting styles are put to the test.
const char* kMariadbTable = "al`l \"types\"";

void fill_mariadb(MysqlScratch& my) {
  my.sql(
      "CREATE TABLE `al``l \"types\"` (id INT AUTO_INCREMENT PRIMARY KEY, ti TINYINT, si "
      "SMALLINT, mi MEDIUMINT, bi BIGINT, ui INT UNSIGNED, f FLOAT, d DOUBLE, dc DECIMAL(30,10), "
      "ch CHAR(5), vc VARCHAR(100) DEFAULT 'it''s; --', tx TEXT, lt LONGTEXT, bl BLOB, vb "
      "VARBINARY(16), dt DATE DEFAULT '2000-01-01', tm TIME, dtm DATETIME(6), yr YEAR DEFAULT "
      "2024, flag TINYINT(1) NOT NULL DEFAULT 1, `we\"ird``col` VARCHAR(20), UNIQUE KEY `u;k` "
      "(ch, si), KEY ix_vc (vc))");
  // Row 1 has the signed integers at their lower limits and text with quotes, a backslash and a
  // newline, row 2 upper limits and empty values, row 3 NULL wherever the column allows it. C++
  // and SQL each strip one level of backslashes, so four in the source store one. The long text is
  // 5 characters times 3000, 15000 in all.
  my.sql(
      "INSERT INTO `al``l \"types\"` (ti, si, mi, bi, ui, f, d, dc, ch, vc, tx, lt, bl, vb, dt, "
      "tm, dtm, yr, flag, `we\"ird``col`) VALUES "
      "(-128, -32768, -8388608, -9223372036854775808, 4294967295, -3.40282e38, -1.5e300, "
      "-12345678901234567890.0123456789, 'a''b', 'back\\\\slash', 'line\\nfeed\\ttab; DROP "
      "TABLE x; --', REPEAT('long€', 3000), X'00FF0A27225C', X'DEADBEEF', '0001-01-01', "
      "'00:00:00', '1999-12-31 23:59:59.999999', 1901, 0, 'é€😀'), "
      "(127, 32767, 8388607, 9223372036854775807, 0, 0.5, 0.1, 0, '', '', '', '', X'', X'', "
      "'9999-12-31', '23:59:59', '2038-01-19 03:14:08', 2155, 1, '\"'), "
      "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, 1, NULL)");
  // Together with the explicit id 20 below, this parts the counter from the number of rows: four
  // rows, but the next key is 21. The row with id 20 also stores the column defaults.
  my.sql("ALTER TABLE `al``l \"types\"` AUTO_INCREMENT = 10");
  my.sql("INSERT INTO `al``l \"types\"` (id, flag) VALUES (20, 1)");
  // The filter leaves out the row with id 1, so a view that lost its WHERE would show one row too
  // many.
  my.sql("CREATE VIEW `v;w` AS SELECT id, vc FROM `al``l \"types\"` WHERE id > 1");
}

void expect_views_alike(const Side& a, const Side& back, const std::string& view) {
  const auto q = engines::quote_ident(a.profile.db_type, view);
  const auto qb = engines::quote_ident(back.profile.db_type, view);
  // Only values are compared, not the names of the view's columns.
  EXPECT_EQ(select(back, "SELECT * FROM " + qb + " ORDER BY 1"),
            select(a, "SELECT * FROM " + q + " ORDER BY 1"));
}

TEST(TransferRoundTrips, MariadbThroughPostgresSqliteAndTheTunnel) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch my;
  fill_mariadb(my);
  // Created after the rows, so tx stays NULL in rows 3 and 20. On the tunnel trip the trigger
  // travels too; if it fired during the copy, those cells would come home as 'none;' and the
  // comparison would fail. The semicolons in the body and the quote in the name test how
  // statements are split and quoted.
  my.sql(
      "CREATE TRIGGER `tr'g` BEFORE INSERT ON `al``l \"types\"` FOR EACH ROW BEGIN\n"
      "  SET NEW.tx = CASE WHEN NEW.tx IS NULL THEN 'none;' ELSE NEW.tx END;\nEND");
  const Side a{my.profile(), my.name()};
  const V tables{kMariadbTable};
  const V views{"v;w"};

  PgScratch pg;
  SqliteScratch lite;
  MysqlScratch tunnel_copy;
  const Side via_pg{pg.profile(), pg.name()};
  const Side via_lite{lite.profile(), ""};
  const Side via_tunnel{tunnel_copy.tunnel_profile(), tunnel_copy.name()};
  // The same database as a, reached through the tunnel profile.
  const Side through_tunnel{my.tunnel_profile(), my.name()};
  struct Trip {
    std::string name;
    Side out;
    Side from;  // where the copy home starts (the tunnel copy is read back through it too)
  };
  for (const auto& trip : std::vector<Trip>{{"mariadb-postgres", via_pg, via_pg},
                                            {"mariadb-sqlite", via_lite, via_lite},
                                            {"mariadb-tunnel", via_tunnel, via_tunnel}}) {
    SCOPED_TRACE(trip.name);
    // A new home for each trip, so nothing from an earlier one, such as the row added by the
    // counter check, can be mistaken for copied data. The source is shared and is not written to
    // inside the loop.
    MysqlScratch home;
    const Side back{home.profile(), home.name()};
    const Side start = trip.name == "mariadb-tunnel" ? through_tunnel : a;
    copy(start, trip.out, tables, views);
    // On the tunnel trip the writes home use the tunnel as well, while the comparisons below read
    // through the direct profile.
    copy(trip.from, trip.name == "mariadb-tunnel" ? Side{home.tunnel_profile(), home.name()} : back,
         tables, views);
    // No change is listed for the MariaDB trips, so every default and cell must come home
    // unchanged.
    expect_same_up_to_list(trip.name, a, back, kMariadbTable);
    expect_views_alike(a, back, "v;w");
    // Triggers travel within one engine only.
    const auto triggers =
        catalog::mysql_rows(back.profile, back.db,
                            "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS "
                            "WHERE TRIGGER_SCHEMA = DATABASE()")
            .rows;
    EXPECT_EQ(triggers, trip.name == "mariadb-tunnel" ? Rows{{"tr'g"}} : Rows{});
    // Runs after the copy home, or the added row would travel along and break the comparison.
    expect_counter_goes_on(trip.out, kMariadbTable, "id", "vc", "'z'");
    expect_counter_goes_on(back, kMariadbTable, "id", "vc", "'z'");
  }
}

void fill_postgres(PgScratch& pg) {
  pg.sql("CREATE TYPE mood AS ENUM ('sad', 'happy', 'it''s')");
  // NOT NULL is why even the row of NULLs inserted below gives pos a value.
  pg.sql("CREATE DOMAIN positive AS integer DEFAULT 1 NOT NULL CHECK (VALUE > 0)");
  pg.sql(
      "CREATE TABLE p (id serial PRIMARY KEY, sm smallint, i integer, b bigint, n numeric(20,5), "
      "r real, dp double precision, t text DEFAULT 'x''y', vc varchar(10), c char(3), ok boolean "
      "DEFAULT true, d date, ts timestamp(6), by bytea, u uuid, j jsonb, mood mood, pos positive)");
  pg.sql("CREATE UNIQUE INDEX p_vc_c ON p (vc, c)");
  // This index is what makes t an indexed text, and so leads to the accepted change of its default
  // on the MariaDB trip.
  pg.sql("CREATE INDEX p_t ON p (t)");
  // The JSON value null in row 2 and the SQL NULL in row 3 must stay distinct in j.
  pg.sql(
      "INSERT INTO p (sm, i, b, n, r, dp, t, vc, c, ok, d, ts, by, u, j, mood, pos) VALUES "
      "(-32768, -2147483648, -9223372036854775808, -123456789012345.12345, 1.5, -1.5e300, "
      "E'a''b\\\\c\\nd; --', 'é€😀', 'ab', true, '0001-01-01', '1999-12-31 23:59:59.999999', "
      "'\\x00ff27', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"k\": [1, \"two\"]}', 'happy', 5), "
      "(32767, 2147483647, 9223372036854775807, 0, 0, 0, '', '', '', false, '9999-12-31', "
      "'2000-01-01 00:00:00', '', NULL, 'null', 'it''s', 1), "
      "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, 2)");
  pg.sql("CREATE VIEW \"v w\" AS SELECT id, t FROM p WHERE id > 1");
}

TEST(TransferRoundTrips, PostgresThroughMariadbAndSqlite) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  fill_postgres(pg);
  const Side a{pg.profile(), pg.name()};
  MysqlScratch my;
  SqliteScratch lite;
  // The names must match the trips in kAccepted; a different spelling would turn the listed
  // changes into failures.
  for (const auto& [name, out] :
       std::vector<std::pair<std::string, Side>>{{"postgres-mariadb", {my.profile(), my.name()}},
                                                 {"postgres-sqlite", {lite.profile(), ""}}}) {
    SCOPED_TRACE(name);
    PgScratch home;
    const Side back{home.profile(), home.name()};
    copy(a, out, {"p"}, {"v w"});
    copy(out, back, {"p"}, {"v w"});
    expect_same_up_to_list(name, a, back, "p");
    expect_views_alike(a, back, "v w");
    // The value 3 satisfies the domain's rule, and the new id must be 4 after the three copied
    // rows.
    expect_counter_goes_on(out, "p", "id", "pos", "3");
    expect_counter_goes_on(back, "p", "id", "pos", "3");
  }
}

TEST(TransferRoundTrips, PostgresUserTypesBetweenPostgresDatabases) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  fill_postgres(pg);
  pg.sql("CREATE TYPE pair AS (x int, \"y z\" text)");
  pg.sql("CREATE TABLE q (id int PRIMARY KEY, p pair, m mood, m2 mood)");
  // The comma inside the text makes PostgreSQL quote that field when it prints the composite, so a
  // value split at commas would show.
  pg.sql("INSERT INTO q VALUES (1, ROW(1, 'a,b'), 'sad', 'it''s')");
  PgScratch dst;
  const Side a{pg.profile(), pg.name()};
  const Side b{dst.profile(), dst.name()};
  copy(a, b, {"p", "q"}, {"v w"});
  // Only q is compared cell by cell, and with no entry for this trip it must be identical; p is
  // covered by the counter and domain checks below.
  expect_same_up_to_list("postgres-postgres", a, b, "q");

  // mood is used by p once and by q twice, yet must exist once. The array types PostgreSQL adds by
  // itself have other names and do not count.
  EXPECT_EQ(select(b, "SELECT count(*) FROM pg_type WHERE typname IN ('mood', 'positive', 'pair')"),
            (Rows{{"3"}}));
  expect_counter_goes_on(b, "p", "id", "pos", "3");
  // The domain keeps its rule on the copy.
  EXPECT_ANY_THROW(dst.sql("INSERT INTO p (pos) VALUES (0)"));
}

// A type the columns reach only through an array or a domain arrives too,
// with the domain's named rule.
TEST(TransferRoundTrips, PostgresTypesBehindArraysAndDomainsArrive) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  pg.sql("CREATE TYPE hue AS ENUM ('red', 'it''s')");
  pg.sql("CREATE TYPE tone AS ENUM ('dark', 'light')");
  pg.sql("CREATE DOMAIN shade AS tone CONSTRAINT not_dark CHECK (VALUE <> 'dark')");
  pg.sql("CREATE TABLE arr (id int PRIMARY KEY, hues hue[], s shade)");
  // The shade is 'light' because not_dark refuses 'dark'.
  pg.sql("INSERT INTO arr VALUES (1, ARRAY['red', 'it''s']::hue[], 'light')");
  PgScratch dst;
  const Side a{pg.profile(), pg.name()};
  const Side b{dst.profile(), dst.name()};
  copy(a, b, {"arr"}, {});
  // PostgreSQL does not quote an array element for a single quote, so it's appears bare between
  // the braces.
  EXPECT_EQ(select(b, "SELECT hues::text, s::text FROM arr"), (Rows{{"{red,it's}", "light"}}));
  // contypid ties a constraint to its domain, so this shows that the rule arrived on shade and
  // kept its name.
  EXPECT_EQ(select(b, "SELECT conname FROM pg_constraint WHERE contypid = 'shade'::regtype"),
            (Rows{{"not_dark"}}));
}

}  // namespace
}  // namespace quorsql::transfer
