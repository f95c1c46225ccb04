// The trading company of tests/data/northwind: thirteen SQLite tables,
// five keyed by text, copied through the wizard's calls. What each
// destination holds is read back from its own catalog and rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/build_paths.hpp"
#include "support/scratch_db.hpp"
#include "transfer/destination_keys.hpp"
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
using testing::Side;

// Copies the Northwind data from SQLite to MariaDB and PostgreSQL and compares what arrives with
// the source. Each test fills a scratch source, and those on keys first build a plan and look for
// its notes, then run the copy with the same options and read the destination's catalogue and
// rows. Two smaller schemas cover texts too long for an index and for a primary key. The last test
// copies the tables and then the views over them, because a view can only be created where its
// tables exist. Helpers quote names for each engine, since many names contain spaces.
const std::vector<std::string> kTables = {"Categories",   "CustomerDemographics",
                                          "Customers",    "CustomerCustomerDemo",
                                          "Employees",    "Regions",
                                          "Territories",  "EmployeeTerritories",
                                          "Shippers",     "Suppliers",
                                          "Products",     "Orders",
                                          "Order Details"};

// A failed ASSERT returns only from this helper, so the calling test goes on with an empty
// database and reports further failures. Look at the first failure, which prints the path.
void load_northwind(SqliteScratch& db) {
  std::ifstream in(QUORSQL_NORTHWIND_SQL, std::ios::binary);
  ASSERT_TRUE(in) << QUORSQL_NORTHWIND_SQL;
  std::ostringstream text;
  text << in.rdbuf();
  db.sql(text.str());
}

// An empty result means neither errors nor warnings, so comparing it with "" checks both and
// prints the offending lines when it fails.
std::string problems(const std::vector<TransferTableReport>& reports) {
  std::string out;
  for (const auto& r : reports) {
    if (r.error) out += r.table + ": " + *r.error + "\n";
    for (const auto& w : r.warnings) out += r.table + " (warning): " + w + "\n";
  }
  return out;
}

// The count is returned as text so that results from different engines compare directly.
std::string count(const Side& s, const std::string& table) {
  const auto q = s.profile.db_type == DbType::postgres ? "\"" + table + "\""
                 : s.profile.db_type == DbType::sqlite ? "[" + table + "]"
                                                       : "`" + table + "`";
  return testing::text_of(testing::select(s, "SELECT COUNT(*) FROM " + q).at(0).at(0));
}

// Returns a reference into the plan, so the plan must outlive its use. A missing table throws,
// which GoogleTest records as a failure of the running test.
const records::TransferTablePlan& planned(const records::TransferPlan& plan,
                                          const std::string& table) {
  for (const auto& t : plan.tables)
    if (t.table == table) return t;
  throw std::runtime_error("no plan for " + table);
}

