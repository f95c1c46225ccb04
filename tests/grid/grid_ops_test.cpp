// The grid operations against the real servers: each test owns a scratch
// database (or SQLite file) and drops it.
#include "grid/grid_ops.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "catalog/sources.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "grid/aggregate.hpp"
#include "grid/key_sql.hpp"
#include "grid/page_read.hpp"
#include "grid/page_sinks.hpp"
#include "grid/table_facts.hpp"
#include "query/catalog_epoch.hpp"
#include "query/query_run.hpp"
#include "records/write.hpp"
#include "support/pg_inheritance_fixture.hpp"
#include "support/scratch_db.hpp"
#include "support/tunnel_profile.hpp"
#include "table_rows.hpp"
#include "tunnel_road.hpp"

#include <fmt/core.h>

namespace quorsql::grid {
namespace {

using records::FilterOp;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;

// One engine's scratch behind one face, so every case runs on all three.
struct Db {
  virtual ~Db() = default;
  virtual void sql(const std::string& s) = 0;
  virtual const Connection& conn() = 0;
  virtual std::string database() = 0;
  virtual DbType engine() = 0;
  // Texts of every row of a query, NULL as "<null>".
  std::vector<std::string> rows(const std::string& q) { return rows_of(conn(), database(), q); }
  static std::vector<std::string> rows_of(const Connection& c, const std::string& d,
                                          const std::string& q) {
    return testing::rows_of(c, d, q);
  }
};

struct MysqlDb : Db {
  MysqlScratch s;
  void sql(const std::string& q) override { s.sql(q); }
  const Connection& conn() override { return s.profile(); }
  std::string database() override { return s.name(); }
  DbType engine() override { return DbType::mariadb; }
};
// The same MariaDB scratch, every grid call sent through the HTTP tunnel.
struct TunnelDb : MysqlDb {
  Connection tunnel = testing::tunnel_to(s.profile());
  const Connection& conn() override { return tunnel; }
};
struct PgDb : Db {
  PgScratch s;
  void sql(const std::string& q) override { s.sql(q); }
  const Connection& conn() override { return s.profile(); }
  std::string database() override { return s.name(); }
  DbType engine() override { return DbType::postgres; }
};
struct SqliteDb : Db {
  SqliteScratch s;
  void sql(const std::string& q) override { s.sql(q); }
  const Connection& conn() override { return s.profile(); }
  std::string database() override { return "ignored"; }
  DbType engine() override { return DbType::sqlite; }
};

enum class Road { mariadb, postgres, sqlite, tunnel };

class GridOps : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Road::postgres:
        QUORSQL_REQUIRE_SERVER(postgres);
        db = std::make_unique<PgDb>();
        break;
      case Road::sqlite:
        db = std::make_unique<SqliteDb>();
        break;
      case Road::tunnel:
        QUORSQL_REQUIRE_SERVER(mysql);
        QUORSQL_REQUIRE_SERVER(tunnel);
        db = std::make_unique<TunnelDb>();
        break;
      default:
        QUORSQL_REQUIRE_SERVER(mysql);
        db = std::make_unique<MysqlDb>();
        break;
    }
  }
  bool pg() const { return GetParam() == Road::postgres; }
  bool my() const { return GetParam() == Road::mariadb || GetParam() == Road::tunnel; }
  std::string text_type() const { return my() ? "VARCHAR(100)" : "TEXT"; }

  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  std::unique_ptr<Db> db;
};

TEST_P(GridOps, FilteredSortedPagesWithTotals) {
  db->sql("CREATE TABLE items (id INTEGER PRIMARY KEY, name " + text_type() + ", qty INTEGER)");
  db->sql(
      "INSERT INTO items VALUES (1, 'apple', 5), (2, 'a_b', 7), (3, 'axb', NULL), "
      "(4, 'pear', 0), (5, '', 9), (6, '50%', 1)");
  const auto& c = db->conn();
  const auto d = db->database();
  auto ids = [](const records::QueryResult& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(*row[0]);
    return out;
  };
  struct Case {
    const char* what;
    std::vector<records::FilterCond> conds;
    std::optional<std::string> search;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      // Every LIKE-family value is matched literally, wildcards included.
      {"underscore is literal in like", {{"name", FilterOp::like, "a_b"}}, {}, {"2"}},
      {"percent is literal in like", {{"name", FilterOp::like, "0%"}}, {}, {"6"}},
      {"underscore is literal in notlike",
       {{"name", FilterOp::notlike, "_"}},
       {},
       {"1", "3", "4", "5", "6"}},
      {"underscore is literal in starts", {{"name", FilterOp::starts, "a_"}}, {}, {"2"}},
      {"percent is literal in ends", {{"name", FilterOp::ends, "%"}}, {}, {"6"}},
      {"starts", {{"NAME", FilterOp::starts, "a"}}, {}, {"1", "2", "3"}},
      {"number compare", {{"qty", FilterOp::gt, "4"}}, {}, {"1", "2", "5"}},
      {"inlist", {{"id", FilterOp::inlist, "1, 4,9"}}, {}, {"1", "4"}},
      {"notinlist", {{"id", FilterOp::notinlist, "1,2,3,4"}}, {}, {"5", "6"}},
      {"empty", {{"name", FilterOp::empty, ""}}, {}, {"5"}},
      {"null", {{"qty", FilterOp::null, ""}}, {}, {"3"}},
      {"notempty and compare",
       {{"qty", FilterOp::notempty, ""}, {"qty", FilterOp::le, "1"}},
       {},
       {"4", "6"}},
      {"search over numbers and texts", {}, std::string(" 9 "), {"5"}},
      {"hostile value matches nothing", {{"name", FilterOp::eq, "x' OR '1'='1"}}, {}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    GridFilter f;
    f.conditions = k.conds;
    f.search = k.search;
    const auto r = query_table_data(c, d, "items", 100, 0, f, GridSort{"id", false});
    EXPECT_EQ(ids(r), k.ids);
    EXPECT_EQ(r.rows_total, k.ids.size());
  }
  const auto page = query_table_data(c, d, "items", 2, 1, std::nullopt, GridSort{"id", true});
  EXPECT_EQ(ids(page), (std::vector<std::string>{"5", "4"}));
  EXPECT_EQ(page.rows_total, 6u);
  EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "name", "qty"}));
  ASSERT_EQ(page.column_types.size(), 3u);
  EXPECT_FALSE(page.truncated);

  const auto past = query_table_data(c, d, "items", 10, 50, std::nullopt, std::nullopt);
  EXPECT_TRUE(past.rows.empty() && past.columns.empty() && past.column_types.empty());
  EXPECT_EQ(past.rows_total, 6u);
  const auto zero = query_table_data(c, d, "items", 0, 0, std::nullopt, std::nullopt);
  EXPECT_TRUE(zero.rows.empty());
  EXPECT_EQ(zero.rows_total, 6u);

  GridFilter bad;
  bad.conditions = {{"missing", FilterOp::eq, "1"}};
  EXPECT_EQ(error_of([&] { query_table_data(c, d, "items", 10, 0, bad, std::nullopt); }),
            "Unknown column: missing");
}

