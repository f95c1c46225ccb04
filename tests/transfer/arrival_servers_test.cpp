// What arrives is what the source holds, on the real servers: each case a
// small fixture copied each way it applies to, and what the destination
// holds afterwards compared with the source value by value, key by key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "catalog/foreign_keys.hpp"
#include "catalog/sources.hpp"
#include "connections/pool_registry.hpp"
#include "connections/session.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "engines/sqlite/sqlite_db.hpp"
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

// The events go to a sink that dies with the call; the cases judge a run by the returned reports
// and by querying the destination. The options are the same as in plan(), so what a plan foretells
// can be held against what the run does.
std::vector<TransferTableReport> copy(const records::Connection& src, const std::string& src_db,
                                      const V& tables, const records::Connection& dst,
                                      const std::string& dst_db) {
  testing::Events events;
  return transfer_tables(src, src_db, tables, dst, dst_db, testing::full_copy(100), events.sink());
}

// Takes its arguments in the order of copy(), although build_transfer_plan wants the destination
// database last, after the options.
records::TransferPlan plan(const records::Connection& src, const std::string& src_db,
                           const V& tables, const records::Connection& dst,
                           const std::string& dst_db) {
  return build_transfer_plan(src, src_db, tables, dst, testing::full_copy(100), {}, dst_db);
}

// Answers a reference into `out`, so the reports have to outlive it; a temporary passed here would
// leave it dangling. A table without a report throws, which ends the case with its name instead of
// reading past the end.
const TransferTableReport& report(const std::vector<TransferTableReport>& out,
                                  const std::string& table) {
  for (const auto& r : out)
    if (r.table == table) return r;
  throw Error("no report for " + table);
}

// The row helpers answer cells as text, with nullopt for NULL, so one expected Rows value can be
// compared with any of the three engines.
Rows my_rows(const MysqlScratch& db, const std::string& sql) {
  return catalog::mysql_rows(db.profile(), db.name(), sql).rows;
}
Rows pg_rows(const PgScratch& db, const std::string& sql) {
  return catalog::pg_rows(db.profile(), db.name(), sql).rows;
}
// Opens a session of its own for each call, so a read does not lean on connection settings made by
// an earlier one.
Rows lite_rows(const SqliteScratch& db, const std::string& sql) {
  const auto s = catalog::open_session(db.profile(), "");
  return s->rows(sql).rows;
}

// Doubles whose shortest text SQLite's own parser reads to a neighbour
// (found by trying), beside the ends of the range.
constexpr const char* kDoubles[] = {"990.393992185738",        "288.352780347785",
                                    "442.2441226648493",       "9.391670189485865e-301",
                                    "-1.7976931348623157e308", "4.9406564584124654e-324",
                                    "0.30000000000000004"};

// Comparing bits instead of using == also tells 0.0 from -0.0, and a neighbouring double shows as
// a difference however close it is.
uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// One cell in both number forms. Both are read whatever the cell's class is, so only the one that
// `type` names says what was stored; NULL, text and blobs all come out as "other".
struct Stored {
  std::string type;
  double real = 0;
  int64_t integer = 0;
};

// The cells of one column as SQLite holds them, read as numbers: its own
// text form of a double has 15 digits only.
std::vector<Stored> stored_cells(const SqliteScratch& db, const std::string& sql) {
  // Reads the file directly, past the text rows lite_rows gives. The profile of an SQLite scratch
  // holds the path of the file in its host field.
  auto file =
      engines::sqlite::Database::open(db.profile().host, engines::sqlite::OpenMode::read_only);
  auto stmt = file->prepare(sql);
  std::vector<Stored> out;
  // The parts of a braced list are evaluated left to right, so the storage class is asked before
  // the two number reads. The order matters: SQLite leaves a column's type undefined once a read
  // has converted the value.
  while (stmt.step())
    out.push_back({stmt.storage_class(0) == SQLITE_FLOAT     ? "real"
                   : stmt.storage_class(0) == SQLITE_INTEGER ? "integer"
                                                             : "other",
                   stmt.real(0), stmt.int64(0)});
  return out;
}

TEST(TransferArrival, DoublesArriveInSqliteBitEqual) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  my.sql("CREATE TABLE d (id INT PRIMARY KEY, v DOUBLE, n BIGINT)");
  pg.sql("CREATE TABLE d (id int PRIMARY KEY, v float8, n bigint)");
  std::string values;
  // Row i is (i, kDoubles[i], -9223372036854775807 + i), so the first is (0, 990.393992185738,
  // -9223372036854775807). Integers this near the end of the range have no exact double for most
  // of them: -9223372036854775806 would come back as -2^63 from a detour through floating point.
  for (size_t i = 0; i < std::size(kDoubles); ++i)
    values += (i ? ", (" : "(") + std::to_string(i) + ", " + kDoubles[i] + ", " +
              std::to_string(-9223372036854775807LL + static_cast<int64_t>(i)) + ")";
  my.sql("INSERT INTO d VALUES " + values);
  pg.sql("INSERT INTO d VALUES " + values);
  // The profiles are held by reference, so the scratch databases have to outlive the array; they
  // do, being declared before it.
  const struct {
    const char* from;
    const records::Connection& profile;
    std::string db;
  } sources[] = {{"mariadb", my.profile(), my.name()}, {"postgres", pg.profile(), pg.name()}};
  for (const auto& s : sources) {
    SCOPED_TRACE(s.from);
    SqliteScratch lite;
    const auto out = copy(s.profile, s.db, {"d"}, lite.profile(), "");
    // The message after << is evaluated only when the assertion fails, so the error is
    // dereferenced only where there is one. The same form is used throughout these cases.
    ASSERT_FALSE(out.at(0).error) << *out[0].error;
    const auto v = stored_cells(lite, "SELECT v FROM d ORDER BY id");
    const auto n = stored_cells(lite, "SELECT n FROM d ORDER BY id");
    // Both lengths are asserted before the loop, which indexes v, n and kDoubles with the same i.
    ASSERT_EQ(v.size(), std::size(kDoubles));
    ASSERT_EQ(n.size(), std::size(kDoubles));
    for (size_t i = 0; i < v.size(); ++i) {
      SCOPED_TRACE(kDoubles[i]);
      EXPECT_EQ(v[i].type, "real");
      // The expected bits come from the C library's reading of the same literal that was sent to
      // the servers. The type is checked apart, as a text cell could still convert to the right
      // number.
      EXPECT_EQ(bits_of(v[i].real), bits_of(std::strtod(kDoubles[i], nullptr)));
      EXPECT_EQ(n[i].type, "integer");
      EXPECT_EQ(n[i].integer, -9223372036854775807LL + static_cast<int64_t>(i));
    }
  }
}

