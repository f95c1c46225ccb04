/*
 * Checks that triggers are reported as the same record on MySQL, PostgreSQL and SQLite, and that
 * the record is written as JSON with a fixed key order. Each engine test creates triggers in a
 * scratch database, lists them without a table filter and then narrows the list to one table.
 * Whole vectors are compared, so the order of the records matters as much as their contents.
 */
#include "catalog/triggers.hpp"

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using Triggers = std::vector<TriggerInfo>;

TEST(TriggerInfoJson, KeysInOrder) {
  core::JsonWriter w;
  write_json(w, TriggerInfo{"t\"1", "items", "AFTER", {"INSERT", "UPDATE"}});
  EXPECT_EQ(w.text(),
            R"({"name":"t\"1","table":"items","timing":"AFTER","events":["INSERT","UPDATE"]})");
}

TEST(MysqlTriggers, ByTableTimingAndEvent) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE items (id INT, n INT)");
  db.sql("CREATE TABLE `a b` (id INT)");
  // The triggers are created in an order, and with names, that match neither the expected order
  // nor each other. The result follows table, then timing, then event: z_ins comes before b_ins
  // because AFTER sorts before BEFORE.
  db.sql("CREATE TRIGGER z_ins AFTER INSERT ON items FOR EACH ROW SET @x = 1");
  db.sql("CREATE TRIGGER a_upd BEFORE UPDATE ON items FOR EACH ROW SET NEW.n = 1");
  db.sql("CREATE TRIGGER b_ins BEFORE INSERT ON items FOR EACH ROW SET NEW.n = 2");
  db.sql("CREATE TRIGGER c_del BEFORE DELETE ON `a b` FOR EACH ROW SET @y = 1");

  const Triggers all{{"c_del", "a b", "BEFORE", {"DELETE"}},
                     {"z_ins", "items", "AFTER", {"INSERT"}},
                     {"b_ins", "items", "BEFORE", {"INSERT"}},
                     {"a_upd", "items", "BEFORE", {"UPDATE"}}};
  EXPECT_EQ(list_trigger_info(db.profile(), db.name(), std::nullopt), all);
  // An empty table name means no filter, the same as an absent one.
  EXPECT_EQ(list_trigger_info(db.profile(), db.name(), ""), all);
  EXPECT_EQ(list_trigger_info(db.profile(), db.name(), "a b"), (Triggers{all[0]}));
  EXPECT_TRUE(list_trigger_info(db.profile(), db.name(), "missing").empty());
}

TEST(PgTriggers, OneRecordPerTriggerInCurrentSchema) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE items (id int)");
  db.sql("CREATE FUNCTION noop() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$");
  db.sql(
      "CREATE TRIGGER t_iu BEFORE INSERT OR UPDATE ON items FOR EACH ROW EXECUTE FUNCTION noop()");
  db.sql("CREATE TRIGGER a_del AFTER DELETE ON items FOR EACH ROW EXECUTE FUNCTION noop()");
  db.sql("CREATE SCHEMA other");
  db.sql("CREATE TABLE other.items (id int)");
  // This table shares the name items, so filtering by table name alone would let o_ins in. The
  // schema has to be part of the condition.
  db.sql("CREATE TRIGGER o_ins BEFORE INSERT ON other.items FOR EACH ROW EXECUTE FUNCTION noop()");

  // The trigger t_iu fires on two events and must give one record holding both, not one record per
  // event.
  const Triggers want{{"a_del", "items", "AFTER", {"DELETE"}},
                      {"t_iu", "items", "BEFORE", {"INSERT", "UPDATE"}}};
  EXPECT_EQ(list_trigger_info(db.profile(), db.name(), std::nullopt), want);
  EXPECT_EQ(list_trigger_info(db.profile(), db.name(), "items"), want);
  EXPECT_TRUE(list_trigger_info(db.profile(), db.name(), "nothing").empty());
}

TEST(SqliteTriggers, TimingAndEventFromText) {
  SqliteScratch db;
  // The body of p contains INSERT INTO, yet its only expected event is UPDATE, so the body must
  // not be searched. Trigger i names no timing and is written in small letters, to cover the
  // default of BEFORE and the case rule.
  db.sql(
      "CREATE TABLE items (id INTEGER, price REAL);"
      "CREATE TABLE log (msg TEXT);"
      "CREATE VIEW v AS SELECT id FROM items;"
      "CREATE TRIGGER p AFTER UPDATE OF price ON items BEGIN INSERT INTO log VALUES ('u'); END;"
      "create trigger i insert on items begin insert into log values ('i'); end;"
      "CREATE TRIGGER d INSTEAD OF DELETE ON v BEGIN INSERT INTO log VALUES ('d'); END;");
  // Records come by table and then by name, not in order of creation: i precedes p although p was
  // made first.
  const Triggers all{{"i", "items", "BEFORE", {"INSERT"}},
                     {"p", "items", "AFTER", {"UPDATE"}},
                     {"d", "v", "INSTEAD OF", {"DELETE"}}};
  EXPECT_EQ(list_trigger_info(db.profile(), "", std::nullopt), all);
  EXPECT_EQ(list_trigger_info(db.profile(), "", "v"), (Triggers{all[2]}));
}

}  // namespace
}  // namespace quorsql::catalog