TEST_P(GridOps, IntegerFiltersCompareExactly) {
  // 2^53 and 2^53 + 1 are one value as doubles.
  db->sql("CREATE TABLE big (id INTEGER PRIMARY KEY, v BIGINT)");
  db->sql("INSERT INTO big VALUES (1, 9007199254740992), (2, 9007199254740993), (3, -5)");
  struct Case {
    records::FilterCond cond;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {{"v", FilterOp::eq, "9007199254740993"}, {"2"}},
      {{"v", FilterOp::ge, "9007199254740993"}, {"2"}},
      {{"v", FilterOp::lt, "9007199254740993"}, {"1", "3"}},
      {{"v", FilterOp::inlist, "9007199254740992, -5"}, {"1", "3"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cond.value);
    GridFilter f;
    f.conditions = {k.cond};
    const auto r =
        query_table_data(db->conn(), db->database(), "big", 10, 0, f, GridSort{"id", false});
    std::vector<std::string> ids;
    for (const auto& row : r.rows) ids.push_back(*row[0]);
    EXPECT_EQ(ids, k.ids);
    EXPECT_EQ(r.rows_total, k.ids.size());
  }
}

TEST_P(GridOps, KeptColumnsFollowSchemaChanges) {
  db->sql("CREATE TABLE items (id INTEGER PRIMARY KEY, qty INTEGER)");
  db->sql("INSERT INTO items VALUES (1, 5), (2, 7)");
  const auto& c = db->conn();
  const auto d = db->database();
  auto filter = [](const std::string& column, const std::string& value) {
    GridFilter f;
    f.conditions = {{column, FilterOp::eq, value}};
    return f;
  };
  // Reads and keeps the columns.
  EXPECT_EQ(query_table_data(c, d, "items", 10, 0, filter("qty", "7"), std::nullopt).rows.size(),
            1u);
  // A column added outside the program is found all the same.
  db->sql("ALTER TABLE items ADD COLUMN extra INTEGER");
  db->sql("UPDATE items SET extra = 3 WHERE id = 1");
  const auto added = query_table_data(c, d, "items", 10, 0, filter("extra", "3"), std::nullopt);
  ASSERT_EQ(added.rows.size(), 1u);
  EXPECT_EQ(added.columns.size(), 3u);
  // The user's own DDL: the dropped column is refused by name, not by the server.
  query::execute_query(c, d, "ALTER TABLE items DROP COLUMN extra", std::nullopt, std::nullopt);
  EXPECT_EQ(
      error_of([&] { query_table_data(c, d, "items", 10, 0, filter("extra", "3"), std::nullopt); }),
      "Unknown column: extra");
  // A column dropped outside the program is refused by name once the
  // catalog has been refreshed.
  query_table_data(c, d, "items", 10, 0, filter("qty", "5"), std::nullopt);
  db->sql("ALTER TABLE items DROP COLUMN qty");
  query::note_catalog_change();
  EXPECT_EQ(
      error_of([&] { query_table_data(c, d, "items", 10, 0, filter("qty", "5"), std::nullopt); }),
      "Unknown column: qty");
}

// A table moved away under an open grid (a database rename moves every
// table before it drops the old database) is answered as gone from where
// the grid reads it, whether its columns were kept or are read again, and
// whether the page filters or not; never as a column of it being unknown.
TEST_P(GridOps, ATableMovedAwayIsAnsweredAsGoneNotAsItsColumns) {
  db->sql("CREATE TABLE items (id INTEGER PRIMARY KEY, qty INTEGER)");
  db->sql("INSERT INTO items VALUES (1, 5), (2, 7)");
  const auto& c = db->conn();
  const auto d = db->database();
  GridFilter by_qty;
  by_qty.conditions = {{"qty", FilterOp::eq, "7"}};
  const GridSort by_id{"id", false};
  // Keeps the columns.
  ASSERT_EQ(query_table_data(c, d, "items", 10, 0, by_qty, by_id).rows.size(), 1u);

  const std::string away = d + "_away";
  std::string expected;
  switch (GetParam()) {
    case Road::postgres:
      db->sql("CREATE SCHEMA away");
      db->sql("ALTER TABLE items SET SCHEMA away");
      expected =
          "The table \"items\" is not in the schema \"public\" any more: it was dropped, "
          "renamed or moved to another schema; nothing was read.";
      break;
    case Road::sqlite:
      db->sql("ALTER TABLE items RENAME TO moved_items");
      expected =
          "The table \"items\" is not in the database file any more: it was dropped or "
          "renamed; nothing was read.";
      break;
    default:
      db->sql("CREATE DATABASE `" + away + "`");
      db->sql("RENAME TABLE `" + d + "`.items TO `" + away + "`.items");
      expected = "The table \"items\" is not in the database \"" + d +
                 "\" any more: it was dropped, renamed or moved to another database (a database "
                 "rename moves its tables first); nothing was read.";
      break;
  }
  struct Case {
    const char* what;
    std::optional<GridFilter> filter;
    std::optional<GridSort> sort;
  };
  const std::vector<Case> cases = {
      {"filtered and sorted", by_qty, by_id},
      {"sorted only", std::nullopt, by_id},
      {"the whole table", std::nullopt, std::nullopt},
  };
  for (bool refreshed : {false, true}) {
    // Once with the columns kept from before, once read again.
    if (refreshed) query::note_catalog_change();
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (refreshed ? ", columns read again" : ", columns kept"));
      EXPECT_EQ(error_of([&] { query_table_data(c, d, "items", 10, 0, k.filter, k.sort); }),
                expected);
    }
  }
  // The column statistics of the filtered grid read the same columns.
  EXPECT_EQ(error_of([&] { aggregate_column(c, d, "items", "qty", "INTEGER", by_qty); }), expected);
  // The moved table holds its rows where it went.
  const std::string moved_to = pg() ? "away.items" : my() ? "`" + away + "`.items" : "moved_items";
  EXPECT_EQ(db->rows("SELECT id, qty FROM " + moved_to + " ORDER BY id"),
            (std::vector<std::string>{"1|5", "2|7"}));
  if (my()) db->sql("DROP DATABASE `" + away + "`");
}

