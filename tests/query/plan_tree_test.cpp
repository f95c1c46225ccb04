/*
 * Checks how EXPLAIN output of MariaDB, MySQL and PostgreSQL, and the plan rows of SQLite, become
 * trees of PlanNode with ids, figures and warnings. Captured plans cover whole trees, and short
 * inline documents pin down single rules. The usual path is to parse JSON, hand it to a parser
 * with a counter that starts at 0, and compare the outline text of the returned root. The outline
 * leaves out conditions, details and filtered, so other checks read those fields directly. No
 * server is needed.
 */
#include "query/plan_tree.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "engines/number_text.hpp"
#include "records/write.hpp"
#include "support/build_paths.hpp"

namespace quorsql::query {
namespace {

namespace json = boost::json;
using Details = std::vector<std::pair<std::string, std::string>>;

// Plans captured from the MariaDB 10.11 and PostgreSQL 15 of scripts/testenv
// by data/plans/capture.sh.
json::value fixture(const std::string& name) {
  const auto path = std::filesystem::path(QUORSQL_PLAN_FIXTURES) / name;
  std::ifstream in(path);
  // A missing file is reported with its path but does not stop here; the empty text then makes
  // json::parse throw, which ends the test.
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  json::parse_options opts;
  // Boost.JSON refuses more than 32 levels by default, and a plan adds one or more levels for each
  // step inside another, so a deep capture would fail to parse without the higher limit.
  opts.max_depth = 256;
  return json::parse(text.str(), {}, opts);
}

// One line per node, indented by depth: id, label, table, key, figures and
// the warning, so a whole tree reads as one expected text.
void outline_into(const PlanNode& n, int depth, std::string& out) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += std::to_string(n.id) + " " + n.label;
  // A field without a value adds nothing to the line, so an expected tree also proves what is
  // absent: "3 Hash rows=40 cost=4.5" has no table, key or warning.
  if (n.table) out += " " + *n.table;
  if (n.key) out += " key=" + *n.key;
  if (n.rows) out += " rows=" + engines::plain_double_text(*n.rows);
  if (n.actual_rows) out += " actual=" + engines::plain_double_text(*n.actual_rows);
  if (n.cost) out += " cost=" + engines::plain_double_text(*n.cost);
  if (n.warning) out += " !" + *n.warning;
  out += "\n";
  for (const auto& c : n.children) outline_into(c, depth + 1, out);
}
std::string outline(const std::optional<PlanNode>& n) {
  if (!n) return "(no tree)\n";
  std::string out;
  outline_into(*n, 0, out);
  return out;
}

std::optional<PlanNode> mysql_root(const json::value& doc) {
  uint64_t counter = 0;
  auto nodes = parse_mysql_explain_json(doc, counter);
  if (nodes.empty()) return std::nullopt;
  // The parser returns a list, of which the first node alone is kept. The two-table array in
  // DocumentRules thus shows just table a, whatever else the parser returned.
  return nodes.front();
}
std::optional<PlanNode> mysql_root_text(std::string_view text) {
  return mysql_root(json::parse(text));
}

std::optional<PlanNode> pg_root(const json::value& doc) {
  uint64_t counter = 0;
  // PostgreSQL wraps the plan in an array whose first element holds it under "Plan". Whole
  // captures come through here, while pg_node takes a bare node.
  return parse_pg_explain_json(doc.as_array()[0].as_object().at("Plan"), counter);
}
std::optional<PlanNode> pg_node(std::string_view text) {
  uint64_t counter = 0;
  return parse_pg_explain_json(json::parse(text), counter);
}

// Depth-first search by label.
const PlanNode* find(const PlanNode& n, std::string_view label) {
  // The node itself is tested before its children, so the topmost hit on a path wins. The pointer
  // leads into the tree passed in and is good only while that tree lives.
  if (n.label == label) return &n;
  for (const auto& c : n.children)
    if (const auto* hit = find(c, label)) return hit;
  return nullptr;
}

// file is the name of a captured plan in the fixture tests, but the JSON text itself in
// PlanTreeMysql.DocumentRules; tree is the expected outline.
struct FixtureCase {
  const char* file;
  const char* tree;
};

TEST(PlanTreeMariadb, CapturedPlansGiveWholeTrees) {
  // Ids count in preorder: a node is numbered before its children, and those before its next
  // sibling. The join gives 1 to the loop, 2 to c and 3 to o. ALL earns full_scan, while the
  // index, ref and eq_ref reads here stay without a warning.
  const FixtureCase cases[] = {
      {"mariadb_join.json",
       "1 nested loop\n"
       "  2 ALL c rows=200 !full_scan\n"
       "  3 ref o key=cust_idx rows=7\n"},
      // Sorted and grouped reads sit inside read_sorted_file, filesort and
      // temporary_table; the tables under them must not be lost.
      {"mariadb_sort.json",
       "1 nested loop\n"
       "  2 filesort\n"
       "    3 ALL plan_orders rows=3000 !full_scan\n"},
      {"mariadb_group.json",
       "1 filesort\n"
       "  2 temporary table\n"
       "    3 nested loop\n"
       "      4 index c key=city_idx rows=200\n"
       "      5 ref o key=cust_idx rows=7\n"},
      // A materialised IN subquery under its table, the select-list
      // subquery (behind its expression cache) under the block.
      {"mariadb_subquery.json",
       "1 nested loop\n"
       "  2 ALL c rows=200 !full_scan\n"
       "  3 eq_ref <subquery3> key=distinct_key rows=1\n"
       "    4 nested loop\n"
       "      5 ALL plan_orders rows=3000 !full_scan\n"
       "  6 nested loop\n"
       "    7 ref o key=cust_idx rows=7\n"},
      {"mariadb_union.json",
       "1 union\n"
       "  2 nested loop\n"
       "    3 ref plan_customers key=city_idx rows=40\n"
       "  4 nested loop\n"
       "    5 ALL plan_orders rows=3000 !full_scan\n"},
      {"mariadb_blockjoin.json",
       "1 nested loop\n"
       "  2 ALL c rows=200 !full_scan\n"
       "  3 ALL o rows=3000 !full_scan\n"},
      {"mariadb_group_analyze.json",
       "1 filesort actual=5\n"
       "  2 temporary table\n"
       "    3 nested loop\n"
       "      4 index c key=city_idx rows=200 actual=200\n"
       "      5 ref o key=cust_idx rows=7 actual=15\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outline(mysql_root(fixture(c.file))), c.tree) << c.file;
}

TEST(PlanTreeMariadb, ConditionsAndAnalyzeFigures) {
  auto join = mysql_root(fixture("mariadb_join.json"));
  ASSERT_TRUE(join);
  EXPECT_EQ(join->children[0].condition, "c.city = 'Rome'");
  // 20 percent is low enough for low_selectivity, yet this table is read by ALL and its warning in
  // the tree above is full_scan, which comes first.
  EXPECT_EQ(join->children[0].filtered, 20.0);
  EXPECT_EQ(join->children[1].details, (Details{{"used_key_parts", "customer_id"}}));

  // A block join's condition is the block's.
  auto block = mysql_root(fixture("mariadb_blockjoin.json"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->children[1].condition, "c.`name` = o.`status`");

  // 10.11 gives a table's time as engine time plus the rest.
  auto sort = mysql_root(fixture("mariadb_sort_analyze.json"));
  ASSERT_TRUE(sort);
  const PlanNode* filesort = find(*sort, "filesort");
  ASSERT_NE(filesort, nullptr);
  EXPECT_EQ(filesort->actual_rows, 6.0);
  EXPECT_EQ(filesort->details, (Details{{"sort_key", "plan_orders.total desc"},
                                        {"actual_ms", "0.980094356"},
                                        {"loops", "1"}}));
  ASSERT_EQ(filesort->children.size(), 1u);
  EXPECT_EQ(filesort->children[0].actual_rows, 3000.0);
  EXPECT_EQ(filesort->children[0].details,
            (Details{{"actual_ms", "0.969102884"}, {"loops", "1"}, {"actual_filtered", "100"}}));

  auto group = mysql_root(fixture("mariadb_group_analyze.json"));
  ASSERT_TRUE(group);
  const PlanNode* ref = find(*group, "ref");
  ASSERT_NE(ref, nullptr);
  // The 200 loops match the 200 rows read from c, the outer table. MariaDB gives rows per loop, so
  // actual=15 in the tree means 200 x 15 = 3000 order rows in all.
  EXPECT_EQ(ref->details, (Details{{"actual_ms", "2.360613886"},
                                   {"loops", "200"},
                                   {"actual_filtered", "100"},
                                   {"used_key_parts", "customer_id"}}));
}

// MySQL's own document form (costs and filtered as strings, wrappers with
// cost_info), written from MySQL's documented layout: no MySQL server runs
// here.
TEST(PlanTreeMysql, DocumentRules) {
  // When one object offers several keys, the cases fix which wins: ordering_operation over
  // grouping_operation, query_block over table. The loser leaves no node at all, so neither g nor
  // outer appears. A block with only a message, or a bare string, ends as no tree rather than as
  // an error.
  const FixtureCase cases[] = {
      {R"({"query_block":{"select_id":1,"cost_info":{"query_cost":"101.00"},"table":{
           "table_name":"t","access_type":"ALL","rows_examined_per_scan":1000,
           "rows_produced_per_join":1000,"filtered":"100.00",
           "cost_info":{"read_cost":"1.00","eval_cost":"100.00","prefix_cost":"101.00"}}}})",
       "1 ALL t rows=1000 cost=101 !full_scan\n"},
      {R"({"query_block":{"nested_loop":[{"table":{"table_name":"a","access_type":"ALL"}},
           {"table":{"table_name":"b","access_type":"eq_ref","key":"PRIMARY"}}]}})",
       "1 nested loop\n  2 ALL a !full_scan\n  3 eq_ref b key=PRIMARY\n"},
      // Wrapper cost is its own prefix_cost; read_cost alone gives none.
      {R"({"query_block":{"ordering_operation":{"cost_info":{"prefix_cost":"9.5"},
           "grouping_operation":{"cost_info":{"read_cost":"3"},
           "table":{"table_name":"t","access_type":"index","key":"k"}}}}})",
       "1 ordering cost=9.5\n  2 grouping\n    3 index t key=k\n"},
      // The first rule that applies decides.
      {R"({"ordering_operation":{"table":{"table_name":"o"}},
           "grouping_operation":{"table":{"table_name":"g"}}})",
       "1 ordering\n  2 table o\n"},
      {R"({"query_block":{"table":{"table_name":"inner"}},"table":{"table_name":"outer"}})",
       "1 table inner\n"},
      {R"({"duplicates_removal":{"table":{"table_name":"d","access_type":"range"}}})",
       "1 duplicates removal\n  2 range d\n"},
      {R"({"query_block":{"union_result":{"using_temporary_table":true}}})", "1 union\n"},
      {R"({"query_block":{"union_result":{"query_specifications":[
           {"query_block":{"table":{"table_name":"a"}}},
           {"query_block":{"table":{"table_name":"b"}}}]}}})",
       "1 union\n  2 table a\n  3 table b\n"},
      // The selects are read by their name, not as whichever list comes first.
      {R"({"query_block":{"union_result":{"attached_subqueries":[
           {"query_block":{"table":{"table_name":"s"}}}],"query_specifications":[
           {"query_block":{"table":{"table_name":"a"}}}]}}})",
       "1 union\n  2 table a\n"},
      // A nested_loop that is no array does not apply.
      {R"({"nested_loop":{"table":{"table_name":"x"}},"table":{"table_name":"y"}})", "1 table y\n"},
      {R"({"table_name":"bare","access_type":"const"})", "1 const bare\n"},
      // Subqueries of a table are its children, in key order.
      {R"({"table":{"table_name":"t","materialized_from_subquery":{"query_block":{
           "table":{"table_name":"m"}}},"attached_subqueries":[{"query_block":{
           "table":{"table_name":"s"}}}]}})",
       "1 table t\n  2 table m\n  3 table s\n"},
      {R"([{"table":{"table_name":"a"}},{"table":{"table_name":"b"}}])", "1 table a\n"},
      {R"({"query_block":{"select_id":1,"message":"No tables used"}})", "(no tree)\n"},
      {R"({"table":"not an object"})", "(no tree)\n"},
      {R"("text")", "(no tree)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outline(mysql_root_text(c.file)), c.tree) << c.file;
}

