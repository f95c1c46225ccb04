// Copies of schemas as published samples have them, on the real servers:
// defaults another engine cannot read, counters that lead no key, foreign
// keys between integers of different widths, and CHECK constraints. Each
// copy is read back from the destination with the program's own readers,
// and what arrived in another form is named in the report and the plan.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/sources.hpp"
#include "support/scratch_db.hpp"
#include "transfer/plan.hpp"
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
using testing::has;
using testing::joined;
using testing::Rows;
using testing::select;
using testing::Side;
using V = std::vector<std::string>;

// Runs a real transfer and returns the reports that the tests check. Progress events are ignored.
// The options come from the same full_copy(100) call as in plan_options(), so what a plan
// announces can be compared with what a run does.
std::vector<TransferTableReport> copy(const Side& from, const Side& to, const V& tables) {
  return transfer_tables(from.profile, from.db, tables, to.profile, to.db, testing::full_copy(100),
                         [](const TransferProgress&) {});
}

// Looks a report up by table name, so a check does not depend on the order of the reports. The
// result refers into the caller's vector, which must outlive it.
const TransferTableReport& report(const std::vector<TransferTableReport>& all,
                                  const std::string& table) {
  const auto it =
      std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.table == table; });
  EXPECT_NE(it, all.end()) << table;
  return *it;
}

// Reads the default back from the catalog of the given side instead of trusting the transfer's
// report. An empty result normally means that the column has no default.
std::optional<std::string> default_of(const Side& s, const std::string& table,
                                      const std::string& column) {
  for (const auto& c : catalog::table_columns(s.profile, s.db, table))
    if (c.name == column) return c.default_value;
  // A missing column also returns nullopt, so the failure recorded here is what tells it apart
  // from a column without a default.
  ADD_FAILURE() << "no column " << column;
  return std::nullopt;
}

records::TransferOptions plan_options() {
  auto o = testing::full_copy(100);
  return o;
}

// PostgreSQL's clock defaults in their catalog forms, a new uuid, and one
// default no other engine reads.
void fill_defaults(PgScratch& pg) {
  pg.sql(
      "CREATE TABLE rental (id integer PRIMARY KEY, made timestamp with time zone NOT NULL "
      "DEFAULT now(), day date NOT NULL DEFAULT ('now'::text)::date, day2 date DEFAULT "
      "CURRENT_DATE, ref uuid DEFAULT gen_random_uuid(), tag text DEFAULT md5('x'), n integer "
      "DEFAULT 3)");
  // Only id and tag are given, so the source fills the other columns from its own defaults. Ids 1
  // and 2 are taken here; the tests later insert id 3 to try the defaults on a destination.
  pg.sql("INSERT INTO rental (id, tag) VALUES (1, 'a'), (2, NULL)");
}