// A key into a table of another schema or database is skipped and said;
// the copy's same-named table is another table, which must not get it.
TEST(TransferArrival, KeysIntoAnotherSchemaOrDatabaseAreSkippedAndSaid) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  // Two tables named items, one in shop and one in public, and orders refers to both. The delete
  // actions differ on purpose: CASCADE on the foreign one and SET NULL on the local one, so the
  // effect of a delete tells which key was made.
  pg.sql("CREATE SCHEMA shop");
  pg.sql("CREATE TABLE shop.items (id int PRIMARY KEY)");
  pg.sql("CREATE TABLE items (id int PRIMARY KEY, label text)");
  pg.sql(
      "CREATE TABLE orders (id int PRIMARY KEY, item_id int REFERENCES shop.items (id) ON "
      "DELETE CASCADE, local_id int REFERENCES items (id) ON DELETE SET NULL)");
  // Both items tables hold the ids 1 and 2. A key wrongly turned to the copy's own items would
  // thus be created without complaint, and only the delete in the check below would show it.
  pg.sql("INSERT INTO shop.items VALUES (1), (2)");
  pg.sql("INSERT INTO items VALUES (1, 'a'), (2, 'b')");
  pg.sql("INSERT INTO orders VALUES (10, 1, 1), (11, 2, 2)");
  // `other` is declared first and so destroyed last: the orders table in `my` refers to its items,
  // and the referring side goes before the one it points at.
  MysqlScratch other, my;
  other.sql("CREATE TABLE items (id INT PRIMARY KEY)");
  other.sql("INSERT INTO items VALUES (1), (2)");
  my.sql("CREATE TABLE items (id INT PRIMARY KEY, label TEXT)");
  my.sql("INSERT INTO items VALUES (1, 'a'), (2, 'b')");
  my.sql(
      "CREATE TABLE orders (id INT PRIMARY KEY, item_id INT, local_id INT, FOREIGN KEY (item_id) "
      "REFERENCES `" +
      other.name() +
      "`.items (id) ON DELETE CASCADE, FOREIGN KEY (local_id) "
      "REFERENCES items (id) ON DELETE SET NULL)");
  my.sql("INSERT INTO orders VALUES (10, 1, 1), (11, 2, 2)");

  // How the skipped key's target is to be written in the plan: schema and table for PostgreSQL,
  // database and table for MariaDB.
  const std::string elsewhere_pg = "shop.items", elsewhere_my = other.name() + ".items";
  struct Way {
    const char* name;
    const records::Connection& src;
    std::string src_db;
    std::string elsewhere;
  };
  const Way ways[] = {{"postgres", pg.profile(), pg.name(), elsewhere_pg},
                      {"mariadb", my.profile(), my.name(), elsewhere_my}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    // Plans, copies, then deletes item 1 through the callback, which does it in the destination's
    // own way and answers the orders left. A failed ASSERT in here leaves the lambda alone, so the
    // remaining destinations are still tried.
    const auto check = [&](const records::Connection& dst, const std::string& dst_db,
                           auto&& orders_after_delete) {
      const auto p = plan(w.src, w.src_db, {"items", "orders"}, dst, dst_db);
      // The plan lists tables in the order they were asked for, which makes index 1 orders. Of its
      // two keys one has to be in the DDL and the other among the skipped, so neither is lost
      // without a word.
      ASSERT_EQ(p.tables.size(), 2u);
      const auto& po = p.tables[1];
      ASSERT_EQ(po.fk_ddl.size(), 1u);
      EXPECT_NE(po.fk_ddl[0].find("local_id"), std::string::npos) << po.fk_ddl[0];
      ASSERT_EQ(po.fk_skipped.size(), 1u);
      EXPECT_NE(po.fk_skipped[0].find("→ " + w.elsewhere), std::string::npos) << po.fk_skipped[0];
      const auto out = copy(w.src, w.src_db, {"items", "orders"}, dst, dst_db);
      for (const auto& r : out) ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
      // Order 10 tells the outcomes apart. With item_id bound to the copied items it would be gone
      // by the cascade; without the local key its local_id would still be 1; as wanted it stays as
      // 10, 1, NULL.
      EXPECT_EQ(report(out, "orders").foreign_keys_created, 1u);
      // Deleting an item of the copy leaves every order; the kept key sets
      // its local reference to NULL.
      EXPECT_EQ(orders_after_delete(), (Rows{{"10", "1", std::nullopt}, {"11", "2", "2"}}));
    };
    {
      SqliteScratch lite;
      check(lite.profile(), "", [&] {
        lite.sql("PRAGMA foreign_keys = ON; DELETE FROM items WHERE id = 1");
        return lite_rows(lite, "SELECT id, item_id, local_id FROM orders ORDER BY id");
      });
    }
    // The second destination is the server the source is not, so together with SQLite each source
    // is tried on two engines that write keys differently.
    if (w.src.db_type == DbType::postgres) {
      MysqlScratch dst;
      check(dst.profile(), dst.name(), [&] {
        dst.sql("DELETE FROM items WHERE id = 1");
        return my_rows(dst, "SELECT id, item_id, local_id FROM orders ORDER BY id");
      });
    } else {
      PgScratch dst;
      check(dst.profile(), dst.name(), [&] {
        dst.sql("DELETE FROM items WHERE id = 1");
        return pg_rows(dst, "SELECT id, item_id, local_id FROM orders ORDER BY id");
      });
    }
  }
}