// Every table arrives on MariaDB with its text key as a VARCHAR as wide as
// its longest value, which the plan says, and every foreign key with it.
TEST(NorthwindServers, TablesKeyedByTextArriveOnMariadbWithTheirKeys) {
  QUORSQL_REQUIRE_SERVER(mysql);
  SqliteScratch src;
  load_northwind(src);
  const Side from{src.profile(), "main"};
  MysqlScratch my;
  const Side dst{my.profile(), my.name()};
  // The width comes from the data, not from the declared type: the longest CustomerID has 5
  // characters, so the plan announces VARCHAR(5). MariaDB cannot index a LONGTEXT column without a
  // prefix length.
  const auto plan = build_transfer_plan(src.profile(), "main", kTables, dst.profile,
                                        testing::full_copy(100), {}, dst.db);
  EXPECT_TRUE(testing::has(planned(plan, "Customers").notes,
                           "typeChanged: CustomerID: LONGTEXT → VARCHAR(5) (key column, longest "
                           "value 5)"))
      << testing::joined(planned(plan, "Customers").notes);
  // A key column that only references another table's key takes the same rule.
  EXPECT_TRUE(testing::has(planned(plan, "Orders").notes,
                           "typeChanged: CustomerID: LONGTEXT → VARCHAR(5) (key column, longest "
                           "value 5)"))
      << testing::joined(planned(plan, "Orders").notes);
  testing::Events events;
  const auto reports = transfer_tables(src.profile(), "main", kTables, dst.profile, dst.db,
                                       testing::full_copy(100), events.sink());
  EXPECT_EQ(problems(reports), "");
  for (const auto& t : kTables) EXPECT_EQ(count(dst, t), count(from, t)) << t;
  const auto keys = testing::destination_keys(dst);
  // Each entry reads as table, index name and columns, the columns joined by commas without spaces
  // and in key order.
  for (const std::string key :
       {"CustomerCustomerDemo PRIMARY CustomerID,CustomerTypeID",
        "CustomerDemographics PRIMARY CustomerTypeID", "Customers PRIMARY CustomerID",
        "EmployeeTerritories PRIMARY EmployeeID,TerritoryID", "Territories PRIMARY TerritoryID",
        "Order Details PRIMARY OrderID,ProductID"})
    EXPECT_TRUE(testing::has(keys, key)) << key << "\n" << testing::joined(keys);
  // These are thirteen foreign keys, equal to the number of tables only by coincidence.
  EXPECT_EQ(testing::destination_foreign_keys(dst).size(), 13u)
      << testing::joined(testing::destination_foreign_keys(dst));
  // Asks the server itself for the type, so the announced change is confirmed in the created table
  // and not just in the plan.
  EXPECT_EQ(testing::select(dst,
                            "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE "
                            "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'Territories' AND "
                            "COLUMN_NAME = 'TerritoryID'"),
            (testing::Rows{{"varchar(5)"}}));
}

// A text too long for a whole key stays TEXT; its index gets a prefix,
// which the plan and the copy say.
TEST(NorthwindServers, ATextTooLongForAKeyKeepsItsTypeAndItsIndexGetsAPrefix) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch src;
  src.sql("CREATE TABLE notes (id integer PRIMARY KEY, body text, tag text)");
  src.sql("CREATE INDEX notes_body ON notes (body)");
  src.sql("CREATE UNIQUE INDEX notes_tag ON notes (tag)");
  // body reaches 1000 characters, more than an index can take, while the longest tag is 'bb',
  // which gives VARCHAR(2). The third row checks that NULLs pass through both the nullable unique
  // column and the long text.
  src.sql(
      "INSERT INTO notes VALUES (1, repeat('x', 1000), 'a'), (2, 'short', 'bb'), (3, NULL, "
      "NULL)");
  MysqlScratch my;
  const Side dst{my.profile(), my.name()};
  const auto plan = build_transfer_plan(src.profile(), src.name(), {"notes"}, dst.profile,
                                        testing::full_copy(100), {}, dst.db);
  // InnoDB's index keys end at 3072 bytes, and utf8mb4 needs up to 4 bytes a character: 3072 / 4 =
  // 768. The same two texts must appear in the plan's notes and in the report's changes.
  const std::vector<std::string> notes = {
      "typeChanged: tag: LONGTEXT → VARCHAR(2) (key column, longest value 2)",
      "keyPrefixed: body: 768 of 1000 characters"};
  for (const auto& n : notes)
    EXPECT_TRUE(testing::has(planned(plan, "notes").notes, n))
        << testing::joined(planned(plan, "notes").notes);
  testing::Events events;
  const auto reports = transfer_tables(src.profile(), src.name(), {"notes"}, dst.profile, dst.db,
                                       testing::full_copy(100), events.sink());
  EXPECT_EQ(problems(reports), "");
  ASSERT_EQ(reports.size(), 1u);
  for (const auto& n : notes) EXPECT_TRUE(testing::has(reports[0].changes, n));
  // SUB_PART is the indexed prefix length and is NULL when the whole column is indexed, as it is
  // for the narrowed tag.
  EXPECT_EQ(testing::select(dst,
                            "SELECT INDEX_NAME, COLUMN_NAME, SUB_PART FROM "
                            "information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                            "AND INDEX_NAME <> 'PRIMARY' ORDER BY INDEX_NAME"),
            (testing::Rows{{"notes_body", "body", "768"}, {"notes_tag", "tag", std::nullopt}}));
  // The length of 1000 shows that only the index is cut to 768 characters; the stored value stays
  // whole.
  EXPECT_EQ(
      testing::select(dst, "SELECT id, LENGTH(body), tag FROM notes ORDER BY id"),
      (testing::Rows{{"1", "1000", "a"}, {"2", "5", "bb"}, {"3", std::nullopt, std::nullopt}}));
}