// A default has three possible fates here: kept as it is (n), translated and listed under changes
// (made), or dropped and listed under warnings (tag). In each case the table and its two rows must
// still arrive.
TEST(TransferSchemaChanges, DefaultsTranslatedOrDroppedNeverFailTheTable) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch pg;
  fill_defaults(pg);
  const Side a{pg.profile(), pg.name()};
  SqliteScratch lite;
  MysqlScratch my;
  for (const Side& to : {Side{lite.profile(), ""}, Side{my.profile(), my.name()}}) {
    SCOPED_TRACE(engine_display_name(to.profile.db_type));
    const auto out = copy(a, to, {"rental"});
    ASSERT_EQ(out.size(), 1u);
    // The streamed dereference is evaluated only when the assertion fails, which is exactly when
    // error holds a value.
    ASSERT_FALSE(out[0].error) << *out[0].error;
    EXPECT_EQ(out[0].rows_transferred, 2u);
    // SQLite has no uuid function.
    const bool lite_side = to.profile.db_type == DbType::sqlite;
    // The expected text is PostgreSQL's catalog form, not the one typed in the CREATE TABLE:
    // md5('x') comes back as md5('x'::text). MariaDB keeps the uuid default, so its list is one
    // entry shorter.
    const V dropped = lite_side ? V{"defaultDropped: ref: gen_random_uuid()",
                                    "defaultDropped: tag: md5('x'::text)"}
                                : V{"defaultDropped: tag: md5('x'::text)"};
    // The whole list is compared, so an unexpected extra warning fails the test too. The changes
    // below are only searched for one entry.
    EXPECT_EQ(out[0].warnings, dropped);
    EXPECT_TRUE(has(out[0].changes, "defaultChanged: made: now() → CURRENT_TIMESTAMP"))
        << joined(out[0].changes);
    EXPECT_EQ(select(to, "SELECT count(*) FROM rental"), (Rows{{"2"}}));
    // MariaDB reports a nullable column without a default as DEFAULT NULL.
    EXPECT_EQ(default_of(to, "rental", "tag").value_or("NULL"), "NULL");
    // A plain literal needs no translation and must read back unchanged.
    EXPECT_EQ(default_of(to, "rental", "n"), "3");
    // The translated defaults work: a row given only its key gets the
    // current date, time and a uuid.
    select(to, "INSERT INTO rental (id) VALUES (3)");
    // Row 3 was inserted with its key alone, so whatever it holds in these columns came from the
    // destination's defaults.
    const auto row = select(to, "SELECT made, day, day2, ref, tag FROM rental WHERE id = 3");
    ASSERT_EQ(row.size(), 1u);
    // The clock values differ from run to run, so only their presence is checked.
    EXPECT_TRUE(row[0][0] && row[0][1] && row[0][2]);
    // The uuid default was dropped for SQLite, which leaves ref NULL there, while MariaDB
    // generates a value.
    EXPECT_EQ(row[0][3].has_value(), !lite_side);
    EXPECT_EQ(row[0][4], std::nullopt);
  }
  // The plan says the same before the run.
  const auto plan =
      build_transfer_plan(pg.profile(), pg.name(), {"rental"}, lite.profile(), plan_options(), {});
  ASSERT_EQ(plan.tables.size(), 1u);
  // A plan keeps dropped and changed defaults in one list of notes, whereas a report splits them
  // into warnings and changes.
  const auto& notes = plan.tables[0].notes;
  EXPECT_TRUE(has(notes, "defaultDropped: tag: md5('x'::text)")) << joined(notes);
  EXPECT_TRUE(has(notes, "defaultDropped: ref: gen_random_uuid()")) << joined(notes);
  EXPECT_TRUE(has(notes, "defaultChanged: day: ('now'::text)::date → CURRENT_DATE"))
      << joined(notes);
}

// MariaDB allows one AUTO_INCREMENT column per table, and that column must be part of a key. The
// table payment breaks the second rule and two breaks the first, so each needs a different
// adjustment.
TEST(TransferSchemaChanges, CounterWithoutKeyKeepsCountingOnMariadb) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch pg;
  // An inheriting child's counter leads no key; a table may have two serials.
  pg.sql("CREATE TABLE payment (payment_id serial, amount integer)");
  // The serial numbers these rows 1, 2 and 3, which the checks on the destination rely on.
  pg.sql("INSERT INTO payment (amount) VALUES (10), (20), (30)");
  pg.sql("CREATE TABLE two (id serial PRIMARY KEY, other serial, v integer)");
  pg.sql("INSERT INTO two (v) VALUES (1), (2)");
  const Side a{pg.profile(), pg.name()};
  MysqlScratch my;
  const Side b{my.profile(), my.name()};
  const auto out = copy(a, b, {"payment", "two"});
  ASSERT_EQ(out.size(), 2u);
  for (const auto& r : out) ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
  // Adding an index on payment_id meets MariaDB's key rule, so the counter survives and the
  // adjustment counts as a change, not a loss.
  EXPECT_EQ(report(out, "payment").changes, V{"counterIndexAdded: payment_id"});
  // The counter on id stays because it is the primary key, so other has to give up its own and
  // becomes a plain integer column.
  EXPECT_EQ(report(out, "two").warnings, V{"counterDropped: other"});
  EXPECT_EQ(select(b, "SELECT payment_id, amount FROM payment ORDER BY 1"),
            (Rows{{"1", "10"}, {"2", "20"}, {"3", "30"}}));
  // The counter must go on after the copied values: with 1 to 3 present, the new row gets 4. A
  // counter restarted at 1 would give another number.
  select(b, "INSERT INTO payment (amount) VALUES (40)");
  EXPECT_EQ(select(b, "SELECT payment_id FROM payment WHERE amount = 40"), (Rows{{"4"}}));
  // The column other no longer counts, so the insert supplies 7 itself. The id is left out and
  // continues from the two copied rows to 3.
  select(b, "INSERT INTO two (other, v) VALUES (7, 3)");
  EXPECT_EQ(select(b, "SELECT id, other FROM two WHERE v = 3"), (Rows{{"3", "7"}}));

  const auto plan = build_transfer_plan(pg.profile(), pg.name(), {"payment", "two"}, my.profile(),
                                        plan_options(), {});
  ASSERT_EQ(plan.tables.size(), 2u);
  // Plan tables are read by position, in the order in which the names were passed above.
  EXPECT_TRUE(has(plan.tables[0].notes, "counterIndexAdded: payment_id"))
      << joined(plan.tables[0].notes);
  EXPECT_TRUE(has(plan.tables[1].notes, "counterDropped: other")) << joined(plan.tables[1].notes);
}