TEST_P(GridOps, SaveRowInsertAndUpdate) {
  const std::string id_col = my()   ? "id INT AUTO_INCREMENT PRIMARY KEY"
                             : pg() ? "id INT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"
                                    : "id INTEGER PRIMARY KEY";
  const std::string bin = my() ? "LONGBLOB" : pg() ? "BYTEA" : "BLOB";
  db->sql("CREATE TABLE t (" + id_col + ", note " + text_type() + ", state " + text_type() +
          " DEFAULT 'new', data " + bin + ")");
  const auto& c = db->conn();
  const auto d = db->database();
  const std::vector<std::string> all = {"id", "note", "state", "data"};
  // Untouched cells (null) are left out, so identity and default apply.
  EXPECT_EQ(
      save_row(c, d, "t", all, {std::nullopt, "", std::nullopt, std::nullopt}, {}, {}, true).rows,
      1u);
  EXPECT_EQ(save_row(c, d, "t", all, {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                     {"id"}, {}, true)
                .rows,
            1u);
  const std::string hostile = "it's \\ a ? %_ \"x\"\nline";
  EXPECT_EQ(save_row(c, d, "t", {"note", "data"}, {hostile, "bytes"}, {}, {}, true).rows, 1u);
  EXPECT_EQ(db->rows("SELECT id, note, state FROM t ORDER BY id"),
            (std::vector<std::string>{"1||new", "2|<null>|new", "3|" + hostile + "|new"}));

  EXPECT_EQ(save_row(c, d, "t", {"note", "state"}, {std::nullopt, ""}, {"id"}, {"1"}, false).rows,
            1u);
  EXPECT_EQ(db->rows("SELECT id, note, state FROM t WHERE id = 1"),
            (std::vector<std::string>{"1|<null>|"}));
  EXPECT_EQ(save_row(c, d, "t", {}, {}, {"id"}, {"1"}, false).rows, 0u);
  // The page tells NULL from the empty text and shows the bytes of a binary
  // column as their text when they are UTF-8, else by their size.
  // Bytes travel as the text the grid holds: raw on MariaDB, the hex form on
  // PostgreSQL (SQLite keeps the text as text).
  const std::string raw = pg() ? "\\xff0001" : std::string("\xff\x00\x01", 3);
  EXPECT_EQ(save_row(c, d, "t", {"data"}, {raw}, {"id"}, {"2"}, false).rows, 1u);
  const auto page = query_table_data(c, d, "t", 10, 0, std::nullopt, GridSort{"id", false});
  ASSERT_EQ(page.rows.size(), 3u);
  EXPECT_EQ(page.rows[0][1], std::nullopt);
  EXPECT_EQ(page.rows[0][2], "");
  EXPECT_EQ(page.rows[1][3], GetParam() == Road::sqlite ? raw : "<binary 3 bytes>");
  EXPECT_EQ(page.rows[2][3], "bytes");

  EXPECT_EQ(error_of([&] { save_row(c, d, "t", {"note"}, {"x"}, {"id"}, {"99"}, false); }),
            "No row of the table has these key values any more; nothing was saved.");
  EXPECT_EQ(error_of([&] { save_row(c, d, "t", {"note"}, {"x"}, {}, {}, false); }), kPkRequired);
  EXPECT_EQ(error_of([&] { save_row(c, d, "t", {"note"}, {"x"}, {"id"}, {std::nullopt}, false); }),
            kPkRequired);
  EXPECT_EQ(error_of([&] {
              save_row(c, d, "t", {"note"}, {"x"}, {"id", "note"}, {"1"}, false);
            }),
            kPkRequired);
  // A key that is no key: two rows match, nothing changes.
  db->sql("UPDATE t SET state = 'same'");
  EXPECT_EQ(error_of([&] { save_row(c, d, "t", {"note"}, {"x"}, {"state"}, {"same"}, false); }),
            "These key values match more than one row of the table; nothing was saved.");
  EXPECT_EQ(db->rows("SELECT COUNT(*) FROM t WHERE note = 'x'"), (std::vector<std::string>{"0"}));
  // The connection is usable after the refused transaction.
  EXPECT_EQ(save_row(c, d, "t", {"note"}, {"y"}, {"id"}, {"2"}, false).rows, 1u);
}

// A page names the cells it shows by their size, so a text that reads the
// same stays text: bytes of a byte column, NULL there, and on SQLite a BLOB
// value in a column of any declared type.
TEST_P(GridOps, PagesMarkTheCellsShownByTheirSize) {
  const std::string bin = my() ? "VARBINARY(10)" : pg() ? "BYTEA" : "BLOB";
  db->sql("CREATE TABLE b (id INTEGER PRIMARY KEY, note " + text_type() + ", data " + bin + ")");
  const std::string bytes = pg() ? "'\\xff0001'::bytea" : "X'ff0001'";
  db->sql("INSERT INTO b VALUES (1, '<binary 3 bytes>', " + bytes + "), (2, 'x', NULL)");
  const auto& c = db->conn();
  const auto d = db->database();
  auto page = query_table_data(c, d, "b", 10, 0, std::nullopt, GridSort{"id", false});
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0][1], "<binary 3 bytes>");
  EXPECT_EQ(page.rows[0][2], "<binary 3 bytes>");
  using Marks = std::vector<std::vector<uint64_t>>;
  EXPECT_EQ(page.binary_cells, (Marks{{0, 2, 3}}));
  EXPECT_NE(records::to_json(page).find(R"("binary_cells":[[0,2,3]])"), std::string::npos);

  if (GetParam() == Road::sqlite) {
    db->sql("UPDATE b SET note = X'00fe' WHERE id = 2");
    page = query_table_data(c, d, "b", 10, 0, std::nullopt, GridSort{"id", false});
    EXPECT_EQ(page.binary_cells, (Marks{{0, 2, 3}, {1, 1, 2}}));
  }
  // A page without such cells answers as before.
  page = query_table_data(c, d, "b", 10, 1, std::nullopt, GridSort{"id", false});
  ASSERT_EQ(page.rows.size(), 1u);
  if (GetParam() != Road::sqlite) {
    EXPECT_EQ(page.binary_cells, std::nullopt);
    EXPECT_EQ(records::to_json(page).find("binary_cells"), std::string::npos);
  }
}