// Names SQLite holds as one are refused, in the plan and the run, before
// anything is written: three tables and two views would arrive as one each.
TEST(TransferArrival, NamesThatFoldTogetherOnSqliteAreRefusedBeforeAnythingRuns) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  PgScratch pg;
  // The fixture needs a MariaDB server that tells table names apart by case; on one that folds
  // them the second CREATE TABLE would already fail.
  for (const char* t : {"Item", "item", "ITEM"}) {
    my.sql(fmt::format("CREATE TABLE `{}` (id INT PRIMARY KEY)", t));
    pg.sql(fmt::format("CREATE TABLE \"{}\" (id int PRIMARY KEY)", t));
  }
  my.sql("CREATE TABLE other (id INT PRIMARY KEY)");
  pg.sql("CREATE TABLE other (id int PRIMARY KEY)");
  // The three tables get two, three and one rows, so a merge of them would be visible. The fourth
  // statement has no placeholders; fmt ignores the quote arguments it is given there.
  for (const char* rows :
       {"INSERT INTO {}Item{} VALUES (1), (2)", "INSERT INTO {}item{} VALUES (1), (2), (3)",
        "INSERT INTO {}ITEM{} VALUES (1)", "INSERT INTO other VALUES (7)"}) {
    // The statement is a loop variable and not a constant, so the compile-time check of format
    // strings has to be stepped around with fmt::runtime.
    my.sql(fmt::format(fmt::runtime(rows), "`", "`"));
    pg.sql(fmt::format(fmt::runtime(rows), "\"", "\""));
  }
  my.sql("CREATE VIEW `ItemView` AS SELECT id FROM `Item`");
  my.sql("CREATE VIEW `itemview` AS SELECT id FROM `item`");
  // On PostgreSQL the quoted name keeps its capitals while the unquoted one is stored in lower
  // case, which gives two views that differ in case alone, as on MariaDB.
  pg.sql("CREATE VIEW \"ItemView\" AS SELECT id FROM \"Item\"");
  pg.sql("CREATE VIEW itemview AS SELECT id FROM item");
  const V tables = {"Item", "item", "ITEM", "other"};
  const struct {
    const char* from;
    const records::Connection& profile;
    std::string db;
  } sources[] = {{"mariadb", my.profile(), my.name()}, {"postgres", pg.profile(), pg.name()}};
  for (const auto& s : sources) {
    SCOPED_TRACE(s.from);
    SqliteScratch lite;
    const auto p = plan(s.profile, s.db, tables, lite.profile(), "");
    // The refused tables keep their places in the plan beside the one that can go, and all three
    // carry the same message, naming the whole group in the order it was asked for.
    ASSERT_EQ(p.tables.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(p.tables[i].error) << p.tables[i].table;
      EXPECT_EQ(*p.tables[i].error,
                "Item, item and ITEM are one name on SQLite, which compares names without case: "
                "none of them is copied (rename them on the source first)");
    }
    EXPECT_FALSE(p.tables[3].error);
    // Without continue_on_error nothing at all is written.
    testing::Events events;
    auto o = testing::full_copy(100);
    auto out = transfer_tables(s.profile, s.db, tables, lite.profile(), "", o, events.sink());
    // Three reports, not four: the run stops at the refusals and `other` is not tried, although
    // nothing is wrong with it. The empty sqlite_master proves that no table was made on the way.
    ASSERT_EQ(out.size(), 3u);
    for (const auto& r : out) EXPECT_TRUE(r.error) << r.table;
    EXPECT_EQ(lite_rows(lite, "SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));
    // The same file is used again. Now the three refusals are reported and the run goes on to
    // `other`, which arrives with its row 7 as the sole table.
    o.continue_on_error = true;
    out = transfer_tables(s.profile, s.db, tables, lite.profile(), "", o, events.sink());
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FALSE(report(out, "other").error);
    EXPECT_EQ(lite_rows(lite, "SELECT name FROM sqlite_master WHERE type = 'table'"),
              (Rows{{"other"}}));
    EXPECT_EQ(lite_rows(lite, "SELECT id FROM other"), (Rows{{"7"}}));

    ObjectCopyOptions vo;
    // With this option the second view could drop the first and take its place, leaving one view
    // and no error, so the refusal has to come before any drop.
    vo.drop_if_exists = true;
    vo.continue_on_error = true;
    const auto views = copy_views_and_routines(
        events.sink(), s.profile, s.db, {"ItemView", "itemview"}, {}, lite.profile(), "", vo);
    ASSERT_EQ(views.size(), 2u);
    for (const auto& v : views) EXPECT_TRUE(v.error) << v.table;
    // SQLite accepts a view whose tables do not exist, so the missing Item tables would not have
    // kept the views out; a count of 0 comes from the refusal.
    EXPECT_EQ(lite_rows(lite, "SELECT count(*) FROM sqlite_master WHERE type = 'view'"),
              (Rows{{"0"}}));
  }
}

// TINYINT(1) is a boolean on PostgreSQL only where every value is 0 or 1;
// a column holding 127 or -128 arrives as an integer, and the plan says both.
TEST(TransferArrival, TinyintFlagsHoldingOtherValuesArriveAsIntegers) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  my.sql(
      "CREATE TABLE flags (id INT PRIMARY KEY, f TINYINT(1) NOT NULL DEFAULT 1, g TINYINT(1), "
      "u TINYINT(1) UNSIGNED)");
  // By column: f holds 127 and -128 and becomes SMALLINT; g holds 1, 0, NULL and 1 and becomes
  // BOOLEAN, as a NULL does not count against it; u holds 255, which an unsigned TINYINT can, and
  // also needs SMALLINT.
  my.sql(
      "INSERT INTO flags VALUES (1, 127, 1, 255), (2, -128, 0, 0), (3, 0, NULL, 1), "
      "(4, 1, 1, NULL)");
  PgScratch pg;
  const auto p = plan(my.profile(), my.name(), {"flags"}, pg.profile(), pg.name());
  ASSERT_EQ(p.tables.size(), 1u);
  const auto& notes = p.tables[0].notes;
  for (const char* note :
       {"typeChanged: f: tinyint(1) → SMALLINT", "typeChanged: g: tinyint(1) → BOOLEAN",
        "typeChanged: u: tinyint(1) unsigned → SMALLINT"})
    EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end())
        << note << " not in " << core::join(notes, "; ");
  const auto out = copy(my.profile(), my.name(), {"flags"}, pg.profile(), pg.name());
  ASSERT_FALSE(out.at(0).error) << *out[0].error;
  // Reads back that the cells follow the planned types: g answers t and f, while a 1 in f or u
  // stays the number 1.
  EXPECT_EQ(out[0].rows_transferred, 4u);
  EXPECT_EQ(pg_rows(pg, "SELECT id, f, g, u FROM flags ORDER BY id"),
            (Rows{{"1", "127", "t", "255"},
                  {"2", "-128", "f", "0"},
                  {"3", "0", std::nullopt, "1"},
                  {"4", "1", "t", std::nullopt}}));
  // The default has to follow its column too: f became SMALLINT, so its default is the number 1
  // and not a boolean, which PostgreSQL would not take for a smallint column.
  EXPECT_EQ(pg_rows(pg,
                    "SELECT column_name, data_type, column_default FROM "
                    "information_schema.columns WHERE table_name = 'flags' ORDER BY "
                    "ordinal_position"),
            (Rows{{"id", "integer", std::nullopt},
                  {"f", "smallint", "1"},
                  {"g", "boolean", std::nullopt},
                  {"u", "smallint", std::nullopt}}));
}

