// Schema commands on real SQLite files: composite keys as one table
// constraint, hostile names beside their decoys, drops with foreign keys,
// and the refusals that must not open the file.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engines/quote.hpp"
#include "helpers.hpp"
#include "schema/columns.hpp"
#include "schema/copies.hpp"
#include "schema/creates.hpp"
#include "schema/definitions.hpp"
#include "schema/drops.hpp"
#include "schema/renames.hpp"
#include "schema/sessions.hpp"

namespace quorsql::schema {
namespace {

using test::SqliteScratch;
using namespace testing;

TEST(SqliteSchema, CompositeKeyIsOneTableConstraint) {
  SqliteScratch db;
  const auto& c = db.profile();
  // Key columns go into one PRIMARY KEY constraint at the end, in the order given. Both b and u
  // carry the unique flag, but just u gets UNIQUE, as b is part of the key. The database name
  // "ignored" does not show up in the text.
  EXPECT_EQ(
      create_table(c, "ignored", "k\"t",
                   {{"a", "INTEGER", false, true, false, std::nullopt, false},
                    {"b", "TEXT", false, true, false, std::nullopt, true},
                    {"u", "TEXT", false, false, false, std::string("'z'"), true}},
                   std::nullopt, std::nullopt),
      "CREATE TABLE \"k\"\"t\" (\"a\" INTEGER NOT NULL, \"b\" TEXT NOT NULL, \"u\" TEXT UNIQUE NOT "
      "NULL DEFAULT 'z', PRIMARY KEY (\"a\", \"b\"))");
  // A key column is no NOT NULL column by itself on SQLite: the one asked for is kept.
  EXPECT_EQ(lite(db, "SELECT name, pk, \"notnull\" FROM pragma_table_info('k\"t') ORDER BY cid"),
            (Strings{"a|1|1", "b|2|1", "u|0|1"}));
  // SQLite takes AUTOINCREMENT only directly after INTEGER PRIMARY KEY in the column itself, so a
  // single key of this sort cannot move into a table constraint as the composite one does.
  create_table(c, "", "auto", {{"id", "INTEGER", false, true, true, std::nullopt, false}},
               std::nullopt, std::nullopt);
  EXPECT_EQ(lite(db, "SELECT sql FROM sqlite_master WHERE name = 'auto'"),
            Strings{"CREATE TABLE \"auto\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL)"});
}

TEST(SqliteSchema, HostileNamesReachOnlyTheirOwnObjects) {
  SqliteScratch db;
  // Each decoy is a hostile name with its special characters taken out: a"b gives ab, s]x` gives
  // sx. Code that stripped such characters instead of quoting them would hit the decoy.
  const Strings hostile = {"a\"b", "l\nb", "s]x`"}, decoys = {"ab", "lb", "sx"};
  for (const auto& list : {hostile, decoys})
    for (const auto& t : list)
      db.sql("CREATE TABLE " + engines::quote_ident(DbType::sqlite, t) +
             " (id INTEGER); INSERT INTO " + engines::quote_ident(DbType::sqlite, t) +
             " VALUES (1);");
  const auto& c = db.profile();
  for (const auto& t : hostile) {
    // The default reaches the one row already in the table, which is why a unique index over the
    // new column can still be built in the next step.
    add_column(c, "", t, "n\"w", "TEXT", true, std::string("'d'"), false, std::nullopt,
               std::nullopt);
    // "gin" is no index type of SQLite; it must not get into the statement, or the command would
    // fail.
    create_index(c, "", t, "i" + t, {"n\"w"}, true, std::string("gin"));
    // The database names x and y differ, yet both tables lie in the one file. The copy is then
    // renamed, so each hostile name ends up with two tables, t and t"2.
    copy_table(c, "x", t, "y", t + "\"c");
    rename_table(c, "", t + "\"c", t + "\"2");
    db.sql("CREATE VIEW " + engines::quote_ident(DbType::sqlite, "v" + t) + " AS SELECT 1");
  }
  EXPECT_EQ(lite(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'i%'"),
            Strings{"3"});
  for (const auto& t : hostile) {
    // An index name is unique within a SQLite schema, so the index is found even though the table
    // name given is wrong.
    drop_index(c, "", "whatever", "i" + t);
    drop_view(c, "", "v" + t);
    // A view that is not there gives an empty text, not an error.
    EXPECT_EQ(get_view_ddl(c, "", "v" + t), "");
  }
  // Three originals and three renamed copies make six names, and the returned count must match.
  Strings doomed = hostile;
  for (const auto& t : hostile) doomed.push_back(t + "\"2");
  EXPECT_EQ(drop_tables(c, "", doomed), doomed.size());
  // The decoys are listed in alphabetical order already, so they compare directly with the sorted
  // names. Nothing else may be left, indexes and views included.
  EXPECT_EQ(lite(db, "SELECT name FROM sqlite_master ORDER BY name"), decoys);
  // Still one column in each decoy: the column added above went to the hostile tables alone.
  for (const auto& t : decoys)
    EXPECT_EQ(lite(db, "SELECT count(*) FROM pragma_table_info('" + t + "')"), Strings{"1"});
}

TEST(SqliteSchema, DropsWithForeignKeysTriggersAndRefusals) {
  SqliteScratch db;
  // The child row points at the parent row, so with foreign keys enforced a plain DROP of parent
  // would fail.
  db.sql(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY); CREATE TABLE child (p INTEGER REFERENCES "
      "parent (id)); INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1);"
      "CREATE TRIGGER \"t\"\"r\" AFTER INSERT ON child BEGIN SELECT 1; END;");
  const auto& c = db.profile();
  EXPECT_EQ(get_trigger_ddl(c, "", "t\"r"),
            "CREATE TRIGGER \"t\"\"r\" AFTER INSERT ON child BEGIN SELECT 1; END");
  drop_trigger(c, "", "t\"r");
  // The result is 2 although "nope" does not exist, so it must not be read as the number of tables
  // really removed. The child table stays, with its reference now pointing nowhere.
  EXPECT_EQ(drop_tables(c, "", {"parent", "nope"}), 2u);
  EXPECT_EQ(lite(db, "SELECT name FROM sqlite_master"), Strings{"child"});
  struct Refusal {
    std::function<void()> call;
    std::string text;
  };
  // The profile's file does not exist: a refusal that opened it would fail otherwise.
  records::Connection missing = c;
  // For SQLite the host field holds the path of the file. The suffix goes on a copy, so the real
  // profile stays usable.
  missing.host = c.host + ".missing";
  const std::vector<Refusal> refusals = {
      {[&] {
         modify_column(missing, "", "t", {"a", "b", "INT", true, {}, false, {}, {}});
       },
       "SQLite does not support altering columns."},
      {[&] { drop_column(missing, "", "t", "a"); },
       "SQLite does not support dropping columns directly."},
      {[&] { set_primary_key(missing, "", "t", false, {}, {}); },
       "SQLite does not support changing the primary key of an existing table."},
      {[&] { drop_database(missing, "x"); }, "SQLite does not support DROP DATABASE."},
      {[&] { create_database(missing, "x", {}, {}); }, "SQLite does not support CREATE DATABASE."},
      {[&] { get_function_ddl(missing, "", "f", "FUNCTION"); },
       "SQLite does not support stored routines."},
      {[&] { drop_sequence(missing, "", "s"); }, "Sequences are listed for MariaDB only."},
      {[&] { alter_database_charset(missing, "d", "utf8", "x"); },
       "Changing the character set of an existing database is only supported on MySQL/MariaDB."},
      {[&] { convert_table_charset(missing, "d", "t", "utf8", "x"); },
       "Converting table character sets is only supported on MySQL/MariaDB."},
      {[&] { create_table(missing, "", "t", {}, {}, {}); }, "Tabela mora imati barem jednu kolonu"},
  };
  // Just Error is caught: an exception of another type leaves the loop and fails the test, and a
  // call that returns is reported by the text it should have given.
  for (const auto& r : refusals) {
    try {
      r.call();
      ADD_FAILURE() << "no refusal: " << r.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), r.text);
    }
  }
}

}  // namespace
}  // namespace quorsql::schema