// A text primary key too long for any key of MariaDB: the plan says so,
// the table is refused with the server's words, and the key of the table
// that references it is said to point at a table that was not copied.
TEST(NorthwindServers, APrimaryKeyTooLongIsNamedAndItsReferencesSaySo) {
  QUORSQL_REQUIRE_SERVER(mysql);
  SqliteScratch src;
  // SQLite's printf repeats the character here, giving a key of 1000 x's. The child refers to the
  // short key 'a', so its own row can be copied whatever happens to the parent.
  src.sql(
      "CREATE TABLE parent (code TEXT PRIMARY KEY, label TEXT);"
      "CREATE TABLE child (id INTEGER PRIMARY KEY, code TEXT REFERENCES parent (code));"
      "INSERT INTO parent VALUES (printf('%.1000c', 'x'), 'long'), ('a', 'short');"
      "INSERT INTO child VALUES (1, 'a');");
  MysqlScratch my;
  const Side dst{my.profile(), my.name()};
  const std::vector<std::string> tables = {"parent", "child"};
  auto options = testing::full_copy(100);
  // Lets the copy go on to child after parent has failed; the checks on the second report depend
  // on it.
  options.continue_on_error = true;
  const auto plan =
      build_transfer_plan(src.profile(), "main", tables, dst.profile, options, {}, dst.db);
  EXPECT_TRUE(testing::has(planned(plan, "parent").notes,
                           "keyTooLong: code: longest value 1000 characters, more than a key "
                           "holds (768)"))
      << testing::joined(planned(plan, "parent").notes);
  testing::Events events;
  const auto reports =
      transfer_tables(src.profile(), "main", tables, dst.profile, dst.db, options, events.sink());
  ASSERT_EQ(reports.size(), 2u);
  // This has to be an ASSERT, because the next line dereferences the error.
  ASSERT_TRUE(reports[0].error);
  // 1170 is the server's error for a TEXT or BLOB column used in a key without a length, which is
  // what a primary key left as LONGTEXT runs into.
  EXPECT_NE(reports[0].error->find("1170"), std::string::npos) << *reports[0].error;
  EXPECT_FALSE(reports[1].error) << *reports[1].error;
  EXPECT_EQ(count(dst, "child"), "1");
  // Only the end of the warning is compared, so the test does not depend on how its beginning
  // names the foreign key.
  EXPECT_TRUE(std::any_of(
      reports[1].warnings.begin(), reports[1].warnings.end(),
      [](const auto& w) { return w.ends_with("→ parent — referenced table was not copied"); }))
      << testing::joined(reports[1].warnings);
}

// Sixteen views. Fifteen of them are compared by content in the test below; "Summary of Sales by
// Year" is missing there because it is the one expected to be refused.
const std::vector<std::string> kViews = {"Alphabetical list of products",
                                         "Current Product List",
                                         "Customer and Suppliers by City",
                                         "Invoices",
                                         "Orders Qry",
                                         "Order Subtotals",
                                         "Product Sales for 1997",
                                         "Products Above Average Price",
                                         "Products by Category",
                                         "Quarterly Orders",
                                         "Sales Totals by Amount",
                                         "Summary of Sales by Quarter",
                                         "Summary of Sales by Year",
                                         "Category Sales for 1997",
                                         "Order Details Extended",
                                         "Sales by Category"};

// The name is inserted as it stands, without doubling quote characters, so it must not contain the
// engine's own closing quote. The table, view and column names used here do not.
std::string quoted(const Side& s, const std::string& name) {
  return s.profile.db_type == DbType::postgres ? "\"" + name + "\""
         : s.profile.db_type == DbType::sqlite ? "[" + name + "]"
                                               : "`" + name + "`";
}