TEST_P(GridOps, CompositeKeysExistingAndDelete) {
  db->sql("CREATE TABLE k (a INTEGER, b " + text_type() + ", v " + text_type() +
          ", PRIMARY KEY (a, b))");
  db->sql("INSERT INTO k VALUES (1, 'x', 'one'), (1, 'y', 'two'), (2, 'x', 'three')");
  const auto& c = db->conn();
  const auto d = db->database();
  EXPECT_EQ(existing_pk_values(c, d, "k", {"a", "b"}, {{"1", "y"}, {"3", "x"}, {"1", "y"}}),
            (std::vector<uint64_t>{0, 2}));
  EXPECT_TRUE(existing_pk_values(c, d, "k", {}, {}).empty());
  EXPECT_EQ(error_of([&] { existing_pk_values(c, d, "k", {}, {{"1"}}); }), kBadPk);
  EXPECT_EQ(error_of([&] { existing_pk_values(c, d, "k", {"a", "b"}, {{"1"}}); }), kBadPk);
  EXPECT_EQ(error_of([&] { delete_rows(c, d, "k", {"a", "b", "v"}, {{"1", "x"}}); }), kBadPk);

  EXPECT_EQ(save_row(c, d, "k", {"v"}, {"ONE"}, {"a", "b"}, {"1", "x"}, false).rows, 1u);
  // A tuple twice is one row; a missing one undoes the whole delete.
  EXPECT_EQ(error_of([&] {
              delete_rows(c, d, "k", {"a", "b"}, {{"1", "x"}, {"9", "z"}});
            }),
            "1 of the rows to delete no longer exist in the table; nothing was deleted.");
  EXPECT_EQ(db->rows("SELECT COUNT(*) FROM k"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(delete_rows(c, d, "k", {"a", "b"}, {{"1", "x"}, {"2", "x"}, {"1", "x"}}).rows, 2u);
  EXPECT_EQ(db->rows("SELECT a, b, v FROM k"), (std::vector<std::string>{"1|y|two"}));
  EXPECT_EQ(delete_rows(c, d, "k", {}, {}).rows, 0u);
}

TEST_P(GridOps, DeleteChunkBoundaries) {
  EXPECT_EQ(delete_chunk_size(1), 1000u);
  EXPECT_EQ(delete_chunk_size(3), 333u);
  EXPECT_EQ(delete_chunk_size(1001), 1u);
  db->sql("CREATE TABLE big (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER)");
  std::string values;
  for (int i = 1; i <= 2600; ++i)
    values += (i > 1 ? "," : "") + fmt::format("({0},{0},{0},{0})", i);
  db->sql("INSERT INTO big VALUES " + values);
  Tuples one, three;
  for (int i = 1; i <= 2500; ++i) one.push_back({std::to_string(i)});
  EXPECT_EQ(delete_rows(db->conn(), db->database(), "big", {"id"}, one).rows, 2500u);
  db->sql("CREATE TABLE big3 (a INTEGER, b INTEGER, c INTEGER, PRIMARY KEY (a, b, c))");
  db->sql(
      "INSERT INTO big3 SELECT a, b, c FROM (SELECT id AS a, id AS b, id AS c FROM big "
      "UNION ALL SELECT 0, 0, 0) s");
  std::string more;
  for (int i = 1; i <= 1000; ++i) more += (i > 1 ? "," : "") + fmt::format("({0},1,1)", i + 5000);
  db->sql("INSERT INTO big3 VALUES " + more);
  for (int i = 1; i <= 1000; ++i) three.push_back({std::to_string(i + 5000), "1", "1"});
  EXPECT_EQ(delete_rows(db->conn(), db->database(), "big3", {"a", "b", "c"}, three).rows, 1000u);
  EXPECT_EQ(db->rows("SELECT COUNT(*) FROM big3"), (std::vector<std::string>{"101"}));
}

TEST_P(GridOps, HostileNamesReachOnlyTheirTable) {
  const std::string q = pg() || !my() ? "\"" : "`";
  // Names holding the engine's quote character, a semicolon and a comment.
  const std::string table = my() ? "we`ird; --t" : "we\"ird; --t";
  const std::string column = my() ? "co`l" : "co\"l";
  auto quoted = [&](const std::string& n) {
    std::string out = q;
    for (char ch : n) {
      if (std::string(1, ch) == q) out += q;
      out += ch;
    }
    return out + q;
  };
  db->sql("CREATE TABLE " + quoted(table) + " (id INTEGER PRIMARY KEY, " + quoted(column) + " " +
          text_type() + ")");
  db->sql("CREATE TABLE bystander (id INTEGER PRIMARY KEY, v " + text_type() + ")");
  db->sql("INSERT INTO bystander VALUES (1, 'keep')");
  const auto& c = db->conn();
  const auto d = db->database();
  const std::string value = "'); DELETE FROM bystander; --";
  EXPECT_EQ(save_row(c, d, table, {"id", column}, {"1", value}, {}, {}, true).rows, 1u);
  EXPECT_EQ(save_row(c, d, table, {column}, {value + "?"}, {"id"}, {"1"}, false).rows, 1u);
  GridFilter f;
  f.conditions = {{column, FilterOp::eq, value + "?"}};
  const auto page = query_table_data(c, d, table, 10, 0, f, GridSort{column, true});
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0][1], value + "?");
  EXPECT_EQ(existing_pk_values(c, d, table, {"id"}, {{"1"}}), (std::vector<uint64_t>{0}));
  EXPECT_EQ(save_query_row(c, d, table, {"id", column}, {"1", value + "?"}, {column}, {"z"}).rows,
            1u);
  EXPECT_EQ(delete_rows(c, d, table, {"id"}, {{"1"}}).rows, 1u);
  EXPECT_EQ(db->rows("SELECT id, v FROM bystander"), (std::vector<std::string>{"1|keep"}));
}