// A role that may read the table but not its sequence: the counter goes on
// where the source's would when pg_sequences shows it (USAGE), and the
// plan and the report say it was set from the largest key when nothing
// shows it.
TEST(TransferArrival, ALimitedRolesCounterIsReadWhereItMayBeAndSaidWhereNot) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  pg.sql("CREATE TABLE tickets (id serial PRIMARY KEY, v text)");
  pg.sql("INSERT INTO tickets (v) SELECT 'x' FROM generate_series(1, 50)");
  // The largest key is 50 and the counter stands at 900, so the next id tells where the copy's
  // counter came from: 901 when the sequence was read, 51 when it was worked out from the keys.
  pg.sql("SELECT setval('tickets_id_seq', 900)");
  const auto& server = testenv::postgres_server();
  // The grant covers the table alone. A serial column's sequence is an object with rights of its
  // own, so the role can read each row and still not the counter.
  pg.sql("GRANT SELECT ON tickets TO " +
         engines::quote_ident(DbType::postgres, server.restricted_user));
  records::Connection limited = pg.profile();
  limited.id += "-limited";
  limited.username = server.restricted_user;
  limited.password = server.restricted_password;
  // Answers the next id on a fresh MariaDB copy and whether the report warned. The grant stays in
  // `pg` afterwards, so the call without usage has to come first; a later one would find the right
  // still given.
  const auto next_id = [&](bool usage) {
    if (usage)
      pg.sql("GRANT USAGE ON SEQUENCE tickets_id_seq TO " +
             engines::quote_ident(DbType::postgres, server.restricted_user));
    MysqlScratch my;
    const auto p = plan(limited, pg.name(), {"tickets"}, my.profile(), my.name());
    const auto out = copy(limited, pg.name(), {"tickets"}, my.profile(), my.name());
    // The pools opened as the limited role are closed in each round, so the next one starts on new
    // connections and none is left on the scratch database when it goes.
    connections::close_pools(limited, pg.name());
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and cannot stand in
    // a lambda that answers one.
    EXPECT_FALSE(out.at(0).error) << *out[0].error;
    EXPECT_EQ(out[0].rows_transferred, 50u);
    // Leaves the id out, so the destination's own counter assigns it and MAX(id) below shows where
    // that counter stood.
    my.sql("INSERT INTO tickets (v) VALUES ('new')");
    // Only the fixed start is compared, as the reason that follows the colon comes from elsewhere.
    // The plan's note is held to more: it has to pass on the words "permission denied".
    const auto said = std::any_of(out[0].warnings.begin(), out[0].warnings.end(), [](auto& w) {
      return w.starts_with(
          "id: the source's counter could not be read, the copy's counts on "
          "from the largest key: ");
    });
    const auto planned =
        std::any_of(p.tables.at(0).notes.begin(), p.tables[0].notes.end(), [](auto& n) {
          return n.starts_with("counterFromLargestKey: id: ") &&
                 n.find("permission denied") != std::string::npos;
        });
    // Plan and report have to agree in both rounds: a warning that was not planned is as wrong as
    // a planned one that does not come.
    EXPECT_EQ(planned, said);
    return std::pair{my_rows(my, "SELECT MAX(id) FROM tickets"), said};
  };
  // Without the right the copy counts on from 50 and says so; with it the next id follows 900 and
  // nothing is said.
  EXPECT_EQ(next_id(false), std::pair(Rows{{"51"}}, true));
  EXPECT_EQ(next_id(true), std::pair(Rows{{"901"}}, false));
}