// A view's rows as the destination reads them: how many, and the sorted
// texts of one column (whole digits, so that 18 and 18.0 read alike).
std::vector<std::string> column_texts(const Side& s, const std::string& view,
                                      const std::string& column) {
  const std::string c = quoted(s, column);
  // The target type differs because MariaDB's CAST accepts CHAR but not TEXT.
  const std::string text = s.profile.db_type == DbType::postgres ? "CAST(" + c + " AS text)"
                           : s.profile.db_type == DbType::sqlite ? "CAST(" + c + " AS TEXT)"
                                                                 : "CAST(" + c + " AS CHAR)";
  std::vector<std::string> out;
  for (const auto& r : testing::select(s, "SELECT " + text + " FROM " + quoted(s, view)))
    out.push_back(testing::text_of(r.at(0)));
  // Sorting here, and not with ORDER BY, gives both sides the same byte order whatever collation
  // each server uses. Duplicates are kept, so comparing two lists also compares their row counts.
  std::sort(out.begin(), out.end());
  return out;
}

// The views travel with what is only their spelling changed: their names
// in the destination's quotes and || kept a join of texts on MariaDB. The
// one that calls SQLite's strftime is refused by each destination, with
// the server's words.
TEST(NorthwindServers, ViewsArriveAndReturnTheSourcesRows) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(postgres);
  SqliteScratch src;
  load_northwind(src);
  const Side from{src.profile(), "main"};
  MysqlScratch my;
  PgScratch pg;
  // The first column of each view that reads the same on every engine.
  const std::vector<std::pair<std::string, std::string>> compared = {
      {"Alphabetical list of products", "ProductName"},
      {"Current Product List", "ProductName"},
      {"Customer and Suppliers by City", "CompanyName"},
      {"Invoices", "Salesperson"},
      {"Orders Qry", "CompanyName"},
      {"Order Subtotals", "OrderID"},
      {"Product Sales for 1997", "ProductName"},
      {"Products Above Average Price", "ProductName"},
      {"Products by Category", "ProductName"},
      {"Quarterly Orders", "CustomerID"},
      {"Sales Totals by Amount", "CompanyName"},
      {"Summary of Sales by Quarter", "OrderID"},
      {"Category Sales for 1997", "CategoryName"},
      {"Order Details Extended", "ProductName"},
      {"Sales by Category", "ProductName"}};
  for (const Side& dst : {Side{my.profile(), my.name()}, Side{pg.profile(), pg.name()}}) {
    SCOPED_TRACE(engine_display_name(dst.profile.db_type));
    testing::Events events;
    // The views read these tables, so a failed or incomplete copy ends the test here and does not
    // show up as a string of refused views.
    ASSERT_EQ(problems(transfer_tables(src.profile(), "main", kTables, dst.profile, dst.db,
                                       testing::full_copy(100), events.sink())),
              "");
    ObjectCopyOptions o;
    o.drop_if_exists = true;
    // Without this the view that calls strftime could end the copy before the views listed after
    // it are created.
    o.continue_on_error = true;
    const auto reports = copy_views_and_routines(events.sink(), src.profile(), "main", kViews, {},
                                                 dst.profile, dst.db, o);
    std::vector<std::string> refused;
    for (const auto& r : reports)
      if (r.error) refused.push_back(r.table + ": " + *r.error);
    // Stops before refused[0] is read from an empty list, and also fails when a second view is
    // refused.
    ASSERT_EQ(refused.size(), 1u) << testing::joined(refused);
    EXPECT_TRUE(refused[0].starts_with("Summary of Sales by Year: ")) << refused[0];
    EXPECT_NE(refused[0].find("strftime"), std::string::npos) << refused[0];
    for (const auto& [view, column] : compared) {
      SCOPED_TRACE(view);
      const auto there = column_texts(dst, view, column);
      // Two empty lists would compare equal, so a view that returns nothing on both sides must
      // fail on its own.
      EXPECT_FALSE(there.empty());
      EXPECT_EQ(there, column_texts(from, view, column));
    }
  }
}

}  // namespace
}  // namespace quorsql::transfer