TEST(PlanTreeMysql, TableFields) {
  struct Case {
    const char* table;
    std::optional<std::string> warning;
    std::optional<double> rows;
  };
  // low_selectivity starts strictly below 30: 29.99 earns it, "30" does not. A full scan outranks
  // it, as ALL with 10 shows, and "all" in lower case is no full scan. For rows, text that does
  // not read as a number, such as "many" or " 5", is passed over and another key is used, giving
  // 50 and 7.
  const Case cases[] = {
      {R"({"access_type":"ref","filtered":29.99})", "low_selectivity", std::nullopt},
      {R"({"access_type":"ref","filtered":"30"})", std::nullopt, std::nullopt},
      {R"({"access_type":"ALL","filtered":10})", "full_scan", std::nullopt},
      {R"({"access_type":"all"})", std::nullopt, std::nullopt},
      {R"({"access_type":"ref","filtered":"nan"})", std::nullopt, std::nullopt},
      {R"({"rows_examined_per_scan":"many","rows_produced_per_join":50})", std::nullopt, 50.0},
      {R"({"rows_examined_per_scan":" 5","rows":"7"})", std::nullopt, 7.0},
      {R"({"rows_examined_per_scan":"1e3"})", std::nullopt, 1000.0},
  };
  for (const auto& c : cases) {
    uint64_t counter = 0;
    auto node = mysql_table_node(json::parse(c.table), counter);
    ASSERT_TRUE(node) << c.table;
    EXPECT_EQ(node->warning, c.warning) << c.table;
    EXPECT_EQ(node->rows, c.rows) << c.table;
  }

  uint64_t counter = 0;
  auto empty_access = mysql_table_node(json::parse(R"({"access_type":""})"), counter);
  ASSERT_TRUE(empty_access);
  EXPECT_EQ(empty_access->label, "table");
  EXPECT_FALSE(empty_access->access);

  // r_total_time_ms wins over r_table_time_ms, so the time is 0.05 and not 9. The 3 among the key
  // parts is no string and is dropped, which leaves "a, b".
  auto analyzed = mysql_table_node(json::parse(R"({"r_total_time_ms":0.05,"r_loops":1,
      "r_filtered":"100","r_table_time_ms":9,"used_key_parts":["a",3,"b"]})"),
                                   counter);
  ASSERT_TRUE(analyzed);
  EXPECT_EQ(analyzed->details, (Details{{"actual_ms", "0.05"},
                                        {"loops", "1"},
                                        {"actual_filtered", "100"},
                                        {"used_key_parts", "a, b"}}));
  // When no string part is left, the detail is omitted instead of written with an empty value.
  for (const char* parts : {R"({"used_key_parts":[]})", R"({"used_key_parts":[1,2]})"}) {
    auto node = mysql_table_node(json::parse(parts), counter);
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->details.empty()) << parts;
  }
  EXPECT_FALSE(mysql_table_node(json::parse("[]"), counter));

  // Infinite costs read, and are written as null.
  auto inf = mysql_table_node(json::parse(R"({"cost_info":{"prefix_cost":"inf"}})"), counter);
  ASSERT_TRUE(inf && inf->cost);
  EXPECT_TRUE(std::isinf(*inf->cost));
  EXPECT_NE(records::to_json(*inf).find(R"("cost":null)"), std::string::npos);
}

