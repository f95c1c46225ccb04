#include "grid/clear_tables.hpp"

#include <gtest/gtest.h>

#include "tunnel_road.hpp"

#include "catalog/sources.hpp"
#include "core/error.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

catalog::KeyLink link(std::string schema, std::string child, std::string parent_schema,
                      std::string parent) {
  return {std::move(schema), std::move(child),         "",
          {"pid"},           std::move(parent_schema), std::move(parent)};
}

TEST(ReferringTables, DirectAndTransitiveReachAcrossSchemas) {
  const std::vector<catalog::KeyLink> keys = {
      link("app", "child", "app", "parent"), link("archive", "grand", "app", "child"),
      link("app", "parent", "app", "parent"),
      // A table of the same name in another schema is not the listed one.
      link("other", "stranger", "archive", "parent")};
  using Refs = std::vector<TableRef>;
  EXPECT_EQ(referring_tables_outside(keys, "app", {"parent"}, false), (Refs{{"app", "child"}}));
  EXPECT_EQ(referring_tables_outside(keys, "app", {"parent"}, true),
            (Refs{{"app", "child"}, {"archive", "grand"}}));
  EXPECT_EQ(referring_tables_outside(keys, "app", {"parent", "child"}, true),
            (Refs{{"archive", "grand"}}));
}

TEST(ClearTables, RefusedWordsOpenNothing) {
  records::Connection nowhere;
  nowhere.db_type = DbType::mariadb;
  nowhere.host = "127.0.0.1";
  nowhere.port = 1;
  EXPECT_EQ(error_of([&] { clear_tables(nowhere, "d", {"t"}, "Empty"); }),
            "Unknown operation: Empty");
  EXPECT_EQ(error_of([&] { table_operation(nowhere, "d", "t", "wipe"); }),
            "Unknown operation: wipe");
  nowhere.db_type = DbType::mssql;
  EXPECT_EQ(error_of([&] { clear_tables(nowhere, "d", {"t"}, "empty"); }),
            "MSSQL not yet implemented");
  EXPECT_EQ(error_of([&] { table_operation(nowhere, "d", "t", "drop"); }),
            "MSSQL not yet implemented");
}

// parent <- child (both listed), and parent <- outside (not listed).
const char* kSchema =
    "CREATE TABLE parent (id INTEGER PRIMARY KEY{ai});"
    "CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER, "
    "FOREIGN KEY (pid) REFERENCES parent(id));"
    "CREATE TABLE outside (id INTEGER PRIMARY KEY, pid INTEGER, "
    "FOREIGN KEY (pid) REFERENCES parent(id));"
    "INSERT INTO parent (id) VALUES (1), (2);"
    "INSERT INTO child VALUES (1, 1);";

std::string schema(const std::string& ai) {
  std::string s = kSchema;
  s.replace(s.find("{ai}"), 4, ai);
  return s;
}

template <typename Db>
int64_t count(Db& db, const std::string& table, const records::Connection& conn,
              const std::string& database) {
  (void)db;
  const catalog::TextRows r =
      catalog::open_session(conn, database)->rows("SELECT COUNT(*) FROM " + table);
  return std::stoll(catalog::text_at(r.rows.at(0), 0));
}

// The same story on every engine: listed parent and child clear in any
// order; rows outside the list that refer to the parent stop the clear
// before anything changes.
template <typename Db>
void check_clearing(Db& db, const records::Connection& conn, const std::string& database,
                    const std::string& op) {
  db.sql("INSERT INTO outside VALUES (1, 2)");
  const std::string refused = error_of([&] {
    clear_tables(conn, database, {"parent", "child"}, op);
  });
  EXPECT_NE(refused.find("outside"), std::string::npos) << refused;
  EXPECT_EQ(count(db, "parent", conn, database), 2);
  if (conn.db_type == DbType::postgres) {
    // The server's own key refuses the parent; the child went in the first pass.
    db.sql("INSERT INTO child VALUES (1, 1)");
  }
  EXPECT_EQ(count(db, "child", conn, database), 1);

  db.sql("DELETE FROM outside");
  db.sql("INSERT INTO outside (id) VALUES (1)");  // no reference: no harm
  EXPECT_EQ(clear_tables(conn, database, {"parent", "child"}, op), 2u);
  EXPECT_EQ(count(db, "parent", conn, database), 0);
  EXPECT_EQ(count(db, "child", conn, database), 0);
  EXPECT_EQ(count(db, "outside", conn, database), 1);

  // A failed table is one line; the others are still cleared.
  db.sql("INSERT INTO child VALUES (5, NULL)");
  const std::string lines = error_of([&] { clear_tables(conn, database, {"child", "nope"}, op); });
  EXPECT_EQ(lines.rfind("nope: ", 0), 0u) << lines;
  EXPECT_EQ(lines.find("child: "), std::string::npos) << lines;
  EXPECT_EQ(count(db, "child", conn, database), 0);
}