// A trigger the destination refuses fails its table, which still holds its
// rows and gets its keys: the report counts the key the plan lists.
TEST(TransferArrival, ARefusedTriggerLeavesTheTableItsForeignKeys) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch src, dst;
  src.sql("CREATE TABLE parent (id int PRIMARY KEY)");
  src.sql("CREATE TABLE child (id int PRIMARY KEY, parent_id int REFERENCES parent (id))");
  // The trigger function does nothing but let the row through, so whatever goes wrong comes from
  // creating it on the destination and not from running it.
  src.sql("CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$");
  src.sql(
      "CREATE TRIGGER child_stamp BEFORE INSERT ON child FOR EACH ROW EXECUTE FUNCTION stamp()");
  src.sql("INSERT INTO parent VALUES (1), (2)");
  src.sql("INSERT INTO child VALUES (10, 1), (11, 2)");
  // A function of that name returning something else: the trigger's
  // CREATE OR REPLACE FUNCTION is refused.
  dst.sql("CREATE FUNCTION stamp() RETURNS int LANGUAGE sql AS 'SELECT 1'");
  const auto p = plan(src.profile(), src.name(), {"parent", "child"}, dst.profile(), dst.name());
  ASSERT_EQ(p.tables.size(), 2u);
  // The plan knows nothing of the clash on the destination and lists the key as usual, which sets
  // the count the report has to reach.
  EXPECT_EQ(p.tables[1].fk_ddl.size(), 1u);
  const auto out = copy(src.profile(), src.name(), {"parent", "child"}, dst.profile(), dst.name());
  const auto& child = report(out, "child");
  // The error and the counts stand side by side: a set error does not mean an empty table. Both
  // rows are in, and the one key found is also the one created.
  ASSERT_TRUE(child.error);
  EXPECT_EQ(child.rows_transferred, 2u);
  EXPECT_EQ(child.foreign_keys_found, 1u);
  EXPECT_EQ(child.foreign_keys_created, 1u);
  // The key is counted in the server's own catalogue as well, so the case does not rest on the
  // report's word.
  EXPECT_EQ(pg_rows(dst,
                    "SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND conrelid = "
                    "'child'::regclass"),
            (Rows{{"1"}}));
  EXPECT_EQ(pg_rows(dst, "SELECT id, parent_id FROM child ORDER BY id"),
            (Rows{{"10", "1"}, {"11", "2"}}));
}

// Compares the whole note and not a part of it, so the wording of a note is part of what these
// cases fix; changing it in the planner means changing it here.
bool has_note(const std::vector<std::string>& notes, const std::string& note) {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

// An unsigned BIGINT counter whose values fit becomes a bigint identity on
// PostgreSQL, with the keys that point at it, and the plan says so; one
// holding a value past 2^63 - 1 stays NUMERIC, its counter noted as dropped.
TEST(TransferArrival, UnsignedBigintCountersArriveAsBigintIdentitiesWhereTheyFit) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  my.sql("CREATE TABLE page (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, title TEXT)");
  my.sql(
      "CREATE TABLE rev (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, page_id BIGINT "
      "UNSIGNED NOT NULL, FOREIGN KEY (page_id) REFERENCES page (id))");
  my.sql("CREATE TABLE huge (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY)");
  my.sql("INSERT INTO page VALUES (1, 'a'), (2, 'b')");
  // The counter is set far above the largest key, 2. The next id in the copy is then 1000 if the
  // counter was carried over, and would be 3 if it was worked out from the rows.
  my.sql("ALTER TABLE page AUTO_INCREMENT = 1000");
  my.sql("INSERT INTO rev VALUES (5, 1), (6, 2)");
  // This is 2^64 - 2, past the 9223372036854775807 a bigint ends at, so the column can become
  // neither a bigint nor an identity, which PostgreSQL allows on integer types only.
  my.sql("INSERT INTO huge VALUES (18446744073709551614)");
  PgScratch pg;
  const V tables = {"page", "rev", "huge"};
  const auto p = plan(my.profile(), my.name(), tables, pg.profile(), pg.name());
  ASSERT_EQ(p.tables.size(), 3u);
  // The first two tables get both notes for their id, since the type changes and the counter
  // becomes an identity.
  for (const auto* note : {"typeChanged: id: bigint(20) unsigned → BIGINT",
                           "counterChanged: id: AUTO_INCREMENT → identity"}) {
    EXPECT_TRUE(has_note(p.tables[0].notes, note)) << note;
    EXPECT_TRUE(has_note(p.tables[1].notes, note)) << note;
  }
  // page_id is no counter but points at one, so it has to take the same type as page.id for the
  // two sides of the key to match.
  EXPECT_TRUE(has_note(p.tables[1].notes, "typeChanged: page_id: bigint(20) unsigned → BIGINT"));
  EXPECT_TRUE(has_note(p.tables[2].notes, "counterDropped: id"));
  const auto out = copy(my.profile(), my.name(), tables, pg.profile(), pg.name());
  for (const auto& r : out) ASSERT_FALSE(r.error) << r.table << ": " << *r.error;
  EXPECT_EQ(report(out, "rev").foreign_keys_created, 1u);
  // Read from the catalogue, so the planned types are checked as made: the two counters that fit
  // are identities, and page_id is a plain bigint beside them.
  EXPECT_EQ(pg_rows(pg,
                    "SELECT table_name, column_name, data_type, is_identity FROM "
                    "information_schema.columns WHERE table_schema = 'public' ORDER BY 1, 2"),
            (Rows{{"huge", "id", "numeric", "NO"},
                  {"page", "id", "bigint", "YES"},
                  {"page", "title", "text", "NO"},
                  {"rev", "id", "bigint", "YES"},
                  {"rev", "page_id", "bigint", "NO"}}));
  pg.sql("INSERT INTO page (title) VALUES ('c')");
  EXPECT_EQ(pg_rows(pg, "SELECT id FROM page WHERE title = 'c'"), (Rows{{"1000"}}));
  // The value beyond bigint arrives digit for digit; a path through a signed 64-bit number would
  // have made it -2.
  EXPECT_EQ(pg_rows(pg, "SELECT id::text FROM huge"), (Rows{{"18446744073709551614"}}));
}