TEST(PlanTreeValues, TextAndNumberReading) {
  // Numbers keep a decimal form, so 12.0 stays "12.0" and does not shrink to "12". An empty string
  // counts as no value, like null, booleans and arrays.
  const std::pair<const char*, std::optional<std::string>> texts[] = {
      {R"("ref")", "ref"},    {R"("")", std::nullopt}, {"7", "7"},
      {"12.0", "12.0"},       {"0.25", "0.25"},        {"null", std::nullopt},
      {"true", std::nullopt}, {"[1]", std::nullopt},
  };
  for (const auto& [text, want] : texts) {
    const json::value v = json::parse(text);
    EXPECT_EQ(plan_text_value(&v), want) << text;
  }
  EXPECT_FALSE(plan_text_value(nullptr));

  // The whole string has to be a number: a space on either side voids it, a leading plus does not.
  // 18446744073709551615 is the largest uint64, too big for int64, and reads as the nearest
  // double, 2 to the 64th.
  const std::pair<const char*, std::optional<double>> numbers[] = {
      {"3", 3.0},
      {R"("1.20")", 1.2},
      {R"("1e5")", 1e5},
      {R"("+2")", 2.0},
      {R"("-0.5")", -0.5},
      {R"(" 1")", std::nullopt},
      {R"("1 ")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("abc")", std::nullopt},
      {"true", std::nullopt},
      {"18446744073709551615", 18446744073709551615.0},
  };
  for (const auto& [text, want] : numbers) {
    const json::value v = json::parse(text);
    EXPECT_EQ(plan_number_value(&v), want) << text;
  }
  const json::value huge = json::parse(R"("1e400")");
  // 1e400 is past the largest double, about 1.8e308, and has to come out as infinity and not as
  // missing; value_or(0) turns a missing value into a failure.
  EXPECT_TRUE(std::isinf(plan_number_value(&huge).value_or(0)));
}