TEST(ClearTablesServers, MariadbPoolAndTunnel) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  for (const bool tunnel : {false, true})
    for (const char* op : {"empty", "truncate"}) {
      SCOPED_TRACE(std::string(op) + (tunnel ? " tunnel" : " pool"));
      MysqlScratch db;
      std::string s = schema(" AUTO_INCREMENT");
      for (size_t at = 0, next; (next = s.find(';', at)) != std::string::npos; at = next + 1)
        db.sql(s.substr(at, next - at));
      check_clearing(db, tunnel ? testing::tunnel_to(db.profile()) : db.profile(), db.name(), op);
      // truncate restarts the counter, empty keeps it.
      db.sql("INSERT INTO parent () VALUES ()");
      auto r = catalog::mysql_rows(db.profile(), db.name(), "SELECT MAX(id) FROM parent");
      EXPECT_EQ(catalog::text_at(r.rows.at(0), 0), std::string(op) == "truncate" ? "1" : "3");
    }
}

// A table of another database that refers to one being cleared: its rows
// would be left pointing at nothing, as the checks are off for the clear.
TEST(ClearTablesServers, MariadbReferrersInAnotherDatabase) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  for (const bool tunnel : {false, true})
    for (const char* op : {"empty", "truncate"}) {
      SCOPED_TRACE(std::string(op) + (tunnel ? " tunnel" : " pool"));
      MysqlScratch db;
      MysqlScratch other;  // dropped first: its key points into db
      db.sql("CREATE TABLE customer (id INT PRIMARY KEY)");
      db.sql(
          "CREATE TABLE orders (id INT PRIMARY KEY, cid INT, FOREIGN KEY (cid) REFERENCES "
          "customer (id))");
      db.sql("INSERT INTO customer VALUES (1), (2)");
      db.sql("INSERT INTO orders VALUES (1, 1)");
      other.sql("CREATE TABLE inv (id INT PRIMARY KEY, cid INT, FOREIGN KEY (cid) REFERENCES `" +
                db.name() + "`.customer (id))");
      other.sql("INSERT INTO inv VALUES (1, 2), (2, NULL)");
      const records::Connection conn = tunnel ? testing::tunnel_to(db.profile()) : db.profile();
      const std::string inv = "`" + other.name() + "`.inv";
      EXPECT_EQ(error_of([&] {
                  clear_tables(conn, db.name(), {"customer", "orders"}, op);
                }),
                "Nothing was cleared: rows of " + other.name() +
                    ".inv (refers to customer) would be left referring to removed rows. Clear "
                    "those tables first, or together with these.");
      EXPECT_EQ(count(db, "customer", db.profile(), db.name()), 2);
      EXPECT_EQ(count(db, "orders", db.profile(), db.name()), 1);
      EXPECT_EQ(count(db, inv, db.profile(), db.name()), 2);
      // Rows that refer to nothing listed let the clear go ahead.
      other.sql("UPDATE inv SET cid = NULL");
      EXPECT_EQ(clear_tables(conn, db.name(), {"customer", "orders"}, op), 2u);
      EXPECT_EQ(count(db, "customer", db.profile(), db.name()), 0);
      EXPECT_EQ(count(db, inv, db.profile(), db.name()), 2);
    }
}

TEST(ClearTablesServers, Postgres) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql(schema(""));
  // empty: parent first fails on its child, the next pass clears it.
  check_clearing(db, db.profile(), db.name(), "empty");
  db.sql("INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1, 1)");

  // A parent referenced from outside the list can never be emptied.
  db.sql("INSERT INTO outside VALUES (3, 1)");
  const std::string stuck =
      error_of([&] { clear_tables(db.profile(), db.name(), {"parent"}, "empty"); });
  EXPECT_EQ(stuck.rfind("parent: ", 0), 0u) << stuck;

  // A truncate never cascades into "outside", with rows or without: that
  // would empty it, or restart its counter, unasked.
  for (const bool with_rows : {true, false}) {
    if (!with_rows) db.sql("DELETE FROM outside");
    EXPECT_EQ(error_of([&] {
                clear_tables(db.profile(), db.name(), {"parent", "child"}, "truncate");
              }),
              "Nothing was truncated: these tables are referred to from outside, and a table is "
              "truncated only together with every table that refers to it. Select those too, or "
              "empty these tables instead.");
    EXPECT_EQ(count(db, "parent", db.profile(), db.name()), 1);
    EXPECT_EQ(count(db, "child", db.profile(), db.name()), 1);
  }
  EXPECT_EQ(clear_tables(db.profile(), db.name(), {"parent", "child", "outside"}, "truncate"), 3u);
  EXPECT_EQ(count(db, "parent", db.profile(), db.name()), 0);

  EXPECT_EQ(table_operation(db.profile(), db.name(), "parent", "drop"), 0u);
  EXPECT_EQ(catalog::pg_rows(db.profile(), db.name(), "SELECT to_regclass('parent')").rows.at(0)[0],
            std::nullopt);
}