// PostgreSQL accepts a smallint column that references an integer key, but MariaDB wants integer
// columns of the same size on both sides of a foreign key. The copy therefore widens the
// referencing column to the type of the key.
TEST(TransferSchemaChanges, NarrowForeignKeyColumnsWidenOnMariadb) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch pg;
  // smallint columns referencing integer keys, one through a column that
  // is widened itself.
  pg.sql("CREATE TABLE store (store_id integer PRIMARY KEY)");
  pg.sql(
      "CREATE TABLE staff (staff_id smallint PRIMARY KEY, store_id smallint NOT NULL REFERENCES "
      "store (store_id))");
  pg.sql(
      "CREATE TABLE rental (id bigint PRIMARY KEY, staff_id smallint REFERENCES staff "
      "(staff_id), store_id smallint REFERENCES store (store_id), big bigint)");
  // Parents go in before children, because the source already enforces its foreign keys: staff 5
  // needs store 1, and the rental row needs staff 5 and store 2.
  pg.sql("INSERT INTO store VALUES (1), (2)");
  pg.sql("INSERT INTO staff VALUES (5, 1)");
  pg.sql("INSERT INTO rental VALUES (1, 5, 2, 9)");
  const Side a{pg.profile(), pg.name()};
  MysqlScratch my;
  const Side b{my.profile(), my.name()};
  const V tables{"store", "staff", "rental"};
  const auto out = copy(a, b, tables);
  ASSERT_EQ(out.size(), 3u);
  for (const auto& r : out) {
    ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
    EXPECT_TRUE(r.warnings.empty()) << r.table << ": " << joined(r.warnings);
    // A key that could not be created would leave the first count below the second, even if the
    // table itself arrived.
    EXPECT_EQ(r.foreign_keys_created, r.foreign_keys_found) << r.table;
  }
  EXPECT_EQ(report(out, "staff").changes,
            V{"typeWidened: store_id: SMALLINT → INT (foreign key to store.store_id)"});
  EXPECT_EQ(report(out, "rental").changes,
            (V{"typeWidened: store_id: SMALLINT → INT (foreign key to store.store_id)"}));
  // The reader returns an entry for each column of a key, so counting those with ordinal 1 counts
  // a key once however many columns it has. The three are staff to store, rental to staff and
  // rental to store.
  size_t keys = 0;
  for (const auto& fk : catalog::get_foreign_keys(b.profile, b.db)) keys += fk.ordinal == 1;
  EXPECT_EQ(keys, 3u);
  std::map<std::string, std::string> types;
  for (const auto& c : catalog::table_columns(b.profile, b.db, "rental"))
    types[c.name] = c.col_type;
  // This column stays narrow because staff.staff_id, which it references, is a smallint as well.
  // Only store_id points at an integer key.
  EXPECT_EQ(types["staff_id"], "smallint(6)");
  EXPECT_EQ(types["store_id"], "int(11)");
  EXPECT_EQ(select(b, "SELECT id, staff_id, store_id FROM rental"), (Rows{{"1", "5", "2"}}));
  // The key holds on the destination.
  EXPECT_ANY_THROW(select(b, "INSERT INTO rental (id, store_id) VALUES (2, 99)"));
}