// Views of an SQLite file quoted as the published sample files quote them:
// [brackets], "double quotes" and no quotes, names spelled in another case
// than their tables, a view reading another by its bracketed name. Every
// view arrives on PostgreSQL and MariaDB and answers the source's rows.
TEST(TransferArrival, SqliteViewsOfAnyQuotingArriveAndAnswerTheSourcesRows) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  SqliteScratch lite;
  // The names are laid out as traps: the later views write categories and [order details] in lower
  // case, Orders has a column named Count like the function, and the last view gives a result
  // column the name of the table it reads.
  lite.sql(R"(
    CREATE TABLE [Categories] ([CategoryID] INTEGER PRIMARY KEY, [CategoryName] TEXT);
    CREATE TABLE "Products" (ProductID INTEGER PRIMARY KEY, ProductName TEXT, CategoryID INTEGER,
      UnitPrice INTEGER, Discontinued INTEGER);
    CREATE TABLE "Order Details" (OrderID INTEGER, ProductID INTEGER, UnitPrice INTEGER,
      Quantity INTEGER, PRIMARY KEY (OrderID, ProductID));
    CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, ShippedDate TEXT, Count INTEGER);
    INSERT INTO Categories VALUES (1, 'Beverages'), (2, 'Condiments');
    INSERT INTO Products VALUES (1, 'Chai', 1, 18, 0), (2, 'Syrup', 2, 10, 0), (3, 'Old', 2, 5, 1);
    INSERT INTO Orders VALUES (10, '1997-03-01', 1), (11, '1998-01-02', 2);
    INSERT INTO "Order Details" VALUES (10, 1, 18, 2), (10, 2, 10, 3), (11, 1, 18, 1);
    CREATE VIEW [Alphabetical list of products] AS SELECT Products.*, Categories.CategoryName
      FROM Categories INNER JOIN Products ON Categories.CategoryID = Products.CategoryID
      WHERE (((Products.Discontinued)=0));
    CREATE VIEW "Order Subtotals" AS SELECT "Order Details".OrderID,
      Sum("Order Details".UnitPrice*Quantity) AS Subtotal FROM "Order Details"
      GROUP BY "Order Details".OrderID;
    CREATE VIEW [Product Sales for 1997] AS SELECT categories.categoryname,
      products.productname, Sum([order details].unitprice*quantity) AS ProductSales
      FROM categories JOIN products ON categories.categoryid = products.categoryid
      JOIN [order details] ON products.productid = [order details].productid
      JOIN orders ON orders.orderid = [order details].orderid
      WHERE orders.shippeddate BETWEEN '1997-01-01' AND '1997-12-31'
      GROUP BY categories.categoryname, products.productname;
    CREATE VIEW [Category Sales for 1997] AS SELECT [Product Sales for 1997].CategoryName,
      Sum([Product Sales for 1997].ProductSales) AS CategorySales
      FROM [Product Sales for 1997] GROUP BY [Product Sales for 1997].CategoryName;
    CREATE VIEW "Order Counts" AS SELECT count(*) AS Orders, max(count) AS Most FROM orders;
  )");
  const V tables = {"Categories", "Products", "Order Details", "Orders"};
  // "Category Sales for 1997" stands before "Product Sales for 1997", which it reads. Both servers
  // refuse a view over one that does not exist, so the copy cannot simply create them in the order
  // given.
  const V views = {"Category Sales for 1997", "Alphabetical list of products", "Order Subtotals",
                   "Product Sales for 1997", "Order Counts"};
  // Each view's rows in a fixed order, as text.
  const auto read = [&](auto&& rows_of, char q) {
    // The caller gives the query function and the quote character of its engine. Sorting is by
    // position, so it does not depend on how column names were carried over, but each view needs
    // at least two columns.
    std::vector<Rows> out;
    for (const auto& v : views)
      out.push_back(rows_of(fmt::format("SELECT * FROM {0}{1}{0} ORDER BY 1, 2", q, v)));
    return out;
  };
  // The source's own answers are the measure for both servers, read once before anything is
  // copied.
  const auto expected = read([&](const std::string& sql) { return lite_rows(lite, sql); }, '"');
  // Guards the measure itself. Only order 10 was shipped in 1997: 18 * 2 = 36 for Chai, a
  // beverage, and 10 * 3 = 30 for Syrup, a condiment; order 11 of 1998 adds nothing.
  ASSERT_EQ(expected[0], (Rows{{"Beverages", "36"}, {"Condiments", "30"}}));
  ObjectCopyOptions vo;
  vo.continue_on_error = true;
  // Uses EXPECT so that with continue_on_error each failing view is named in one run, not just the
  // first.
  const auto clean = [](const std::vector<TransferTableReport>& out) {
    for (const auto& r : out) EXPECT_FALSE(r.error) << r.table << ": " << *r.error;
  };
  testing::Events events;
  {
    SCOPED_TRACE("postgres");
    PgScratch pg;
    // The tables go first, as the servers resolve the tables of a view when it is created.
    clean(copy(lite.profile(), "", tables, pg.profile(), pg.name()));
    clean(copy_views_and_routines(events.sink(), lite.profile(), "", views, {}, pg.profile(),
                                  pg.name(), vo));
    EXPECT_EQ(read([&](const std::string& sql) { return pg_rows(pg, sql); }, '"'), expected);
    // The columns keep the names the source gives them.
    EXPECT_EQ(pg_rows(pg,
                      "SELECT column_name FROM information_schema.columns WHERE table_name = "
                      "'Category Sales for 1997' ORDER BY ordinal_position"),
              (Rows{{"CategoryName"}, {"CategorySales"}}));
  }
  {
    // The same steps as on PostgreSQL, with backticks, as MariaDB by default reads a double-quoted
    // word as a string.
    SCOPED_TRACE("mariadb");
    MysqlScratch my;
    clean(copy(lite.profile(), "", tables, my.profile(), my.name()));
    clean(copy_views_and_routines(events.sink(), lite.profile(), "", views, {}, my.profile(),
                                  my.name(), vo));
    EXPECT_EQ(read([&](const std::string& sql) { return my_rows(my, sql); }, '`'), expected);
  }
}