TEST_P(GridOps, QueryRowWriteBack) {
  db->sql("CREATE TABLE r (a " + text_type() + ", b " + text_type() + ", c " + text_type() + ")");
  db->sql("INSERT INTO r VALUES ('a', NULL, 'c'), ('d', 'e', 'f'), ('d', 'e', 'f')");
  const auto& c = db->conn();
  const auto d = db->database();
  EXPECT_EQ(save_query_row(c, d, "r", {"a", "b", "c"}, {"a", std::nullopt, "c"}, {"b", "c"},
                           {"B", std::nullopt})
                .rows,
            1u);
  EXPECT_EQ(db->rows("SELECT a, b, c FROM r WHERE a = 'a'"),
            (std::vector<std::string>{"a|B|<null>"}));
  EXPECT_EQ(save_query_row(c, d, "r", {"a"}, {"a"}, {}, {}).rows, 0u);
  EXPECT_EQ(error_of([&] {
              save_query_row(c, d, "r", {"a", "b", "c"}, {"d", "e", "f"}, {"a"}, {"x"});
            }),
            "The row's values match more than one row of the table; nothing was saved.");
  EXPECT_EQ(error_of([&] { save_query_row(c, d, "r", {"a"}, {"zz"}, {"a"}, {"x"}); }),
            "No row of the table matches the row's values any more; nothing was saved.");
  EXPECT_EQ(db->rows("SELECT COUNT(*) FROM r WHERE a = 'x'"), (std::vector<std::string>{"0"}));
  if (GetParam() != Road::postgres) return;
  // A table of another schema, beside one of the same name in the current
  // one: the row is saved in the schema named, and only there.
  db->sql("DROP SCHEMA IF EXISTS \"q.s\" CASCADE");
  db->sql("CREATE SCHEMA \"q.s\"");
  db->sql("CREATE TABLE \"q.s\".r (a uuid, b text)");
  db->sql("INSERT INTO \"q.s\".r VALUES ('00000000-0000-0000-0000-000000000001', 'a')");
  db->sql("INSERT INTO r VALUES ('00000000-0000-0000-0000-000000000001', 'a', 'c')");
  EXPECT_EQ(save_query_row(c, d, "r", {"a", "b"}, {"00000000-0000-0000-0000-000000000001", "a"},
                           {"b"}, {"moved"}, std::string("q.s"))
                .rows,
            1u);
  EXPECT_EQ(db->rows("SELECT b FROM \"q.s\".r"), (std::vector<std::string>{"moved"}));
  EXPECT_EQ(db->rows("SELECT COUNT(*) FROM r WHERE b = 'moved'"), (std::vector<std::string>{"0"}));
  db->sql("DROP SCHEMA \"q.s\" CASCADE");
}

INSTANTIATE_TEST_SUITE_P(Engines, GridOps,
                         ::testing::Values(Road::mariadb, Road::postgres, Road::sqlite,
                                           Road::tunnel),
                         [](const auto& info) {
                           switch (info.param) {
                             case Road::mariadb:
                               return std::string("MariaDB");
                             case Road::postgres:
                               return std::string("PostgreSQL");
                             case Road::sqlite:
                               return std::string("SQLite");
                             default:
                               return std::string("Tunnel");
                           }
                         });

TEST(GridPostgres, JsonbUuidKeysAndZonedTimes) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql("CREATE TABLE j (id UUID PRIMARY KEY, doc JSONB, at TIMESTAMPTZ, n BIGINT, raw BYTEA)");
  const auto& c = db.profile();
  const auto d = db.name();
  const std::string id = "0b1d0f5e-8a3c-4c1e-9d2a-3f6f0c7e1a22";
  EXPECT_EQ(
      save_row(c, d, "j", {"id", "doc", "at", "n", "raw"},
               {id, "{\"k\": [1, 2]}", "2024-01-02 03:04:05+02", "7", "\\x00ff"}, {}, {}, true)
          .rows,
      1u);
  EXPECT_EQ(save_row(c, d, "j", {"doc"}, {"{\"k\": \"it's\"}"}, {"id"}, {id}, false).rows, 1u);
  EXPECT_EQ(existing_pk_values(c, d, "j", {"id"}, {{id}}), (std::vector<uint64_t>{0}));
  const auto session = open_grid_session(c, d);
  const Place s = place_of(*session, d);
  const auto r = rows_kept(
      s.session, "SELECT doc->>'k', at = '2024-01-02 01:04:05+00', octet_length(raw) FROM j", {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "it's");
  EXPECT_EQ(r.rows[0][1], "t");  // the +02 offset was kept, not dropped
  EXPECT_EQ(r.rows[0][2], "2");
  const auto page = query_table_data(c, d, "j", 10, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(page.column_types[0], "UUID");
  GridFilter f;
  f.conditions = {{"n", FilterOp::ge, "7"}, {"doc", FilterOp::like, "it's"}};
  EXPECT_EQ(query_table_data(c, d, "j", 10, 0, f, std::nullopt).rows_total, 1u);
  EXPECT_THROW(existing_pk_values(c, d, "j", {"id"}, {{"not-a-uuid"}}), Error);
  // A NUL inside a text would be cut off by the driver: refused, row untouched.
  EXPECT_THROW(save_row(c, d, "j", {"doc"}, {std::string("\"a\0b\"", 5)}, {"id"}, {id}, false),
               Error);
  EXPECT_EQ(rows_kept(s.session, "SELECT doc->>'k' FROM j", {}).rows[0][0], "it's");
}

// json keeps its text as stored (order, spaces, a key twice), jsonb shows
// its normal form; a row of a keyless table with json and xml, which have
// no equality operator, is found by its values' text and saved.
TEST(GridPostgres, JsonKeepsItsTextAndKeylessRowsSaveByIt) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  const std::string doc = R"({"b": 1,  "a" : 2, "a": 3})";
  db.sql("CREATE TABLE k (doc json, jb jsonb, x xml, tag text)");
  db.sql("INSERT INTO k VALUES ('" + doc + "', '" + doc +
         "', '<a> x </a>', 't1'), (NULL, NULL, "
         "NULL, 't0')");
  const auto& c = db.profile();
  const auto d = db.name();
  const auto page = query_table_data(c, d, "k", 10, 0, std::nullopt, std::nullopt);
  ASSERT_EQ(page.rows.size(), 2u);
  const records::Row& row = page.rows[0][3] == "t1" ? page.rows[0] : page.rows[1];
  EXPECT_EQ(row[0], doc);
  EXPECT_EQ(row[1], R"({"a":3,"b":1})");
  EXPECT_EQ(row[2], "<a> x </a>");
  EXPECT_EQ(save_query_row(c, d, "k", {"doc", "jb", "x", "tag"}, {row[0], row[1], row[2], row[3]},
                           {"tag"}, {"t2"})
                .rows,
            1u);
  const auto session = open_grid_session(c, d);
  const Place s = place_of(*session, d);
  const auto back = rows_kept(s.session, "SELECT doc::text, tag FROM k WHERE tag <> 't0'", {});
  ASSERT_EQ(back.rows.size(), 1u);
  EXPECT_EQ(back.rows[0][0], doc);
  EXPECT_EQ(back.rows[0][1], "t2");
}