TEST(TransferSchemaChanges, ChecksArriveWithinAnEngineAndWherePortableAcross) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch my;
  // The table mixes kinds of checks: the JSON validity check that MariaDB adds by itself to a JSON
  // column, an unnamed column check, a named one over two columns, and one that calls a function.
  my.sql(
      "CREATE TABLE doc (id INT PRIMARY KEY, j JSON, qty INT CHECK (qty >= 0), s VARCHAR(20), "
      "CONSTRAINT small CHECK (qty < 1000 AND s <> 'x'), CONSTRAINT longish CHECK "
      "(char_length(s) > 1))");
  my.sql("INSERT INTO doc VALUES (1, '{\"a\": 1}', 5, 'ab')");
  const Side a{my.profile(), my.name()};
  MysqlScratch same;
  PgScratch pg;
  SqliteScratch lite;
  // Pairs a destination with the exact warnings that a copy to it must give.
  struct Trip {
    Side to;
    V warnings;
  };
  // The expression is quoted as MariaDB's catalog prints it, with backticks around the column
  // name.
  const V lost{"checkDropped: longish: CHECK (char_length(`s`) > 1)"};
  for (const auto& trip :
       {Trip{{same.profile(), same.name()}, {}}, Trip{{pg.profile(), pg.name()}, lost},
        Trip{{lite.profile(), ""}, lost}}) {
    const Side& b = trip.to;
    SCOPED_TRACE(engine_display_name(b.profile.db_type));
    const auto out = copy(a, b, {"doc"});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_FALSE(out[0].error) << *out[0].error;
    EXPECT_EQ(out[0].warnings, trip.warnings);
    EXPECT_EQ(select(b, "SELECT count(*) FROM doc"), (Rows{{"1"}}));
    // Each refused by the check it breaks; a row that keeps them all goes in.
    for (const char* bad : {"(2, 'not json', 1, 'ab')", "(3, NULL, -1, 'ab')",
                            "(4, NULL, 1000, 'ab')", "(5, NULL, 1, 'x')"})
      EXPECT_ANY_THROW(select(b, std::string("INSERT INTO doc VALUES ") + bad)) << bad;
    // This row sits on the edges of the rules: qty 0 just meets qty >= 0, and 'ok' has two
    // characters, which just passes char_length(s) > 1.
    select(b, "INSERT INTO doc VALUES (6, '[1]', 0, 'ok')");
    // One copied row plus the one just accepted gives 2, so the four refused rows left nothing
    // behind.
    EXPECT_EQ(select(b, "SELECT count(*) FROM doc"), (Rows{{"2"}}));
    // The check that calls a function arrives within MariaDB only.
    if (b.profile.db_type == DbType::mariadb) {
      // 'y' has one character and 1 > 1 is false, while its other values meet the remaining
      // checks. Only longish can refuse this row.
      EXPECT_ANY_THROW(select(b, "INSERT INTO doc VALUES (7, NULL, 1, 'y')"));
    } else {
      // The same row must go in without an error here, which confirms that the check reported as
      // dropped is really absent.
      select(b, "INSERT INTO doc VALUES (7, NULL, 1, 'y')");
    }
  }
}

