// A schema shaped like the published samples, sent out and home again
// through the transfer: PostgreSQL -> MariaDB -> PostgreSQL, PostgreSQL ->
// SQLite -> PostgreSQL, and MariaDB -> MariaDB into a destination with a
// table of its own. Every row, key, index, foreign key, counter, default
// and check is compared; what differs is listed below with its reason, and
// each listed difference is one the plan of its run names beforehand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "catalog/columns.hpp"
#include "catalog/foreign_keys.hpp"
#include "catalog/indexes.hpp"
#include "core/text.hpp"
#include "support/scratch_db.hpp"
#include "transfer/check_constraints.hpp"
#include "transfer/destination_columns.hpp"
#include "transfer/plan.hpp"
#include "transfer/progress_events.hpp"
#include "transfer/server_side.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::transfer {
namespace {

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

// A column's counter: its form and the value it gives next, read without
// taking it. On PostgreSQL a serial's default counts from a sequence the
// column owns; an inheriting table's serial column counts from its
// parent's, which its default names; an identity owns its sequence
// without any default.
std::string counter(const Side& s, const std::string& table, const records::ColumnInfo& c) {
  if (s.profile.db_type == DbType::postgres) {
    const bool sequence = c.default_value && c.default_value->starts_with("nextval(");
    const auto named = sequence
                           ? c.default_value->substr(8, c.default_value->find(')') - 8) + "::text"
                           : std::string("NULL");
    const auto seq =
        select(s, "SELECT pg_get_serial_sequence('" + table + "', '" + c.name + "'), " + named);
    const auto owned = seq.at(0).at(0), used = owned ? owned : seq.at(0).at(1);
    const auto always = select(s, "SELECT attidentity = 'a' FROM pg_attribute WHERE attrelid = '" +
                                      table + "'::regclass AND attname = '" + c.name + "'");
    const std::string form = !sequence
                                 ? (always.at(0).at(0) == "t" ? " identity always" : " identity")
                             : owned ? " serial"
                                     : " nextval";
    if (!used) return form + " (no sequence)";
    const auto next = select(s,
                             "SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value "
                             "END FROM " +
                                 *used);
    return form + " next " + next.at(0).at(0).value_or("?");
  }
  if (s.profile.db_type == DbType::sqlite) return "";
  const auto next = select(s,
                           "SELECT auto_increment FROM information_schema.tables WHERE "
                           "table_schema = '" +
                               s.db + "' AND table_name = '" + table + "'");
  return " next " + next.at(0).at(0).value_or("?");
}

// What a side holds of its tables' definitions, one "table: fact" a line;
// index and constraint names are left out, as a copy may rename them.
std::set<std::string> shape(const Side& s, const V& tables) {
  std::set<std::string> out;
  for (const auto& t : tables) {
    std::string key;
    auto columns = catalog::table_columns(s.profile, s.db, t);
    if (s.profile.db_type == DbType::postgres)
      mark_pg_identity_columns(s.profile, s.db, t, columns);
    for (const auto& c : columns) {
      out.insert(t + ": type " + c.name + " " + c.col_type + (c.nullable ? "" : " not null"));
      if (c.primary_key) key += (key.empty() ? "" : ",") + c.name;
      // A sequence's default is the column's counter, named apart below.
      const bool sequence = c.default_value && c.default_value->starts_with("nextval(");
      if (c.auto_increment || sequence) out.insert(t + ": counter " + c.name + counter(s, t, c));
      if (c.default_value && !sequence)
        out.insert(t + ": default " + c.name + " " + *c.default_value);
    }
    if (!key.empty()) out.insert(t + ": key " + key);
    for (const auto& i : catalog::list_indexes(s.profile, s.db, t))
      out.insert(t + ": index " + core::join(i.columns, ",") + (i.unique ? " unique" : ""));
    for (const auto& c : table_check_constraints(s.profile, s.db, t))
      out.insert(t + ": check " + c.expression);
  }
  // Which table inherits from or is a partition of which.
  if (s.profile.db_type == DbType::postgres)
    for (const auto& r : select(s,
                                "SELECT c.relname, p.relname, c.relispartition::text FROM "
                                "pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid JOIN "
                                "pg_class p ON p.oid = i.inhparent WHERE c.relkind IN ('r', 'p')"))
      out.insert(*r[0] + (*r[2] == "true" ? ": partition of " : ": inherits ") + *r[1]);
  for (const auto& fk : catalog::get_foreign_keys(s.profile, s.db))
    if (std::find(tables.begin(), tables.end(), fk.table_name) != tables.end())
      out.insert(fk.table_name + ": foreign key " + fk.column_name + " -> " + fk.referenced_table +
                 "." + fk.referenced_column);
  return out;
}

// What the destination lacks ("- ") or has more ("+ ") than the source.
std::set<std::string> differences(const std::set<std::string>& from,
                                  const std::set<std::string>& to) {
  std::set<std::string> out;
  for (const auto& f : from)
    if (!to.count(f)) out.insert("- " + f);
  for (const auto& f : to)
    if (!from.count(f)) out.insert("+ " + f);
  return out;
}

// A table's own rows (a PostgreSQL parent's without its children's), in
// one order.
Rows own_rows(const Side& s, const std::string& table) {
  const bool pg = s.profile.db_type == DbType::postgres;
  auto rows = select(s, std::string("SELECT * FROM ") + (pg ? "ONLY " : "") + table);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Differences that stay, the lines of the trip's plans that say them
// beforehand, and why they stay.
struct Kept {
  V differences;
  V notes;
  std::string reason;
};

// A column that comes home in another type.
V retyped(const std::string& table, const std::string& column, const std::string& from,
          const std::string& to) {
  return {"- " + table + ": type " + column + " " + from,
          "+ " + table + ": type " + column + " " + to};
}

// Integer columns that come home as bigint: table, column, source type.
V as_bigint(const std::vector<std::array<std::string, 3>>& columns) {
  V out;
  for (const auto& [table, column, type] : columns)
    for (auto& d : retyped(table, column, type + " not null", "bigint not null"))
      out.push_back(std::move(d));
  return out;
}

// A counter that comes home as an identity: table, column, its form on
// the source, the value it gives next.
V as_identity(const std::vector<std::array<std::string, 4>>& counters) {
  V out;
  for (const auto& [table, column, form, next] : counters) {
    out.push_back("- " + table + ": counter " + column + " " + form + " next " + next);
    out.push_back("+ " + table + ": counter " + column + " identity next " + next);
  }
  return out;
}

V joined_lists(std::initializer_list<V> lists) {
  V out;
  for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

// The plan's notes and index statements of every table of a run,
// "table: text" a line.
V plan_notes(const Side& from, const Side& to, const V& tables, const records::TransferOptions& o) {
  V out;
  for (const auto& t :
       build_transfer_plan(from.profile, from.db, tables, to.profile, o, {}, to.db).tables) {
    for (const auto& n : t.notes) out.push_back(t.table + ": " + n);
    for (const auto& n : t.index_ddl) out.push_back(t.table + ": " + n);
  }
  return out;
}

std::vector<TransferTableReport> run(const Side& from, const Side& to, const V& tables,
                                     const records::TransferOptions& o) {
  testing::Events events;
  return transfer_tables(from.profile, from.db, tables, to.profile, to.db, o, events.sink());
}

std::string errors_of(const std::vector<TransferTableReport>& reports) {
  std::string out;
  for (const auto& r : reports)
    if (r.error) out += r.table + ": " + *r.error + "\n";
  return out;
}

// What any trip away from PostgreSQL leaves behind: its own types, a check
// calling its functions, and the ties of inheritance and partitions.
std::vector<Kept> away_from_postgres(const std::string& text, const std::string& engine,
                                     std::vector<Kept> more) {
  std::vector<Kept> out = {
      {joined_lists({retyped("film", "rating", "mood", "text"),
                     {"- film: default rating 'ok'::mood", "+ film: default rating 'ok'::text"}}),
       {"film: typeChanged: rating: mood → " + text},
       "an enum of PostgreSQL's own type travels as its labels' text"},
      {retyped("film", "during", "int4range", "text"),
       {"film: typeChanged: during: int4range → " + text},
       engine + " has no range types"},
      {retyped("film", "p", "pair", "text"),
       {"film: typeChanged: p: pair → " + text},
       engine + " has no composite types"},
      {{"- film: check (json_typeof(doc) = 'object'::text)"},
       {"film: checkDropped: film_doc_check: CHECK ((json_typeof(doc) = 'object'::text))"},
       engine + " has no json_typeof"},
      {{"- payment_a: inherits payment", "- payment_b: inherits payment",
        "- meas_a: partition of meas", "- meas_b: partition of meas"},
       {"payment_a: hierarchyFlattened", "meas_a: hierarchyFlattened"},
       engine + " has no inheritance; each table keeps its own rows"},
  };
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// The film-rental shape: an enum, a domain, a composite and a range type;
// clock defaults; smallint columns referencing integer keys; payments in
// inheriting children with a counter that leads no key; partitions; a
// JSON column with its check; an index named like another table once
// prefixed with its own.
void fill_rental(PgScratch& pg) {
  pg.sql("CREATE TYPE mood AS ENUM ('sad', 'ok')");
  pg.sql("CREATE DOMAIN year AS integer CHECK (VALUE >= 1901 AND VALUE <= 2155)");
  pg.sql("CREATE TYPE pair AS (x integer, y text)");
  pg.sql(
      "CREATE TABLE store (store_id integer PRIMARY KEY, opened timestamp NOT NULL DEFAULT "
      "now(), day date NOT NULL DEFAULT ('now'::text)::date)");
  pg.sql(
      "CREATE TABLE staff (staff_id smallint PRIMARY KEY CHECK (staff_id > 0), store_id "
      "smallint NOT NULL REFERENCES store (store_id))");
  pg.sql(
      "CREATE TABLE film (film_id integer PRIMARY KEY, rating mood DEFAULT 'ok', release year, "
      "during int4range, p pair, doc json CHECK (json_typeof(doc) = 'object'), title text, meta "
      "jsonb)");
  pg.sql("CREATE INDEX title ON film (title)");
  pg.sql("CREATE TABLE film_title (film_id integer PRIMARY KEY REFERENCES film, label text)");
  pg.sql(
      "CREATE TABLE payment (payment_id serial, staff_id smallint NOT NULL REFERENCES staff "
      "(staff_id), amount numeric(5,2) NOT NULL CHECK (amount >= 0))");
  pg.sql("CREATE TABLE payment_a () INHERITS (payment)");
  pg.sql("CREATE TABLE payment_b () INHERITS (payment)");
  pg.sql(
      "CREATE TABLE meas (id integer NOT NULL, day date NOT NULL, PRIMARY KEY (id, day)) "
      "PARTITION BY RANGE (day)");
  pg.sql("CREATE TABLE meas_a PARTITION OF meas FOR VALUES FROM ('2020-01-01') TO ('2021-01-01')");
  pg.sql("CREATE TABLE meas_b PARTITION OF meas FOR VALUES FROM ('2021-01-01') TO ('2022-01-01')");
  pg.sql("CREATE INDEX meas_day ON meas (day)");
  pg.sql(
      "INSERT INTO store VALUES (1, '2020-01-02 03:04:05', '2020-01-02'), (2, '2021-06-07 "
      "08:09:10', '2021-06-07')");
  pg.sql("INSERT INTO staff VALUES (1, 1), (2, 2)");
  pg.sql(
      "INSERT INTO film VALUES (1, 'sad', 2006, '[1,5)', '(1,a)', '{\"a\":  1}', 'Alpha', "
      "'{\"b\": [1, 2], \"a\": 0}'), (2, DEFAULT, NULL, NULL, NULL, NULL, 'Beta', NULL)");
  pg.sql("INSERT INTO film_title VALUES (1, 'first')");
  pg.sql("INSERT INTO payment (staff_id, amount) VALUES (1, 1.50)");
  pg.sql("INSERT INTO payment_a (staff_id, amount) VALUES (1, 2.00), (2, 0)");
  pg.sql("INSERT INTO payment_b (staff_id, amount) VALUES (2, 9.99)");
  pg.sql("INSERT INTO meas VALUES (1, '2020-03-01'), (2, '2020-04-01'), (3, '2021-05-01')");
  // Keys that count: a serial and an identity, each with its last number
  // taken and that row gone, so the counter runs ahead of the rows.
  pg.sql("CREATE TABLE rental (rental_id serial PRIMARY KEY, staff_id smallint REFERENCES staff)");
  pg.sql(
      "CREATE TABLE category (category_id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
      "name text NOT NULL)");
  pg.sql("INSERT INTO rental (staff_id) VALUES (1), (2), (NULL)");
  pg.sql("DELETE FROM rental WHERE rental_id = 3");
  pg.sql("INSERT INTO category (name) VALUES ('a'), ('b'), ('c')");
  pg.sql("DELETE FROM category WHERE category_id = 3");
}

const V kRental = {"store",     "staff", "film",   "film_title", "payment", "payment_a",
                   "payment_b", "meas",  "meas_a", "meas_b",     "rental",  "category"};

TEST(SampleRoundTrip, PostgresThroughMariadbAndSqliteComesHomeWithEveryDifferenceNamed) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch src;
  fill_rental(src);
  const Side a{src.profile(), src.name()};
  MysqlScratch my;
  SqliteScratch lite;
  struct Trip {
    Side mid;
    std::vector<Kept> kept;
  };
  const std::vector<Trip> trips = {
      {{my.profile(), my.name()},
       away_from_postgres(
           "LONGTEXT", "MariaDB",
           {
               {{"+ film: check ((release >= 1901) AND (release <= 2155))"},
                {"film: typeChanged: release: year (integer) → INT"},
                "the domain stays behind; its rule comes home as the column's own check"},
               {retyped("staff", "store_id", "smallint not null", "integer not null"),
                {"staff: typeWidened: store_id: SMALLINT → INT (foreign key to store.store_id)"},
                "MariaDB refuses a key between integers of different widths"},
               {{"+ staff: index store_id", "+ payment: index staff_id",
                 "+ rental: index staff_id"},
                {"staff: CREATE INDEX \"staff_store_id_fkey\" ON \"staff\" (\"store_id\")",
                 "payment: CREATE INDEX \"payment_staff_id_fkey\" ON \"payment\" (\"staff_id\")",
                 "rental: CREATE INDEX \"rental_staff_id_fkey\" ON \"rental\" (\"staff_id\")"},
                "MariaDB indexes the columns of each foreign key, and the way home copies the "
                "index"},
               {{"+ payment: index payment_id", "+ payment_a: index payment_id",
                 "+ payment_b: index payment_id"},
                {"payment: counterIndexAdded: payment_id",
                 "payment_a: counterIndexAdded: payment_id",
                 "payment_b: counterIndexAdded: payment_id"},
                "MariaDB counts only on a key's first column"},
               {{"- store: default opened now()", "+ store: default opened CURRENT_TIMESTAMP",
                 "- store: default day ('now'::text)::date", "+ store: default day CURRENT_DATE"},
                {"store: defaultChanged: opened: now() → CURRENT_TIMESTAMP",
                 "store: defaultChanged: day: ('now'::text)::date → curdate()",
                 "store: defaultChanged: day: curdate() → CURRENT_DATE"},
                "the clock defaults come home in the standard spelling"},
               {retyped("film", "title", "text", "character varying(5)"),
                {"film: typeChanged: title: LONGTEXT → VARCHAR(5) (key column, longest value 5)"},
                "MariaDB indexes no whole TEXT: an indexed text arrives as wide as its longest "
                "value"},
               {retyped("film", "meta", "jsonb", "json"),
                {"film: typeChanged: meta: jsonb → JSON"},
                "MariaDB keeps JSON as the text it is given, and so does json on the way home"},
               {as_identity({{"payment", "payment_id", "serial", "5"},
                             {"payment_a", "payment_id", "nextval", "5"},
                             {"payment_b", "payment_id", "nextval", "5"},
                             {"rental", "rental_id", "serial", "4"}}),
                {"payment: counterChanged: payment_id: AUTO_INCREMENT → identity",
                 "payment_a: counterChanged: payment_id: AUTO_INCREMENT → identity",
                 "payment_b: counterChanged: payment_id: AUTO_INCREMENT → identity",
                 "rental: counterChanged: rental_id: AUTO_INCREMENT → identity"},
                "MariaDB keeps only AUTO_INCREMENT, which PostgreSQL makes an identity: that a "
                "counter was a serial, with its own sequence, does not travel"},
           })},
      {{lite.profile(), ""},
       away_from_postgres(
           "TEXT", "SQLite",
           {
               {joined_lists({retyped("film", "doc", "json", "text"),
                              retyped("film", "meta", "jsonb", "text")}),
                {"film: typeChanged: doc: json → TEXT", "film: typeChanged: meta: jsonb → TEXT"},
                "SQLite keeps JSON as text"},
               {{"+ film: check ((release >= 1901) AND (release <= 2155))"},
                {"film: typeChanged: release: year (integer) → INT4"},
                "the domain stays behind; its rule comes home as the column's own check"},
               {joined_lists({retyped("store", "opened", "timestamp without time zone not null",
                                      "text not null"),
                              retyped("store", "day", "date not null", "text not null"),
                              retyped("meas", "day", "date not null", "text not null"),
                              retyped("meas_a", "day", "date not null", "text not null"),
                              retyped("meas_b", "day", "date not null", "text not null")}),
                {"store: typeChanged: opened: timestamp without time zone → TEXT",
                 "store: typeChanged: day: date → TEXT", "meas: typeChanged: day: date → TEXT",
                 "meas_a: typeChanged: day: date → TEXT", "meas_b: typeChanged: day: date → TEXT"},
                "SQLite keeps dates and times as text"},
               {as_bigint(
                    {{"rental", "rental_id", "integer"}, {"category", "category_id", "integer"}}),
                {"rental: typeChanged: rental_id: integer → INTEGER",
                 "category: typeChanged: category_id: integer → INTEGER"},
                "a key that counts becomes SQLite's rowid, which is 64 bits and comes home as "
                "bigint"},
               {{"- payment: counter payment_id serial next 5",
                 "- payment_a: counter payment_id nextval next 5",
                 "- payment_b: counter payment_id nextval next 5"},
                {"payment: counterDropped: payment_id", "payment_a: counterDropped: payment_id",
                 "payment_b: counterDropped: payment_id"},
                "SQLite counts only on an INTEGER PRIMARY KEY"},
               {as_identity({{"rental", "rental_id", "serial", "4"}}),
                {"rental: counterChanged: rental_id: INTEGER PRIMARY KEY → identity"},
                "SQLite keeps only its INTEGER PRIMARY KEY counter, which PostgreSQL makes an "
                "identity: that it was a serial, with its own sequence, does not travel"},
               {{"- store: default opened now()", "+ store: default opened CURRENT_TIMESTAMP",
                 "- store: default day ('now'::text)::date", "+ store: default day CURRENT_DATE"},
                {"store: defaultChanged: opened: now() → CURRENT_TIMESTAMP",
                 "store: defaultChanged: day: ('now'::text)::date → CURRENT_DATE"},
                "the clock defaults come home in the standard spelling"},
           })},
  };
  const auto o = testing::full_copy(100);
  for (const auto& trip : trips) {
    SCOPED_TRACE(engine_display_name(trip.mid.profile.db_type));
    PgScratch home_db;
    const Side home{home_db.profile(), home_db.name()};
    V notes = plan_notes(a, trip.mid, kRental, o);
    EXPECT_EQ(errors_of(run(a, trip.mid, kRental, o)), "");
    for (const auto& n : plan_notes(trip.mid, home, kRental, o)) notes.push_back(n);
    EXPECT_EQ(errors_of(run(trip.mid, home, kRental, o)), "");
    // Every row once: each table holds its own rows, and no more.
    for (const auto& t : kRental) EXPECT_EQ(own_rows(home, t), own_rows(a, t)) << t;
    std::set<std::string> expected;
    for (const auto& k : trip.kept) {
      expected.insert(k.differences.begin(), k.differences.end());
      EXPECT_FALSE(k.notes.empty()) << "no plan names: " << k.reason;
      for (const auto& n : k.notes)
        EXPECT_TRUE(has(notes, n)) << n << " (" << k.reason << ")\n" << joined(notes);
    }
    const auto found = differences(shape(a, kRental), shape(home, kRental));
    // The partitioned table's own index comes home as well.
    const auto indexes = "SELECT indexname FROM pg_indexes WHERE tablename = 'meas' ORDER BY 1";
    EXPECT_EQ(select(home, indexes), select(a, indexes));
    EXPECT_EQ(found, expected) << joined(V(found.begin(), found.end()));
  }
}

// Within PostgreSQL every counter keeps its form: a serial arrives as a
// sequence its column owns, at the source's place past deleted rows; an
// identity keeps ALWAYS; an inheriting child counts from its parent's
// sequence. A relation of the destination that holds the sequence's name
// keeps it, and a second run finds the same names.
TEST(SampleRoundTrip, PostgresToPostgresKeepsEachCounterInItsForm) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src;
  fill_rental(src);
  src.sql(
      "CREATE TABLE ticket (ticket_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, note text)");
  src.sql("INSERT INTO ticket (note) VALUES ('a'), ('b'), ('c'), ('d')");
  src.sql("DELETE FROM ticket WHERE ticket_id > 2");
  PgScratch dst;
  dst.sql("CREATE TABLE rental_rental_id_seq (kept integer)");
  dst.sql("INSERT INTO rental_rental_id_seq VALUES (7)");
  const Side a{src.profile(), src.name()};
  const Side b{dst.profile(), dst.name()};
  V tables = kRental;
  tables.push_back("ticket");
  const auto o = testing::full_copy(100);
  const auto sequences =
      "SELECT pg_get_serial_sequence('rental', 'rental_id'), pg_get_serial_sequence('payment', "
      "'payment_id'), pg_get_serial_sequence('payment_a', 'payment_id')";
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(errors_of(run(a, b, tables, o)), "");
    for (const auto& t : tables) EXPECT_EQ(own_rows(b, t), own_rows(a, t)) << t;
    const auto found = differences(shape(a, tables), shape(b, tables));
    EXPECT_EQ(found, std::set<std::string>{}) << joined(V(found.begin(), found.end()));
    EXPECT_EQ(
        select(b, sequences),
        (Rows{{"public.rental_rental_id_seq_2", "public.payment_payment_id_seq", std::nullopt}}));
    EXPECT_EQ(select(b, "SELECT kept FROM rental_rental_id_seq"), (Rows{{"7"}}));
  }
  // The next rows get the numbers they would get on the source.
  for (const Side* s : {&a, &b}) {
    EXPECT_EQ(select(*s, "INSERT INTO rental (staff_id) VALUES (1) RETURNING rental_id"),
              (Rows{{"4"}}));
    EXPECT_EQ(select(*s,
                     "INSERT INTO payment_b (staff_id, amount) VALUES (1, 1) RETURNING "
                     "payment_id"),
              (Rows{{"5"}}));
    EXPECT_EQ(select(*s,
                     "INSERT INTO payment (staff_id, amount) VALUES (1, 1) RETURNING "
                     "payment_id"),
              (Rows{{"6"}}));
    EXPECT_EQ(select(*s, "INSERT INTO ticket (note) VALUES ('e') RETURNING ticket_id"),
              (Rows{{"5"}}));
    EXPECT_ANY_THROW(select(*s, "INSERT INTO ticket VALUES (9, 'x')"));
  }
}

// Northwind's shape within MariaDB: an index named like another table once
// prefixed with its own, a JSON column with its check, a counter, and a
// destination whose own MyISAM table refuses a row by trigger.
TEST(SampleRoundTrip, MariadbToMariadbKeepsEverythingAndStoresEachRowOnce) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch src;
  src.sql("CREATE TABLE orders_tax_status (id INT PRIMARY KEY, label VARCHAR(20) NOT NULL)");
  src.sql(
      "CREATE TABLE orders (id INT PRIMARY KEY AUTO_INCREMENT, tax_status INT, made "
      "DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, KEY tax_status (tax_status), CONSTRAINT "
      "orders_tax FOREIGN KEY (tax_status) REFERENCES orders_tax_status (id))");
  src.sql("CREATE TABLE doc (id INT PRIMARY KEY, j JSON, qty INT DEFAULT 1 CHECK (qty >= 0))");
  src.sql("CREATE TABLE items (id INT, name VARCHAR(20))");
  src.sql("INSERT INTO orders_tax_status VALUES (1, 'paid'), (2, 'open')");
  src.sql(
      "INSERT INTO orders (tax_status, made) VALUES (1, '2020-01-02 03:04:05'), (2, "
      "'2021-01-02 03:04:05'), (NULL, '2022-01-02 03:04:05')");
  src.sql("ALTER TABLE orders AUTO_INCREMENT = 10");
  src.sql("INSERT INTO doc VALUES (1, '{\"a\": 1}', 5), (2, NULL, 0)");
  src.sql("INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'refused'), (4, 'd')");
  MysqlScratch dst;
  dst.sql("CREATE TABLE items (id INT, name VARCHAR(20)) ENGINE=MyISAM");
  dst.sql(
      "CREATE TRIGGER no_refused BEFORE INSERT ON items FOR EACH ROW IF NEW.name = "
      "'refused' THEN SIGNAL SQLSTATE '23000' SET MESSAGE_TEXT = 'refused by trigger'; END IF");
  const Side a{src.profile(), src.name()};
  const Side b{dst.profile(), dst.name()};
  const V tables = {"orders_tax_status", "orders", "doc"};
  const auto o = testing::full_copy(100);
  // No note: nothing changes, and the index keeps its name.
  EXPECT_EQ(plan_notes(a, b, tables, o),
            V{"orders: CREATE INDEX `tax_status` ON `orders` (`tax_status`)"});
  EXPECT_EQ(errors_of(run(a, b, tables, o)), "");
  for (const auto& t : tables) EXPECT_EQ(own_rows(b, t), own_rows(a, t)) << t;
  const auto found = differences(shape(a, tables), shape(b, tables));
  EXPECT_EQ(found, std::set<std::string>{}) << joined(V(found.begin(), found.end()));
  // The JSON check holds on the copy.
  EXPECT_ANY_THROW(select(b, "INSERT INTO doc VALUES (3, 'not json', 1)"));

  // Rows into the destination's own table: the refused row is the one
  // difference, said in the answer, and no row is stored twice.
  auto rows_only = o;
  rows_only.create_table = false;
  rows_only.drop_if_exists = false;
  rows_only.include_indexes = false;
  rows_only.include_triggers = false;
  rows_only.include_foreign_keys = false;
  const auto reports = run(a, b, {"items"}, rows_only);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rows_transferred, 3u);
  ASSERT_TRUE(reports[0].error);
  EXPECT_NE(reports[0].error->find("row 3"), std::string::npos) << *reports[0].error;
  EXPECT_EQ(select(b, "SELECT id FROM items ORDER BY id"), (Rows{{"1"}, {"2"}, {"4"}}));
}

}  // namespace
}  // namespace quorsql::transfer