// A new row that a rule stores instead of the INSERT (PostgreSQL answers
// 0 then) is counted by what the table shows afterwards: through
// conditional rules into inheriting tables, through a view's INSTEAD rule,
// and none where the rule throws the row away.
TEST(GridPostgres, NewRowsStoredByInsertRulesAreCounted) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql(test::kPgInheritanceFixture);
  db.sql(
      "CREATE TABLE base (id int, doc json, note text);"
      "CREATE VIEW shown AS SELECT id, doc, note FROM base;"
      "CREATE RULE shown_in AS ON INSERT TO shown DO INSTEAD INSERT INTO base VALUES (new.id, "
      "new.doc, upper(new.note));"
      "CREATE TABLE dropped (id int);"
      "CREATE RULE dropped_in AS ON INSERT TO dropped DO INSTEAD NOTHING");
  const auto& c = db.profile();
  const auto d = db.name();
  struct Case {
    const char* table;
    std::vector<std::string> names;
    Values values;
    uint64_t answer;
  };
  const Case cases[] = {
      {"pay", {"id", "amount", "at"}, {"7", "7.25", "2020-01-09"}, 1},
      {"pay", {"id", "amount", "at"}, {"8", "8", "2020-03-01"}, 1},
      // The view shows the row with the rule's own change.
      {"shown", {"id", "doc", "note"}, {"1", R"({"a": 1})", "note"}, 1},
      {"dropped", {"id"}, {"1"}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    EXPECT_EQ(save_row(c, d, k.table, k.names, k.values, {}, {}, true).rows, k.answer);
  }
  const auto session = open_grid_session(c, d);
  const Place s = place_of(*session, d);
  EXPECT_EQ(rows_kept(s.session,
                      "SELECT string_agg(tableoid::regclass || ':' || id || ':' || amount, ',' "
                      "ORDER BY id) FROM pay WHERE id > 3",
                      {})
                .rows.at(0)
                .at(0),
            "pay_a:7:7.25,pay_b:8:8.00");
  EXPECT_EQ(rows_kept(s.session, "SELECT count(*)::text, min(note) FROM base", {}).rows.at(0),
            (catalog::TextRow{"1", "NOTE"}));
  EXPECT_EQ(rows_kept(s.session, "SELECT count(*)::text FROM dropped", {}).rows.at(0).at(0), "0");
}

// The total and the page are of one moment: rows committed while the page
// is read (here between the view's slow count and its slow page) show in
// neither or in both. The view sleeps once per statement.
TEST(GridPostgres, TotalAndPageAreOfOneSnapshot) {
  QUORSQL_REQUIRE_SERVER(postgres);
  PgScratch db;
  db.sql(
      "CREATE TABLE base (id int);"
      "INSERT INTO base SELECT generate_series(1, 10);"
      "CREATE VIEW slow AS SELECT b.* FROM base b CROSS JOIN (SELECT pg_sleep(0.4)) s");
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    db.sql("INSERT INTO base SELECT generate_series(11, 15)");
  });
  records::QueryResult page;
  try {
    page = query_table_data(db.profile(), db.name(), "slow", 100, 0, std::nullopt, std::nullopt);
  } catch (...) {
    writer.join();
    throw;
  }
  writer.join();
  EXPECT_EQ(page.rows_total, 10u);
  EXPECT_EQ(page.rows.size(), page.rows_total);
  // The rows came in meanwhile and the next page sees them.
  EXPECT_EQ(Db::rows_of(db.profile(), db.name(), "SELECT count(*) FROM base"),
            (std::vector<std::string>{"15"}));
}

// A page the tunnel's endpoint cut short says so and keeps the rows that
// came, named and shown as the direct road shows them.
TEST(GridTunnel, APageTheEndpointCutShortSaysSo) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql("CREATE TABLE p (id INT PRIMARY KEY, b VARBINARY(8), bits BIT(5), note VARCHAR(10))");
  db.sql(
      "INSERT INTO p VALUES (1, 'ab', b'10101', 'one'), (2, X'00FF', b'0', NULL), "
      "(3, NULL, NULL, 'three')");
  Connection cut = testing::tunnel_to(db.profile());
  cut.http_tunnel->url = testenv::capped_tunnel_url(2);
  // Unsorted, as a sort would first read the column list, which the host
  // cuts short too. The key gives the order.
  const auto whole =
      query_table_data(db.profile(), db.name(), "p", 10, 0, std::nullopt, std::nullopt);
  const auto part = query_table_data(cut, db.name(), "p", 10, 0, std::nullopt, std::nullopt);
  EXPECT_FALSE(whole.truncated);
  ASSERT_EQ(whole.rows.size(), 3u);
  EXPECT_TRUE(part.truncated);
  EXPECT_EQ(part.rows_total, 3u);
  EXPECT_EQ(part.columns, whole.columns);
  EXPECT_EQ(part.column_types, (std::vector<std::string>{"INT", "VARBINARY", "BIT", "VARCHAR"}));
  EXPECT_EQ(part.column_types, whole.column_types);
  ASSERT_EQ(part.rows.size(), 2u);
  EXPECT_EQ(part.rows[0], (records::Row{"1", "ab", "21", "one"}));
  EXPECT_EQ(part.rows[1], (records::Row{"2", "<binary 2 bytes>", "0", std::nullopt}));
  EXPECT_EQ(part.rows[0], whole.rows[0]);
  EXPECT_EQ(part.rows[1], whole.rows[1]);
}