TEST(PlanTreePostgres, CapturedPlansGiveWholeTrees) {
  // The Seq Scans in these trees warn wherever they sit. The Sort does not, though 5 rows came
  // where 3000 were planned: with so few actual rows no estimate_off is given.
  const FixtureCase cases[] = {
      {"pg_join.json",
       "1 Hash Join rows=298 cost=66.49\n"
       "  2 Seq Scan plan_orders rows=1489 cost=57.5 !full_scan\n"
       "  3 Hash rows=40 cost=4.5\n"
       "    4 Seq Scan plan_customers rows=40 cost=4.5 !full_scan\n"},
      {"pg_subquery.json",
       "1 Hash Join rows=200 cost=4900.04\n"
       "  2 Seq Scan plan_customers rows=200 cost=4 !full_scan\n"
       "  3 Hash rows=156 cost=59.79\n"
       "    4 Aggregate rows=156 cost=59.79\n"
       "      5 Seq Scan plan_orders rows=290 cost=57.5 !full_scan\n"
       "  6 Aggregate rows=1 cost=24.16\n"
       "    7 Bitmap Heap Scan plan_orders rows=15 cost=24.11\n"
       "      8 Bitmap Index Scan key=cust_idx rows=15 cost=4.39\n"},
      {"pg_sort_analyze.json",
       "1 Limit rows=5 actual=5 cost=99.84\n"
       "  2 Sort rows=3000 actual=5 cost=107.33\n"
       "    3 Seq Scan plan_orders rows=3000 actual=3000 cost=50 !full_scan\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outline(pg_root(fixture(c.file))), c.tree) << c.file;

  auto join = pg_root(fixture("pg_join.json"));
  ASSERT_TRUE(join);
  EXPECT_EQ(join->condition, "(o.customer_id = c.id)");
  EXPECT_EQ(join->access, std::nullopt);
  EXPECT_EQ(join->details, (Details{{"join_type", "Inner"}}));
  auto sub = pg_root(fixture("pg_subquery.json"));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->children[2].children[0].children[0].condition, "(customer_id = c.id)");

  auto sort = pg_root(fixture("pg_sort_analyze.json"));
  ASSERT_TRUE(sort);
  EXPECT_EQ(sort->children[0].details, (Details{{"actual_ms", "0.561"},
                                                {"loops", "1"},
                                                {"shared_hit", "23"},
                                                {"shared_read", "0"},
                                                {"sort_method", "top-N heapsort"}}));
  auto join_analyzed = pg_root(fixture("pg_join_analyze.json"));
  ASSERT_TRUE(join_analyzed);
  // Position 2 comes right after actual_ms and loops, so this also fixes where rows_removed
  // stands.
  EXPECT_EQ(join_analyzed->children[0].details[2],
            (std::pair<std::string, std::string>("rows_removed", "1512")));
}

TEST(PlanTreePostgres, NodeRules) {
  struct Case {
    const char* node;
    const char* tree;
  };
  // estimate_off needs both a large ratio and enough rows. 10 planned against 2000 actual is 200
  // times off and warns, as does 3000 against 150, 20 times the other way. 20 against 200 is
  // exactly ten times and stays silent, as does 1 against 100, where the actual count is too
  // small. A plan of 0 or "x" gives no warning, and a Seq Scan keeps full_scan instead. In the
  // Append, the child 7 is skipped and uses no id, so B is 3.
  const Case cases[] = {
      {R"({"Plan Rows":1})", "1 node rows=1\n"},
      {R"({"Node Type":"Seq Scan","Plan Rows":10,"Actual Rows":2000})",
       "1 Seq Scan rows=10 actual=2000 !full_scan\n"},
      {R"({"Node Type":"Index Scan","Plan Rows":10,"Actual Rows":2000})",
       "1 Index Scan rows=10 actual=2000 !estimate_off\n"},
      {R"({"Node Type":"Index Scan","Plan Rows":0,"Actual Rows":500})",
       "1 Index Scan rows=0 actual=500\n"},
      {R"({"Node Type":"Index Scan","Plan Rows":1,"Actual Rows":100})",
       "1 Index Scan rows=1 actual=100\n"},
      {R"({"Node Type":"Index Scan","Plan Rows":3000,"Actual Rows":150})",
       "1 Index Scan rows=3000 actual=150 !estimate_off\n"},
      {R"({"Node Type":"Index Scan","Plan Rows":20,"Actual Rows":200})",
       "1 Index Scan rows=20 actual=200\n"},
      {R"({"Node Type":"Index Scan","Plan Rows":"x","Actual Rows":5000})",
       "1 Index Scan actual=5000\n"},
      {R"({"Node Type":"Append","Plans":[{"Node Type":"A"},7,{"Node Type":"B",
           "Plans":[{"Node Type":"C"}]}]})",
       "1 Append\n  2 A\n  3 B\n    4 C\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outline(pg_node(c.node)), c.tree) << c.node;

  // The delimiter j is needed because the conditions end in a bracket and a quote, which would
  // close a plain raw string. Index Cond is taken over Hash Cond, 12.0 keeps its decimal and the
  // null Sort Method adds no detail.
  auto n = pg_node(R"j({"Node Type":"Hash Join","Join Type":"Inner","Actual Loops":1,
      "Actual Total Time":12.0,"Sort Method":null,"Index Cond":"(a = 1)","Hash Cond":"(b = c)",
      "Scan Direction":"Forward","Index Name":"k","Relation Name":"t"})j");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->details, (Details{{"actual_ms", "12.0"}, {"loops", "1"}, {"join_type", "Inner"}}));
  EXPECT_EQ(n->condition, "(a = 1)");
  EXPECT_EQ(n->access, "Forward");
  EXPECT_EQ(n->key, "k");
  EXPECT_EQ(n->table, "t");
  EXPECT_FALSE(n->filtered);
  EXPECT_FALSE(pg_node("[1]"));
}