// Keys from other schemas onto the connection's own: archive.inv refers
// to customer and reporting.summary to archive.inv, beside orders in the
// same schema. No truncate empties any of them or restarts their
// counters; each refusal names them all.
TEST(ClearTablesServers, PostgresReferrersInOtherSchemas) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql(
      "CREATE SCHEMA archive; CREATE SCHEMA reporting;"
      "CREATE TABLE customer (id int PRIMARY KEY);"
      "CREATE TABLE orders (id int PRIMARY KEY, cid int REFERENCES customer);"
      "CREATE TABLE archive.inv (id serial PRIMARY KEY, cid int REFERENCES customer);"
      "CREATE TABLE reporting.summary (id int PRIMARY KEY, inv int REFERENCES archive.inv);"
      "INSERT INTO customer VALUES (1), (2); INSERT INTO orders VALUES (1, 1);"
      "INSERT INTO archive.inv (cid) VALUES (1), (2); INSERT INTO reporting.summary VALUES (1, 1)");
  const auto held = [&] {
    return catalog::text_at(
        catalog::pg_rows(db.profile(), db.name(),
                         "SELECT (SELECT count(*) FROM customer) || ' ' || (SELECT count(*) FROM "
                         "orders) || ' ' || (SELECT count(*) FROM archive.inv) || ' ' || (SELECT "
                         "count(*) FROM reporting.summary) || ' ' || (SELECT last_value FROM "
                         "archive.inv_id_seq)")
            .rows.at(0),
        0);
  };
  const std::string tail =
      ", and a table is truncated only together with every table that refers to it. ";
  const struct {
    std::function<void()> run;
    std::string refusal;
  } cases[] = {
      {[&] {
         clear_tables(db.profile(), db.name(), {"customer", "orders"}, "truncate");
       },
       "Nothing was truncated: these tables are referred to from archive.inv, "
       "reporting.summary" +
           tail + "Select those too, or empty these tables instead."},
      {[&] { clear_tables(db.profile(), db.name(), {"customer"}, "truncate"); },
       "Nothing was truncated: these tables are referred to from archive.inv, orders, "
       "reporting.summary" +
           tail + "Select those too, or empty these tables instead."},
      {[&] { table_operation(db.profile(), db.name(), "customer", "truncate"); },
       "Nothing was truncated: \"customer\" is referred to from archive.inv, orders, "
       "reporting.summary" +
           tail +
           "Select those tables together with it and truncate them all, or empty it "
           "instead."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.run), c.refusal);
    EXPECT_EQ(held(), "2 1 2 1 2");
  }
}

TEST(ClearTablesServers, Sqlite) {
  for (const char* op : {"empty", "truncate"}) {
    SCOPED_TRACE(op);
    SqliteScratch db;
    db.sql(schema(" AUTOINCREMENT"));
    check_clearing(db, db.profile(), "", op);
    db.sql("INSERT INTO parent DEFAULT VALUES");
    auto r = catalog::open_session(db.profile(), "")->rows("SELECT MAX(id) FROM parent");
    EXPECT_EQ(catalog::text_at(r.rows.at(0), 0), std::string(op) == "truncate" ? "1" : "3");
  }
  // table_operation resets the counter for "empty" too, and answers the rows removed.
  SqliteScratch db;
  db.sql(
      "CREATE TABLE seq (id INTEGER PRIMARY KEY AUTOINCREMENT, a TEXT);"
      "INSERT INTO seq (a) VALUES ('x'), ('y');");
  EXPECT_EQ(table_operation(db.profile(), "", "seq", "empty"), 2u);
  db.sql("INSERT INTO seq (a) VALUES ('z')");
  auto r = catalog::open_session(db.profile(), "")->rows("SELECT id FROM seq");
  EXPECT_EQ(catalog::text_at(r.rows.at(0), 0), "1");
}

}  // namespace
}  // namespace quorsql::grid