// A BINARY default of NUL bytes arrives whole as bytes on PostgreSQL and
// SQLite, where a text literal would stop at the first NUL or be refused.
TEST(TransferArrival, BinaryDefaultsOfNulBytesArriveWhole) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  my.sql(
      "CREATE TABLE tok (id INT PRIMARY KEY, b BINARY(4) NOT NULL DEFAULT '\\0\\0\\0\\0', "
      "v VARBINARY(8) DEFAULT 'a\\0''b', t VARCHAR(10) DEFAULT 'it''s')");
  // Row 1 takes the defaults on the source and arrives as data. Row 2 is inserted on each
  // destination after the copy, so its values come from the copied defaults; only the two together
  // cover both paths.
  my.sql("INSERT INTO tok (id) VALUES (1)");
  const char* read = "SELECT id, hex(b), hex(v), t FROM tok ORDER BY id";
  // The default of v is the four bytes a, NUL, quote, b, which is 61 00 27 62 in hex. It holds
  // both a NUL in the middle and a doubled quote, so cutting and wrong quoting would each show.
  const Rows expected = {{"1", "00000000", "61002762", "it's"},
                         {"2", "00000000", "61002762", "it's"}};
  {
    PgScratch pg;
    const auto out = copy(my.profile(), my.name(), {"tok"}, pg.profile(), pg.name());
    ASSERT_FALSE(out.at(0).error) << *out[0].error;
    // A default that was dropped or changed might come as a mere warning, so here each warning
    // counts as a failure.
    for (const auto& w : out[0].warnings) ADD_FAILURE() << w;
    pg.sql("INSERT INTO tok (id) VALUES (2)");
    // PostgreSQL's encode writes lower-case hex where the expected rows are upper case, hence
    // upper().
    EXPECT_EQ(pg_rows(pg,
                      "SELECT id, upper(encode(b, 'hex')), upper(encode(v, 'hex')), t FROM "
                      "tok ORDER BY id"),
              expected);
  }
  {
    SqliteScratch lite;
    const auto out = copy(my.profile(), my.name(), {"tok"}, lite.profile(), "");
    ASSERT_FALSE(out.at(0).error) << *out[0].error;
    lite.sql("INSERT INTO tok (id) VALUES (2)");
    EXPECT_EQ(lite_rows(lite, read), expected);
  }
}

// A prefix index reaches PostgreSQL whole; one whose longest entry is past
// what a PostgreSQL index entry holds is named in the plan before the run.
TEST(TransferArrival, APrefixIndexPostgresMayRefuseIsNamedInThePlan) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  MysqlScratch my;
  my.sql(
      "CREATE TABLE doc (id INT PRIMARY KEY, body BLOB, title VARCHAR(400), KEY ix_body "
      "(body(16)), KEY ix_title (title(20)))");
  // The second body is 3 * 1024 = 3072 bytes, joined from three calls because RANDOM_BYTES gives
  // at most 1024 at once. Random bytes matter, as PostgreSQL may compress a repetitive value until
  // it fits the index.
  my.sql(
      "INSERT INTO doc VALUES (1, RANDOM_BYTES(1024), 'short'), (2, CONCAT(RANDOM_BYTES(1024), "
      "RANDOM_BYTES(1024), RANDOM_BYTES(1024)), 'also short')");
  PgScratch pg;
  const auto p = plan(my.profile(), my.name(), {"doc"}, pg.profile(), pg.name());
  ASSERT_EQ(p.tables.size(), 1u);
  EXPECT_TRUE(has_note(p.tables[0].notes,
                       "indexMayBeRefused: ix_body: its prefix is dropped and its longest entry "
                       "is 3072 bytes, past the 2704 a PostgreSQL index entry holds"))
      << core::join(p.tables[0].notes, "; ");
  EXPECT_TRUE(has_note(p.tables[0].notes, "prefixIndexDropped"));
  // ix_title loses its prefix too, but its titles are short, so no note may name it; a warning for
  // each prefix index would say nothing.
  for (const auto& n : p.tables[0].notes) EXPECT_EQ(n.find("ix_title"), std::string::npos) << n;
  const auto out = copy(my.profile(), my.name(), {"doc"}, pg.profile(), pg.name());
  // The index may be refused, the table may not fail for it: both rows have to be there with their
  // full lengths. What became of the index is left open here.
  ASSERT_FALSE(out.at(0).error) << *out[0].error;
  EXPECT_EQ(out[0].rows_transferred, 2u);
  EXPECT_EQ(pg_rows(pg, "SELECT id, length(body) FROM doc ORDER BY id"),
            (Rows{{"1", "1024"}, {"2", "3072"}}));
}