// The NOT NULL and the CHECK belong to the domain, not to the table, and neither destination has
// domains. The copy has to turn both into rules of the column pos, with VALUE replaced by that
// column.
TEST(TransferSchemaChanges, DomainRulesStayWithTheColumnAcross) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch pg;
  pg.sql("CREATE DOMAIN positive AS integer NOT NULL CHECK (VALUE > 0)");
  pg.sql("CREATE TABLE t (id integer PRIMARY KEY, pos positive)");
  pg.sql("INSERT INTO t VALUES (1, 5)");
  const Side a{pg.profile(), pg.name()};
  MysqlScratch my;
  SqliteScratch lite;
  for (const Side& b : {Side{my.profile(), my.name()}, Side{lite.profile(), ""}}) {
    SCOPED_TRACE(engine_display_name(b.profile.db_type));
    const auto out = copy(a, b, {"t"});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_FALSE(out[0].error) << *out[0].error;
    EXPECT_TRUE(out[0].warnings.empty()) << joined(out[0].warnings);
    EXPECT_EQ(select(b, "SELECT id, pos FROM t"), (Rows{{"1", "5"}}));
    EXPECT_ANY_THROW(select(b, "INSERT INTO t VALUES (2, 0)"));
    // This needs the domain's NOT NULL: a CHECK alone would let NULL through, because NULL > 0 is
    // unknown and not false.
    EXPECT_ANY_THROW(select(b, "INSERT INTO t VALUES (3, NULL)"));
    select(b, "INSERT INTO t VALUES (4, 1)");
    EXPECT_EQ(select(b, "SELECT count(*) FROM t"), (Rows{{"2"}}));
  }
}

// The pieces above in one schema, out to MariaDB or SQLite and home to
// PostgreSQL: every table arrives both ways, and at home its keys, checks,
// defaults and counter still work.
TEST(TransferSchemaChanges, ThereAndBackKeepsKeysChecksDefaultsAndCounters) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch pg;
  fill_defaults(pg);
  pg.sql("CREATE TABLE store (store_id integer PRIMARY KEY)");
  pg.sql(
      "CREATE TABLE staff (staff_id smallint PRIMARY KEY CHECK (staff_id > 0), store_id smallint "
      "NOT NULL REFERENCES store (store_id))");
  // REFERENCES staff without a column means its primary key, staff_id. The serial leads no key
  // here, which is what makes its counter hard to carry over.
  pg.sql(
      "CREATE TABLE payment (payment_id serial, staff_id smallint REFERENCES staff, amount "
      "numeric(5,2) CHECK (amount >= 0))");
  pg.sql("INSERT INTO store VALUES (1)");
  pg.sql("INSERT INTO staff VALUES (1, 1), (2, 1)");
  pg.sql("INSERT INTO payment (staff_id, amount) VALUES (1, 1.5), (2, 0), (1, 9.99)");
  const Side a{pg.profile(), pg.name()};
  const V tables{"rental", "store", "staff", "payment"};
  MysqlScratch my;
  SqliteScratch lite;
  for (const Side& out : {Side{my.profile(), my.name()}, Side{lite.profile(), ""}}) {
    SCOPED_TRACE(engine_display_name(out.profile.db_type));
    // A new home database for each route keeps the tables of one round trip from meeting those of
    // the other.
    PgScratch home_db;
    const Side home{home_db.profile(), home_db.name()};
    // The second leg reads from the middle engine, not from the original, so home can only receive
    // what that engine was able to keep.
    for (const auto& [from, to] : {std::pair{a, out}, std::pair{out, home}}) {
      const auto reports = copy(from, to, tables);
      ASSERT_EQ(reports.size(), tables.size());
      for (const auto& r : reports) {
        ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
        EXPECT_EQ(r.foreign_keys_created, r.foreign_keys_found) << r.table << joined(r.warnings);
      }
      if (to.profile.db_type == DbType::sqlite) {
        EXPECT_TRUE(has(report(reports, "payment").warnings, "counterDropped: payment_id"));
      }
    }
    // The loop writes nothing to the original, so it serves as the reference for both routes.
    for (const auto& t : tables)
      EXPECT_EQ(select(home, "SELECT count(*) FROM " + t), select(a, "SELECT count(*) FROM " + t))
          << t;
    EXPECT_EQ(select(home, "SELECT payment_id, staff_id, amount FROM payment ORDER BY 1"),
              select(a, "SELECT payment_id, staff_id, amount FROM payment ORDER BY 1"));
    // Both keys, staff to store and payment to staff, have one column, so the number of entries
    // equals the number of keys.
    EXPECT_EQ(catalog::get_foreign_keys(home.profile, home.db).size(), 2u);
    // A counter that leads no key does not count on SQLite (its copy says
    // so); through MariaDB it goes on at home after the copied rows.
    if (out.profile.db_type == DbType::sqlite) {
      // A serial column is NOT NULL, so once its counter is gone an insert that omits payment_id
      // has no value to store.
      EXPECT_ANY_THROW(select(home, "INSERT INTO payment (staff_id, amount) VALUES (2, 1)"));
    } else {
      select(home, "INSERT INTO payment (staff_id, amount) VALUES (2, 1)");
      EXPECT_EQ(select(home, "SELECT max(payment_id) FROM payment"), (Rows{{"4"}}));
    }
    // Each refused row breaks a single rule: staff_id 0 fails staff_id > 0, store 9 does not
    // exist, and amount -1 fails amount >= 0 although staff 1 exists.
    EXPECT_ANY_THROW(select(home, "INSERT INTO staff VALUES (0, 1)"));
    EXPECT_ANY_THROW(select(home, "INSERT INTO staff VALUES (3, 9)"));
    EXPECT_ANY_THROW(select(home, "INSERT INTO payment (staff_id, amount) VALUES (1, -1)"));
    // The defaults on ref and tag are not checked at home, since tag loses its default on both
    // routes and ref loses it through SQLite.
    select(home, "INSERT INTO rental (id) VALUES (3)");
    EXPECT_EQ(select(home, "SELECT made IS NOT NULL, day IS NOT NULL, n FROM rental WHERE id = 3"),
              (Rows{{"t", "t", "3"}}));
  }
}