TEST(PlanTreeSqlite, RowsFormATree) {
  struct Case {
    std::vector<SqlitePlanRow> rows;
    const char* tree;
  };
  // Parent links, not list order, build the tree: USE TEMP B-TREE comes after SCAN v but belongs
  // to row 2, so it is node 3 and SCAN v node 4. A single top row is the root itself; several get
  // a "query plan" node above them, numbered last, 5 for four rows. In the last case row 0 is
  // itself the parent of SCAN y, so no such node is made. The scan through a covering index earns
  // no full_scan.
  const Case cases[] = {
      {{{2, 0, "SCAN t"}, {5, 0, "SEARCH u USING INDEX ui (a=?)"}},
       "3 query plan\n  1 SCAN t !full_scan\n  2 SEARCH u USING INDEX ui (a=?)\n"},
      {{{2, 0, "SCAN t USING COVERING INDEX tc"}}, "1 SCAN t USING COVERING INDEX tc\n"},
      {{}, "(no tree)\n"},
      {{{2, 0, "CO-ROUTINE v"}, {3, 2, "SCAN w"}, {9, 0, "SCAN v"}, {4, 2, "USE TEMP B-TREE"}},
       "5 query plan\n  1 CO-ROUTINE v\n    2 SCAN w !full_scan\n    3 USE TEMP B-TREE\n"
       "  4 SCAN v !full_scan\n"},
      // Rows outside any tree are left out; a row that is its own parent
      // still ends.
      {{{1, 0, "SCAN a"}, {7, 8, "lost"}, {8, 7, "lost"}}, "1 SCAN a !full_scan\n"},
      {{{0, 0, "SCAN z"}, {3, 0, "SCAN y"}}, "1 SCAN z !full_scan\n  2 SCAN y !full_scan\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outline(sqlite_plan_tree(c.rows)), c.tree) << c.tree;
}

}  // namespace
}  // namespace quorsql::query