// BLOB key columns of an SQLite file arrive on MariaDB as VARBINARY as wide
// as their longest value, so keys and foreign keys can be made; a column
// too long for a key keeps its BLOB and its index gets a prefix.
TEST(TransferArrival, SqliteBlobKeysArriveOnMariadbAsKeysTheServerTakes) {
  QUORSQL_REQUIRE_SERVER(mysql);
  SqliteScratch lite;
  // The longest key in blobkey has 5 bytes and sets VARBINARY(5); the 5000 random bytes in big are
  // past the 3072 an InnoDB key holds. Keys that begin with a zero byte show that they travel as
  // bytes and not as text.
  lite.sql(R"(
    CREATE TABLE blobkey (k BLOB PRIMARY KEY, v TEXT);
    CREATE TABLE tags (id INTEGER PRIMARY KEY, h BLOB, k BLOB REFERENCES blobkey (k));
    CREATE UNIQUE INDEX tags_h ON tags (h);
    CREATE TABLE big (id INTEGER PRIMARY KEY, data BLOB);
    CREATE INDEX big_data ON big (data);
    INSERT INTO blobkey VALUES (X'00FF', 'a'), (X'0001020304', 'b');
    INSERT INTO tags VALUES (1, X'AA', X'00FF'), (2, X'AABB', X'0001020304'), (3, NULL, NULL);
    INSERT INTO big VALUES (1, randomblob(5000)), (2, X'01');
  )");
  const V tables = {"blobkey", "tags", "big"};
  MysqlScratch my;
  const auto p = plan(lite.profile(), "", tables, my.profile(), my.name());
  ASSERT_EQ(p.tables.size(), 3u);
  // The width in the note is the measured one. It comes from the data, as SQLite declares no
  // length for a BLOB.
  EXPECT_TRUE(
      has_note(p.tables[0].notes,
               "typeChanged: k: LONGBLOB → VARBINARY(5) (key column, longest value 5 bytes)"))
      << core::join(p.tables[0].notes, "; ");
  EXPECT_TRUE(has_note(p.tables[2].notes, "keyPrefixed: data: 3072 of 5000 bytes"))
      << core::join(p.tables[2].notes, "; ");
  const auto out = copy(lite.profile(), "", tables, my.profile(), my.name());
  for (const auto& r : out) {
    EXPECT_FALSE(r.error) << r.table << ": " << *r.error;
    // A key that could not be made might come as a warning on a table that otherwise succeeded, so
    // warnings fail the case as well.
    for (const auto& w : r.warnings) ADD_FAILURE() << r.table << ": " << w;
  }
  EXPECT_EQ(report(out, "tags").foreign_keys_created, 1u);
  // The same text runs on both engines. NULL is turned into '-' first, because hex(NULL) is an
  // empty string on SQLite and NULL on MariaDB, which would differ without any fault in the copy.
  for (const char* sql :
       {"SELECT hex(k), v FROM blobkey ORDER BY k",
        "SELECT id, CASE WHEN h IS NULL THEN '-' ELSE hex(h) END, CASE WHEN k IS NULL "
        "THEN '-' ELSE hex(k) END FROM tags ORDER BY id",
        "SELECT id, hex(data) FROM big ORDER BY id"}) {
    SCOPED_TRACE(sql);
    const auto there = my_rows(my, sql);
    EXPECT_EQ(there, lite_rows(lite, sql));
    // Two empty results would also be equal, so the comparison above proves something only when
    // there are rows.
    EXPECT_FALSE(there.empty());
  }
  // Every key column whole (the unique one unique), but the long one.
  EXPECT_EQ(my_rows(my,
                    "SELECT TABLE_NAME, COLUMN_NAME, NON_UNIQUE, SUB_PART FROM "
                    "information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
                    "COLUMN_NAME IN ('k', 'h', 'data') ORDER BY 1, 2"),
            (Rows{{"big", "data", "1", "3072"},
                  {"blobkey", "k", "0", std::nullopt},
                  {"tags", "h", "0", std::nullopt},
                  {"tags", "k", "1", std::nullopt}}));
}

// Keys wider than an InnoDB key holds: a plain index shares the room out
// as prefixes; a unique one MariaDB keys by a hash, and where the key is
// the primary key it cannot be made and the plan says so.
TEST(TransferArrival, KeysPastWhatMariadbHoldsArePrefixedOrNamedInThePlan) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch pg;
  // With four bytes to a character, a and b take 2400 bytes each and c takes 4000, while u1 and u2
  // come to 4000 together; each index made on them is thus past 3072 bytes.
  pg.sql(
      "CREATE TABLE wide (id int PRIMARY KEY, a varchar(600), b varchar(600), c varchar(1000), "
      "u1 varchar(500), u2 varchar(500))");
  pg.sql("CREATE INDEX ix_ab ON wide (a, b)");
  pg.sql("CREATE INDEX ix_c ON wide (c)");
  pg.sql("CREATE UNIQUE INDEX ux ON wide (u1, u2)");
  // The u1 values are equal and only u2 differs, so a unique index that covered less than both
  // columns would refuse the second row. The long values of a, b and c are longer than the
  // prefixes, so a value cut to its prefix would show.
  pg.sql(
      "INSERT INTO wide VALUES (1, repeat('a', 600), 'b', repeat('c', 1000), 'x', 'y'), "
      "(2, 'a', repeat('b', 600), 'c', 'x', 'z')");
  pg.sql("CREATE TABLE wide_key (k1 varchar(500), k2 varchar(500), PRIMARY KEY (k1, k2))");
  pg.sql("INSERT INTO wide_key VALUES ('a', 'b')");
  MysqlScratch my;
  const auto p = plan(pg.profile(), pg.name(), {"wide", "wide_key"}, my.profile(), my.name());
  ASSERT_EQ(p.tables.size(), 2u);
  // The list is compared whole, so the unique index ux must have no note: it is not shortened, as
  // a prefix would make it refuse rows the source allows.
  EXPECT_EQ(p.tables[0].notes, (V{"keyPrefixed: index ix_ab: 4800 bytes in 3072",
                                  "keyPrefixed: index ix_c: 4000 bytes in 3072"}));
  EXPECT_EQ(p.tables[1].notes,
            V{"keyTooLong: index wide_key_pkey: 4000 bytes, more than a key holds (3072)"});
  // wide_key is left out of the run, since the plan has already said that its primary key cannot
  // be made.
  const auto out = copy(pg.profile(), pg.name(), {"wide"}, my.profile(), my.name());
  ASSERT_FALSE(out.at(0).error) << *out[0].error;
  EXPECT_EQ(out[0].rows_transferred, 2u);
  // The two columns of ix_ab share the room: 3072 / 2 = 1536 bytes each, which is 384 characters
  // of four bytes. The single column c gets all of it, 3072 / 4 = 768. NULL for u1 and u2 means
  // the whole column is keyed.
  EXPECT_EQ(
      my_rows(my,
              "SELECT COLUMN_NAME, SUB_PART FROM information_schema.STATISTICS WHERE "
              "TABLE_SCHEMA = DATABASE() AND INDEX_NAME <> 'PRIMARY' ORDER BY 1"),
      (Rows{{"a", "384"}, {"b", "384"}, {"c", "768"}, {"u1", std::nullopt}, {"u2", std::nullopt}}));
  // length() counts characters on PostgreSQL and bytes on MariaDB; the values are plain ASCII, so
  // the two agree and one query serves both.
  const char* read = "SELECT id, length(a), length(b), length(c), u1, u2 FROM wide ORDER BY id";
  EXPECT_EQ(my_rows(my, read), pg_rows(pg, read));
}

}  // namespace
}  // namespace quorsql::transfer