// A FLOAT through the tunnel shows every digit, as directly (the server's
// own text of a FLOAT has six): in a page of its own place, filtered and
// sorted or not.
TEST(GridTunnel, FloatPagesShowWhatTheDirectRoadShows) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch db;
  db.sql(
      "CREATE TABLE f (id INT PRIMARY KEY, x FLOAT, u FLOAT UNSIGNED, s FLOAT(7,2), "
      "h INT INVISIBLE)");
  db.sql(
      "INSERT INTO f (id, x, u, s, h) VALUES (1, 16777216, 0.1, 1.25, 9), "
      "(2, -1.17549435e-38, 3.4e38, NULL, 9), (3, 123456.7, 1, 2, 9), (4, NULL, 16777217, 3, 9)");
  const Connection tunnel = testing::tunnel_to(db.profile());
  GridFilter some;
  some.conditions = {{"id", FilterOp::ge, "2"}};
  GridSort by_x{"x", false};
  struct Case {
    const char* what;
    uint32_t limit, offset;
    std::optional<GridFilter> filter;
    std::optional<GridSort> sort;
  };
  for (const Case& c : std::vector<Case>{{"the whole table", 10, 0, {}, {}},
                                         {"a page after the first", 2, 1, {}, {}},
                                         {"filtered and sorted", 2, 0, some, by_x}}) {
    SCOPED_TRACE(c.what);
    const auto want =
        query_table_data(db.profile(), db.name(), "f", c.limit, c.offset, c.filter, c.sort);
    const auto got = query_table_data(tunnel, db.name(), "f", c.limit, c.offset, c.filter, c.sort);
    EXPECT_EQ(got.columns, want.columns);
    EXPECT_EQ(got.column_types, want.column_types);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.rows_total, want.rows_total);
    EXPECT_FALSE(got.truncated);
  }
  const auto first = query_table_data(tunnel, db.name(), "f", 1, 0, std::nullopt, std::nullopt);
  ASSERT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(first.rows[0], (records::Row{"1", "16777216", "0.1", "1.25"}));
}

// A page without values and a filtered one show every value with the same
// text and type, FLOAT at its full precision (the server's own text of a
// FLOAT has six digits).
TEST(GridMariadb, PlainAndFilteredPagesShowTheSameTexts) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql(
      "CREATE TABLE v (id INT PRIMARY KEY, d DOUBLE, f FLOAT, n DECIMAL(30,10), b BIT(12), "
      "t TIME(3), dt DATETIME(6), ts TIMESTAMP(2) NULL, dd DATE, y YEAR, "
      "z INT(6) UNSIGNED ZEROFILL, u BIGINT UNSIGNED, j JSON, bl BLOB, vb VARBINARY(8), "
      "e ENUM('a','b'), st SET('x','y'), tx TEXT)");
  db.sql(
      "INSERT INTO v VALUES "
      "(1, 0.1, 0.1, 12345678901234567890.0123456789, b'101', '-838:59:58.999', "
      "'2024-02-29 23:59:59.000001', '2038-01-19 03:14:07.99', '1000-01-01', 1901, 42, "
      "18446744073709551615, '{\"k\": [1, 2.5]}', x'00ff', 'ab', 'b', 'x,y', 'ünï\ttab'), "
      "(2, 1e300, 3.4e38, -0.0000000001, b'111111111111', '838:59:59', '9999-12-31 23:59:59', "
      "NULL, '2024-01-02', 2155, 0, 0, 'null', '', x'41', 'a', '', ''), "
      "(3, -2.5e-300, -1.17549435e-38, 0, b'0', '00:00:00', '2000-01-01 00:00:00', "
      "'1970-01-01 00:00:01', '0000-00-00', 0, 999999, 9223372036854775808, '[]', NULL, NULL, "
      "NULL, NULL, NULL)");
  const auto& c = db.profile();
  const auto plain = query_table_data(c, db.name(), "v", 10, 0, std::nullopt, std::nullopt);
  GridFilter every;
  every.conditions = {{"id", FilterOp::ge, "0"}};
  const auto bound = query_table_data(c, db.name(), "v", 10, 0, every, std::nullopt);
  ASSERT_EQ(plain.rows.size(), 3u);
  EXPECT_EQ(plain.columns, bound.columns);
  EXPECT_EQ(plain.column_types, bound.column_types);
  for (size_t r = 0; r < plain.rows.size(); ++r)
    for (size_t i = 0; i < plain.columns.size(); ++i)
      EXPECT_EQ(plain.rows[r][i], bound.rows[r][i]) << plain.columns[i] << " of row " << r + 1;
  EXPECT_EQ(plain.rows[0][1], "0.1");
  EXPECT_EQ(plain.rows[0][5], "-838:59:58.999");
  EXPECT_EQ(plain.rows[0][10], "000042");
  EXPECT_EQ(plain.rows[2][2], "-1.1754944e-38");
  EXPECT_EQ(plain.rows[0][13], "<binary 2 bytes>");
}

// A page read through the text protocol shows what the prepared one shows,
// for every type the grid draws but FLOAT of no fixed scale (the server's
// text keeps six of its digits): the same names, types and cell texts.
// The page of a table whose kept columns hold no FLOAT is read as text;
// a FLOAT added outside the program (the catalog's count does not move)
// must still show every digit, as a page read from fresh columns does,
// not the text protocol's six.
TEST(GridMariadb, AFloatAddedOutsideTheProgramKeepsItsDigits) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
  db.sql("INSERT INTO t VALUES (1, 'a'), (2, NULL)");
  auto f_cells = [&] {
    const auto page =
        query_table_data(db.profile(), db.name(), "t", 10, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(page.rows_total, 2u);
    std::vector<records::Cell> out;
    for (const auto& row : page.rows) out.push_back(row.back());
    return std::make_pair(page.columns, out);
  };
  ASSERT_EQ(f_cells().first, (std::vector<std::string>{"id", "v"}));
  db.sql("ALTER TABLE t ADD COLUMN f FLOAT");
  db.sql("UPDATE t SET f = 0.1234567 WHERE id = 1");
  const auto got = f_cells();
  forget_table_facts();
  const auto want = f_cells();
  ASSERT_EQ(want.first, (std::vector<std::string>{"id", "v", "f"}));
  EXPECT_NE(want.second[0], "0.123457");
  EXPECT_EQ(got, want);
}