// Nothing is copied here: the plan is built from the source's catalog and the destination
// connection, and only its notes are checked.
TEST(TransferSchemaChanges, PlanListsTheTypesThatChange) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  pg.sql("CREATE TYPE mpaa_rating AS ENUM ('G', 'PG')");
  // The note for a domain names its base type in brackets, as in year (integer), while an enum or
  // a composite type appears under its own name.
  pg.sql("CREATE DOMAIN year AS integer CHECK (VALUE >= 1901 AND VALUE <= 2155)");
  pg.sql("CREATE TYPE pair AS (x int, y text)");
  // The columns cover types without a SQLite counterpart, next to price and qty, which must pass
  // without a note. The array tags shows up as _text, PostgreSQL's internal name for text[].
  pg.sql(
      "CREATE TABLE film (id integer PRIMARY KEY, rating mpaa_rating DEFAULT 'G', release year, "
      "during tsrange, p pair, tags text[], fulltext tsvector, price numeric(4,2) CHECK (price "
      ">= 0), title varchar(255), qty smallint)");
  SqliteScratch lite;
  const auto plan =
      build_transfer_plan(pg.profile(), pg.name(), {"film"}, lite.profile(), plan_options(), {});
  ASSERT_EQ(plan.tables.size(), 1u);
  const auto& notes = plan.tables[0].notes;
  for (const char* note :
       {"typeChanged: rating: mpaa_rating → TEXT", "typeChanged: release: year (integer) → INT4",
        "typeChanged: during: tsrange → TEXT", "typeChanged: p: pair → TEXT",
        "typeChanged: tags: _text → TEXT", "typeChanged: fulltext: tsvector → TEXT",
        "typeChanged: title: character varying(255) → TEXT"})
    EXPECT_TRUE(has(notes, note)) << note << "\n" << joined(notes);
  // Integers and decimals SQLite holds as they are are no change; the
  // portable check arrives, so it is not named.
  for (const auto& n : notes) {
    // The search covers the whole note, so a mention of the column's type or of its check would
    // fail here.
    EXPECT_EQ(n.find("price"), std::string::npos) << n;
    EXPECT_EQ(n.find("qty"), std::string::npos) << n;
  }
  // The text uses the name PostgreSQL gives an unnamed column check, table_column_check, and its
  // stored form, in which the 0 is cast to numeric.
  EXPECT_FALSE(has(notes, "checkDropped: film_price_check: CHECK ((price >= (0)::numeric))"));
}

}  // namespace
}  // namespace quorsql::transfer