TEST(GridMariadb, TextPagesShowWhatPreparedPagesShow) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql(
      "CREATE TABLE v (id INT PRIMARY KEY, d DOUBLE, fs FLOAT(7,2), n DECIMAL(30,10), "
      "b BIT(12), t TIME(3), dt DATETIME(6), ts TIMESTAMP(2) NULL, dd DATE, y YEAR, "
      "z INT(6) UNSIGNED ZEROFILL, u BIGINT UNSIGNED, j JSON, bl BLOB, vb VARBINARY(8), "
      "e ENUM('a','b'), st SET('x','y'), tx TEXT, g POINT NULL, ti TINYINT, de DECIMAL(5,0))");
  db.sql(
      "INSERT INTO v VALUES "
      "(1, 0.1, 12.5, 12345678901234567890.0123456789, b'101', '-838:59:58.999', "
      "'2024-02-29 23:59:59.000001', '2038-01-19 03:14:07.99', '1000-01-01', 1901, 42, "
      "18446744073709551615, '{\"k\": [1, 2.5]}', x'00ff', 'ab', 'b', 'x,y', 'ünï\ttab', "
      "POINT(1, 2), -128, -99999), "
      "(2, 1e300, -0.01, -0.0000000001, b'111111111111', '838:59:59', '9999-12-31 23:59:59', "
      "NULL, '2024-01-02', 2155, 0, 0, 'null', '', x'41', 'a', '', '', NULL, 127, 0), "
      "(3, -2.5e-300, 99999.99, 0, b'0', '00:00:00', '2000-01-01 00:00:00', "
      "'1970-01-01 00:00:01', '0000-00-00', 0, 999999, 9223372036854775808, '[]', NULL, NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL), "
      "(4, 123456789012345680000, 0, 1, b'1', '-00:00:00.5', '1000-01-01 00:00:00', NULL, NULL, "
      "NULL, NULL, NULL, NULL, x'', x'', NULL, NULL, 'a''b\\\\c', NULL, 0, 5)");
  const auto session = open_grid_session(db.profile(), db.name());
  const Place s = place_of(*session, db.name());
  const std::string sql = "SELECT * FROM " + table_name(s, "v") + " ORDER BY id";
  const auto prepared = read_page(s.session, sql, {});
  records::QueryResult text;
  ResultPageSink rows(text);
  text.truncated = text_page(s.session, sql, rows);
  ASSERT_EQ(prepared.rows.size(), 4u);
  EXPECT_EQ(text.columns, prepared.columns);
  EXPECT_EQ(text.column_types, prepared.column_types);
  ASSERT_EQ(text.rows.size(), prepared.rows.size());
  for (size_t r = 0; r < prepared.rows.size(); ++r)
    for (size_t i = 0; i < prepared.columns.size(); ++i)
      EXPECT_EQ(text.rows[r][i], prepared.rows[r][i]) << prepared.columns[i] << " of row " << r + 1;
  EXPECT_EQ(text.binary_cells, prepared.binary_cells);
  EXPECT_FALSE(text.truncated);
  EXPECT_EQ(text.rows[0][1], "0.1");
  EXPECT_EQ(text.rows[3][17], "a'b\\c");
}

// Filter values reach the server as the user typed them, whatever they
// hold, on a table without FLOAT (written into the statement) and on one
// with FLOAT (bound): each page holds exactly the rows the database matches.
TEST(GridMariadb, FilterValuesMatchAsTypedOnEveryReading) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  const std::vector<std::string> texts = {
      "plain", "it's", "back\\slash", "both\\'", "q?m", "50%", "\\'; DROP TABLE t; -- ", "ünï"};
  for (const char* table : {"t", "tf"}) {
    SCOPED_TRACE(table);
    db.sql(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, `c?` VARCHAR(40), x {})", table,
                       std::string(table) == "t" ? "DOUBLE" : "FLOAT"));
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto session = open_grid_session(db.profile(), db.name());
      const Place s = place_of(*session, db.name());
      execute_kept(s.session,
                   fmt::format("INSERT INTO {} VALUES (?, ?, 0.5)", table_name(s, table)),
                   {std::to_string(i + 1), texts[i]});
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      GridFilter f;
      f.conditions = {{"c?", FilterOp::eq, texts[i]}};
      const auto page =
          query_table_data(db.profile(), db.name(), table, 10, 0, f, GridSort{"id", false});
      ASSERT_EQ(page.rows.size(), 1u);
      EXPECT_EQ(page.rows_total, 1u);
      EXPECT_EQ(page.rows[0], (records::Row{std::to_string(i + 1), texts[i], "0.5"}));
    }
    GridFilter like;
    like.conditions = {{"c?", FilterOp::like, "\\"}};
    const auto slashes =
        query_table_data(db.profile(), db.name(), table, 10, 0, like, GridSort{"id", false});
    ASSERT_EQ(slashes.rows.size(), 3u);
    EXPECT_EQ(slashes.rows[0][0], "3");
    EXPECT_EQ(slashes.rows[2][0], "7");
  }
  const auto session = open_grid_session(db.profile(), db.name());
  const Place s = place_of(*session, db.name());
  EXPECT_EQ(rows_kept(s.session, "SELECT COUNT(*) FROM " + table_name(s, "t"), {}).rows.at(0).at(0),
            "8");
}

// A table the account may not read shows no columns either: it is the
// server's refusal the page answers, not a gone table or unknown column.
TEST(GridMariadb, ATableTheAccountMayNotReadIsRefusedByTheServer) {
  QUORSQL_REQUIRE_SERVER(mysql);
  MysqlScratch db;
  db.sql("CREATE TABLE open_t (id INT PRIMARY KEY)");
  db.sql("CREATE TABLE closed_t (id INT PRIMARY KEY)");
  const std::string user = test::unique_name("qgrid");
  db.sql("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw'");
  db.sql("GRANT SELECT ON `" + db.name() + "`.open_t TO '" + user + "'@'%'");
  Connection limited = db.profile();
  limited.id = test::unique_name("limited-");
  limited.username = user;
  limited.password = "pw";
  const GridSort by_id{"id", false};
  EXPECT_TRUE(
      query_table_data(limited, db.name(), "open_t", 10, 0, std::nullopt, by_id).rows.empty());
  try {
    query_table_data(limited, db.name(), "closed_t", 10, 0, std::nullopt, by_id);
    ADD_FAILURE() << "a page of a table the account may not read";
  } catch (const Error& e) {
    EXPECT_TRUE(is_mysql_error(e, 1142)) << e.what();
  }
  connections::close_pools(limited, db.name());
  db.sql("DROP USER '" + user + "'@'%'");
}

}  // namespace
}  // namespace quorsql::grid
