/*
 * Checks how a statement becomes a query plan: trimming the text, picking the EXPLAIN form,
 * turning the answer into a PlanNode tree and reporting failures. The first tests need no server:
 * they call the parsing functions directly or pass explain_mysql_family the callback of a
 * ScriptedServer, which answers from a table and logs what was sent. The fixtures then go through
 * explain_query against MariaDB, PostgreSQL and a SQLite file, with SetUp creating the tables
 * first. Trees are compared through shape() or searched with any_node(), and expected failures
 * become strings through error_of().
 */
#include "query/explain.hpp"

#include <sqlite3.h>

#include <map>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "command/args.hpp"
#include "connections/pool_registry.hpp"
#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "query/commands.hpp"
#include "query/query_run.hpp"
#include "query_fixture.hpp"
#include "support/command_call.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::query {
namespace {

// Turns the outcome of f into a string, so a failure can be compared like a value. Only Error is
// caught; another exception type leaves the function and fails the test. EXPECT_NE against "(no
// error)" means that f threw.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

// Labels and tables of a tree, one line per node, indented by depth.
void shape_into(const PlanNode& n, int depth, std::string& out) {
  // Two spaces per level, so a node at depth 2 starts after four. A line reads like "1 SCAN a
  // !full_scan"; table and warning appear only if set.
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += std::to_string(n.id) + " " + n.label;
  if (n.table) out += " " + *n.table;
  if (n.warning) out += " !" + *n.warning;
  out += "\n";
  for (const auto& c : n.children) shape_into(c, depth + 1, out);
}
std::string shape(const std::optional<PlanNode>& n) {
  if (!n) return "(no tree)\n";
  std::string out;
  shape_into(*n, 0, out);
  return out;
}

// Tests the node before its children and stops at the first match.
bool any_node(const PlanNode& n, const std::function<bool(const PlanNode&)>& pred) {
  if (pred(n)) return true;
  for (const auto& c : n.children)
    if (any_node(c, pred)) return true;
  return false;
}

TEST(ExplainStatement, Normalising) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT 1", "SELECT 1"},
      {" \t\nSELECT 1;;; \n", "SELECT 1"},
      {"SELECT 1 ;;", "SELECT 1"},
      // Only the semicolons at the very end go; one before white space stays.
      {"SELECT 1; ;", "SELECT 1;"},
      {"\u3000SELECT 'a;'\u00a0", "SELECT 'a;'"},
      {";", ""},
  };
  // The results fit trimming, dropping the final semicolons, then trimming again: "SELECT 1; ;"
  // loses its last semicolon, then the space, and keeps the first one. A lone ";" yields an empty
  // text without an error, while blank input throws.
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_explain_statement(in), want) << in;
  for (const char* blank : {"", "   ", "\n\t \u2003"})
    EXPECT_EQ(error_of([&] { normalize_explain_statement(blank); }), kNoQueryToExplain);
}

// A MySQL-family server as a table of answers per EXPLAIN form: a cell, a
// NULL cell or no row (nullopt), or an error text. Records what was sent.
struct ScriptedServer {
  // error is looked at first, so cell counts only when error is empty. In the tests' braces the
  // cell comes first: {nullopt, nullopt} is no answer, not a failure.
  struct Reply {
    std::optional<std::string> cell;
    std::optional<std::string> error;
  };
  // Keys keep their trailing space, since that is what remains when kStatement is cut off the end.
  std::map<std::string, Reply> by_prefix;
  std::vector<std::string> sent;

  // Every statement is one of the forms followed by kStatement.
  static constexpr std::string_view kStatement = "SELECT a FROM t";
  // The callback holds a pointer to this object, which must outlive it. Replies are looked up at
  // call time, so by_prefix may change between runs.
  ExplainRunner runner() {
    return [this](const std::string& sql) -> std::optional<std::string> {
      sent.push_back(sql);
      if (!sql.ends_with(kStatement)) throw Error("unexpected statement " + sql);
      // For "ANALYZE FORMAT=JSON SELECT a FROM t" the 15 characters of kStatement are cut off and
      // "ANALYZE FORMAT=JSON " is looked up.
      auto it = by_prefix.find(sql.substr(0, sql.size() - kStatement.size()));
      if (it == by_prefix.end()) throw Error("unexpected statement " + sql);
      if (it->second.error) throw Error(*it->second.error);
      return it->second.cell;
    };
  }
};

// Texts of MySQL 8 as its documentation describes them; no MySQL server
// runs here (the MariaDB path is tested live below).
constexpr const char* kMysqlJson =
    R"({"query_block":{"select_id":1,"cost_info":{"query_cost":"0.75"},"table":{)"
    R"("table_name":"t","access_type":"ALL","rows_examined_per_scan":5,)"
    R"("rows_produced_per_join":5,"filtered":"100.00","cost_info":{"read_cost":"0.25",)"
    R"("eval_cost":"0.50","prefix_cost":"0.75","data_read_per_join":"40"},)"
    R"("used_columns":["a"]}}})";
constexpr const char* kMysqlTree =
    "-> Table scan on t  (cost=0.75 rows=5) (actual time=0.0271..0.0315 rows=5 loops=1)\n";
constexpr const char* kNoJsonAnalyze =
    "error returned from database: 1235 (42000): This version of MySQL doesn't yet support "
    "'EXPLAIN ANALYZE with JSON format'";
constexpr const char* kSyntax =
    "error returned from database: 1064 (42000): You have an error in your SQL syntax";

TEST(ExplainMysqlChain, VariantsInOrder) {
  auto plain = mysql_explain_variants(false);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].prefix, "EXPLAIN FORMAT=JSON ");
  auto chain = mysql_explain_variants(true);
  ASSERT_EQ(chain.size(), 4u);
  // The order is the preference: measured values as JSON first, then measured values as text, last
  // the plain plan. The trailing space belongs to the prefix, because the statement follows
  // directly.
  const char* prefixes[] = {"EXPLAIN ANALYZE FORMAT=JSON ", "ANALYZE FORMAT=JSON ",
                            "EXPLAIN ANALYZE ", "EXPLAIN FORMAT=JSON "};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(chain[i].prefix, prefixes[i]);
  // Only the two weaker forms carry a note: the third gives no JSON, the fourth no measured
  // values.
  EXPECT_TRUE(chain[0].json && chain[0].analyzed && !chain[0].note);
  EXPECT_TRUE(chain[1].json && chain[1].analyzed && !chain[1].note);
  EXPECT_TRUE(!chain[2].json && chain[2].analyzed && chain[2].note == kNoteAnalyzeTreeOnly);
  EXPECT_TRUE(chain[3].json && !chain[3].analyzed && chain[3].note == kNoteAnalyzeUnsupported);
}

TEST(ExplainMysqlChain, WinnerDecidesTheReply) {
  const std::string stmt = "SELECT a FROM t";
  {
    // MySQL 8.0 before JSON analyze: the tree text wins, without a tree.
    ScriptedServer s;
    s.by_prefix = {{"EXPLAIN ANALYZE FORMAT=JSON ", {std::nullopt, kNoJsonAnalyze}},
                   {"ANALYZE FORMAT=JSON ", {std::nullopt, kSyntax}},
                   {"EXPLAIN ANALYZE ", {kMysqlTree, std::nullopt}}};
    auto plan = explain_mysql_family(stmt, true, s.runner());
    EXPECT_EQ(plan.statement, "EXPLAIN ANALYZE SELECT a FROM t");
    EXPECT_EQ(plan.raw, kMysqlTree);
    EXPECT_TRUE(plan.analyzed);
    EXPECT_EQ(plan.note, kNoteAnalyzeTreeOnly);
    EXPECT_FALSE(plan.root);
    EXPECT_EQ(s.sent.size(), 3u);
  }
  {
    // Only the plain plan: not analysed, and said so. A NULL cell counts
    // as no answer.
    ScriptedServer s;
    s.by_prefix = {{"EXPLAIN ANALYZE FORMAT=JSON ", {std::nullopt, kSyntax}},
                   {"ANALYZE FORMAT=JSON ", {std::nullopt, kSyntax}},
                   {"EXPLAIN ANALYZE ", {std::nullopt, std::nullopt}},
                   {"EXPLAIN FORMAT=JSON ", {kMysqlJson, std::nullopt}}};
    auto plan = explain_mysql_family(stmt, true, s.runner());
    EXPECT_EQ(plan.statement, "EXPLAIN FORMAT=JSON SELECT a FROM t");
    EXPECT_FALSE(plan.analyzed);
    EXPECT_EQ(plan.note, kNoteAnalyzeUnsupported);
    // The node gets id 1, the access type ALL as its label and t as its table; "full_scan" is the
    // warning.
    EXPECT_EQ(shape(plan.root), "1 ALL t !full_scan\n");
    // The cost is a string in the JSON and a number in the node; 0.75 is exact in binary, so plain
    // equality holds.
    EXPECT_EQ(plan.root->cost, 0.75);
    EXPECT_EQ(s.sent.size(), 4u);
  }
  {
    // MySQL 8.3 and later: the first form wins at once.
    ScriptedServer s;
    s.by_prefix = {{"EXPLAIN ANALYZE FORMAT=JSON ", {kMysqlJson, std::nullopt}}};
    auto plan = explain_mysql_family(stmt, true, s.runner());
    EXPECT_TRUE(plan.analyzed);
    EXPECT_FALSE(plan.note);
    EXPECT_TRUE(plan.root);
    EXPECT_FALSE(plan.tabular);
    EXPECT_EQ(s.sent, std::vector<std::string>{"EXPLAIN ANALYZE FORMAT=JSON SELECT a FROM t"});
  }
}

TEST(ExplainMysqlChain, Failures) {
  const std::string stmt = "SELECT a FROM t";
  {
    // Without analyze exactly one statement goes; its failure is the answer.
    ScriptedServer s;
    s.by_prefix = {{"EXPLAIN FORMAT=JSON ", {std::nullopt, kSyntax}}};
    EXPECT_EQ(error_of([&] { explain_mysql_family(stmt, false, s.runner()); }), kSyntax);
    EXPECT_EQ(s.sent.size(), 1u);
  }
  {
    // The last form's outcome is the answer: an empty answer...
    ScriptedServer s;
    s.by_prefix = {{"EXPLAIN ANALYZE FORMAT=JSON ", {std::nullopt, kSyntax}},
                   {"ANALYZE FORMAT=JSON ", {std::nullopt, kSyntax}},
                   {"EXPLAIN ANALYZE ", {std::nullopt, kSyntax}},
                   {"EXPLAIN FORMAT=JSON ", {std::nullopt, std::nullopt}}};
    EXPECT_EQ(error_of([&] { explain_mysql_family(stmt, true, s.runner()); }), kExplainNoRows);
    // ...or its error.
    s.by_prefix["EXPLAIN FORMAT=JSON "] = {std::nullopt, "error returned from database: 2013"};
    EXPECT_EQ(error_of([&] { explain_mysql_family(stmt, true, s.runner()); }),
              "error returned from database: 2013");
  }
  {
    // A JSON answer that does not parse ends the chain with the parser's text.
    ScriptedServer s;
    s.by_prefix = {{"EXPLAIN ANALYZE FORMAT=JSON ", {"{\"query_block\":", std::nullopt}}};
    // The answer breaks off after the colon. The server accepted the form, so the parse error does
    // not send the chain on to the next one.
    const std::string err = error_of([&] { explain_mysql_family(stmt, true, s.runner()); });
    EXPECT_NE(err, "(no error)");
    EXPECT_EQ(err.find("error returned from database"), std::string::npos) << err;
    EXPECT_EQ(s.sent.size(), 1u);
  }
}

TEST(ExplainReplies, PostgresAndSqliteForms) {
  // raw is not the server's text but the parsed JSON written again: white space goes, keys are
  // sorted and 2.50 becomes 2.5.
  auto plan =
      pg_query_plan("EXPLAIN (FORMAT JSON) x", R"([ {"Zeta": 1, "Alpha": [ 2.50 ]} ])", false);
  EXPECT_FALSE(plan.root);
  EXPECT_EQ(plan.raw, R"([{"Alpha":[2.5],"Zeta":1}])");
  EXPECT_EQ(plan.statement, "EXPLAIN (FORMAT JSON) x");
  EXPECT_FALSE(plan.note);
  // An empty array, an object in place of the array and a Plan that is no object give no tree, yet
  // do not throw; text that is not valid JSON does.
  for (const char* no_tree : {"[]", R"({"Plan":{}})", R"([{"Plan":7}])"})
    EXPECT_FALSE(pg_query_plan("s", no_tree, true).root) << no_tree;
  EXPECT_NE(error_of([] { pg_query_plan("s", "[{", false); }), "(no error)");

  // Rows are id, parent id and detail. raw joins them with tabs and newlines, without a newline at
  // the end.
  auto lite = sqlite_query_plan("EXPLAIN QUERY PLAN q",
                                {{3, 0, "SCAN a"},
                                 {8, 0, "CORRELATED SCALAR SUBQUERY 1"},
                                 {14, 8, "SEARCH b USING INDEX b_a (a_id=?)"}},
                                true);
  EXPECT_EQ(lite.raw,
            "3\t0\tSCAN a\n8\t0\tCORRELATED SCALAR SUBQUERY 1\n14\t8\tSEARCH b USING INDEX b_a "
            "(a_id=?)");
  EXPECT_FALSE(lite.analyzed);
  EXPECT_EQ(lite.note, kNoteAnalyzeUnsupported);
  auto empty = sqlite_query_plan("s", {}, false);
  EXPECT_EQ(empty.raw, "");
  EXPECT_FALSE(empty.root);
  EXPECT_FALSE(empty.note);
}

// Tables of the running test alone, so tests may run side by side: the
// names explain_groups, explain_items and explain_group_idx in `sql` get the
// test's name appended.
std::string own_tables(std::string sql) {
  // current_test_info() is null outside a running test, so this must not be called from a static
  // initialiser. The fixture's name is left out: PlanAndAnalyze exists twice, but its tables live
  // on different servers.
  std::string suffix = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // PostgreSQL folds unquoted names to lower case, so a table reported in a plan equals the name
  // built here. The cast is needed because tolower is undefined for negative values.
  for (auto& ch : suffix) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (std::string name : {"explain_groups", "explain_items", "explain_group_idx"}) {
    // In the test Errors, "explain_items" becomes "explain_items_errors". The search resumes past
    // the start of the name just extended, so the same occurrence is not extended twice.
    for (size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + 1)) {
      sql.insert(at + name.size(), "_" + suffix);
      at += suffix.size();
    }
  }
  return sql;
}

// ---- live servers ----

class ExplainMariadb : public ::testing::Test {
 protected:
  // db_ is set only after the server check. GoogleTest calls TearDown even if SetUp leaves early,
  // and the empty name then tells it to do nothing.
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    conn_ = test::mysql_profile();
    db_ = testenv::mysql_server().database;
    auto pool = connections::get_mysql_pool(conn_, db_);
    auto c = pool->acquire();
    c->execute(own_tables("DROP TABLE IF EXISTS explain_items, explain_groups"));
    c->execute(own_tables("CREATE TABLE explain_groups (id INT PRIMARY KEY, name VARCHAR(20))"));
    // The index needs no suffix per test: in MariaDB, index names belong to their table.
    c->execute(
        own_tables("CREATE TABLE explain_items (id INT PRIMARY KEY, group_id INT, price INT, "
                   "KEY group_idx (group_id))"));
    // seq_1_to_20 is a virtual table of MariaDB's Sequence engine, so this setup does not work on
    // MySQL.
    c->execute(
        own_tables("INSERT INTO explain_groups SELECT seq, CONCAT('g', seq) FROM seq_1_to_20"));
    // 1 + seq % 20 runs from 1 to 20, so the 500 items spread evenly, 25 to a group; seq 22 goes
    // to group 3.
    c->execute(own_tables(
        "INSERT INTO explain_items SELECT seq, 1 + seq % 20, seq % 97 FROM seq_1_to_500"));
  }
  void TearDown() override {
    if (db_.empty()) return;
    auto pool = connections::get_mysql_pool(conn_, db_);
    pool->acquire()->execute(own_tables("DROP TABLE IF EXISTS explain_items, explain_groups"));
  }
  records::Connection conn_;
  std::string db_;
};

// Shared by the MariaDB and PostgreSQL tests. The closing " ;" must be missing from the reported
// statement, and ordering by the sum puts a sort above the grouping, which both tests look for.
constexpr const char* kGroupedJoin =
    "SELECT g.name, SUM(i.price) FROM explain_groups g JOIN explain_items i ON i.group_id = g.id "
    "GROUP BY g.name ORDER BY 2 DESC ;";

TEST_F(ExplainMariadb, PlanAndAnalyze) {
  auto plan = explain_query(conn_, db_, own_tables(kGroupedJoin), false);
  EXPECT_EQ(plan.statement, own_tables("EXPLAIN FORMAT=JSON SELECT g.name, SUM(i.price) FROM "
                                       "explain_groups g JOIN explain_items i ON i.group_id = "
                                       "g.id GROUP BY g.name ORDER BY 2 DESC"));
  EXPECT_FALSE(plan.analyzed);
  EXPECT_FALSE(plan.note);
  EXPECT_FALSE(plan.tabular);
  EXPECT_EQ(plan.raw.front(), '{');
  // Fatal on failure, because the checks below dereference root. MariaDB's plan names tables by
  // alias, hence g and i.
  ASSERT_TRUE(plan.root);
  // Both tables, with estimates, under the sort of the grouped result.
  for (const char* table : {"g", "i"})
    EXPECT_TRUE(any_node(*plan.root, [&](const PlanNode& n) { return n.table == table && n.rows; }))
        << table << "\n"
        << shape(plan.root);
  EXPECT_TRUE(any_node(*plan.root, [](const PlanNode& n) { return n.label == "filesort"; }))
      << shape(plan.root);

  // MariaDB refuses EXPLAIN ANALYZE; its ANALYZE FORMAT=JSON is next.
  auto analyzed = explain_query(conn_, db_, own_tables(kGroupedJoin), true);
  EXPECT_EQ(analyzed.statement.rfind("ANALYZE FORMAT=JSON SELECT g.name", 0), 0u)
      << analyzed.statement;
  EXPECT_TRUE(analyzed.analyzed);
  EXPECT_FALSE(analyzed.note);
  ASSERT_TRUE(analyzed.root);
  EXPECT_TRUE(any_node(*analyzed.root, [](const PlanNode& n) {
    return n.table == "i" && n.actual_rows && !n.details.empty() &&
           n.details[0].first == "actual_ms";
  })) << shape(analyzed.root);
}

TEST_F(ExplainMariadb, Errors) {
  const std::string missing =
      error_of([&] { explain_query(conn_, db_, "SELECT * FROM explain_no_such_table", false); });
  EXPECT_NE(missing.find("1146"), std::string::npos) << missing;
  // With analyze the last form's error is the answer.
  const std::string chain =
      error_of([&] { explain_query(conn_, db_, "SELECT * FROM explain_no_such_table", true); });
  EXPECT_NE(chain.find("1146"), std::string::npos) << chain;
  // ";" is normalised to an empty text without an error, so a bare EXPLAIN form reaches the
  // server, which answers with its syntax error 1064.
  const std::string empty = error_of([&] { explain_query(conn_, db_, ";", true); });
  EXPECT_NE(empty.find("1064"), std::string::npos) << empty;
  EXPECT_EQ(error_of([&] { explain_query(conn_, db_, " \n ", false); }), kNoQueryToExplain);

  // Over the tunnel the transport's text is the last form's error.
  records::Connection tunnel = conn_;
  // Set on a copy, so conn_ still reaches the server directly when TearDown drops the tables.
  tunnel.http_tunnel =
      records::HttpTunnelConfig{true, "http://127.0.0.1:1/t.php", std::string(64, 'a'), {}, {}};
  EXPECT_TRUE(error_of([&] {
                explain_query(tunnel, db_, "SELECT 1", true);
              }).starts_with("Tunnel request failed: "));
}

TEST_F(ExplainMariadb, ThroughTheTunnelAsThroughThePool) {
  QUORSQL_REQUIRE_SERVER(tunnel);
  const records::Connection tunnel = testenv::tunnel_profile();
  for (bool analyze : {false, true}) {
    SCOPED_TRACE(analyze);
    auto pooled = explain_query(conn_, db_, own_tables(kGroupedJoin), analyze);
    auto tunnelled = explain_query(tunnel, db_, own_tables(kGroupedJoin), analyze);
    EXPECT_EQ(tunnelled.statement, pooled.statement);
    EXPECT_EQ(tunnelled.analyzed, pooled.analyzed);
    // shape() leaves out rows, costs and times, so two analysed runs can be compared although
    // their measurements differ.
    EXPECT_EQ(shape(tunnelled.root), shape(pooled.root));
  }
  const std::string missing =
      error_of([&] { explain_query(tunnel, db_, "SELECT * FROM explain_no_such_table", false); });
  EXPECT_NE(missing.find("explain_no_such_table"), std::string::npos) << missing;
}

class ExplainPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(postgres);
    conn_ = test::pg_profile();
    db_ = testenv::postgres_server().database;
    auto pool = connections::get_pg_pool(conn_, db_);
    // The index name gets the test's suffix because PostgreSQL keeps index names in the schema
    // beside the tables. The final ANALYZE gathers statistics, so the planner estimates from the
    // rows just inserted.
    pool->acquire()->execute(own_tables(
        "DROP TABLE IF EXISTS explain_items, explain_groups;"
        "CREATE TABLE explain_groups (id INT PRIMARY KEY, name TEXT);"
        "CREATE TABLE explain_items (id INT PRIMARY KEY, group_id INT, price INT);"
        "CREATE INDEX explain_group_idx ON explain_items (group_id);"
        "INSERT INTO explain_groups SELECT g, 'g' || g FROM generate_series(1, 20) g;"
        "INSERT INTO explain_items SELECT g, 1 + g % 20, g % 97 FROM generate_series(1, 500) g;"
        "ANALYZE explain_groups, explain_items"));
  }
  void TearDown() override {
    if (db_.empty()) return;
    auto pool = connections::get_pg_pool(conn_, db_);
    pool->acquire()->execute(own_tables("DROP TABLE IF EXISTS explain_items, explain_groups"));
  }
  records::Connection conn_;
  std::string db_;
};

// Parses raw and writes it with JsonWriter again. Text that comes back unchanged was already in
// the writer's compact, sorted form.
std::string rewritten(const std::string& raw) {
  core::JsonWriter w;
  w.value(boost::json::parse(raw));
  return w.take();
}

TEST_F(ExplainPostgres, PlanAndAnalyze) {
  auto plan = explain_query(conn_, db_, own_tables(kGroupedJoin), false);
  EXPECT_EQ(plan.statement.rfind("EXPLAIN (FORMAT JSON) SELECT g.name", 0), 0u);
  EXPECT_EQ(plan.statement.back(), 'C');
  EXPECT_FALSE(plan.analyzed);
  EXPECT_FALSE(plan.note);
  EXPECT_EQ(plan.raw.rfind(R"([{"Plan":{)", 0), 0u) << plan.raw;
  EXPECT_EQ(rewritten(plan.raw), plan.raw);  // compact, keys in order
  ASSERT_TRUE(plan.root);
  // The plan's own top node is the root and takes number 1; no node is added above it.
  EXPECT_EQ(plan.root->id, 1u);
  EXPECT_EQ(plan.root->label, "Sort");
  for (const std::string& table : {own_tables("explain_groups"), own_tables("explain_items")})
    EXPECT_TRUE(any_node(*plan.root, [&](const PlanNode& n) { return n.table == table; }))
        << shape(plan.root);
  EXPECT_FALSE(any_node(*plan.root, [](const PlanNode& n) { return n.actual_rows.has_value(); }));

  auto analyzed =
      explain_query(conn_, db_, own_tables("SELECT * FROM explain_items WHERE group_id = 3"), true);
  EXPECT_EQ(analyzed.statement, own_tables("EXPLAIN (FORMAT JSON, ANALYZE, BUFFERS) SELECT * FROM "
                                           "explain_items WHERE group_id = 3"));
  EXPECT_TRUE(analyzed.analyzed);
  EXPECT_FALSE(analyzed.note);
  // Keys are sorted, so "Execution Time" comes before "Plan".
  EXPECT_EQ(analyzed.raw.rfind(R"([{"Execution Time":)", 0), 0u) << analyzed.raw;
  ASSERT_TRUE(analyzed.root);
  // 1 + g % 20 = 3 holds for g = 2, 22, up to 482, which is 25 of the 500 rows.
  EXPECT_EQ(analyzed.root->actual_rows, 25.0);
  ASSERT_GE(analyzed.root->details.size(), 2u);
  EXPECT_EQ(analyzed.root->details[0].first, "actual_ms");
  EXPECT_EQ(analyzed.root->details[1], (std::pair<std::string, std::string>("loops", "1")));
}

TEST_F(ExplainPostgres, ExplainsOneStatementAndNeverRunsTheRest) {
  // The semicolon stands in the middle, so normalising leaves it and the server gets both
  // commands, which it refuses together.
  const std::string err = error_of(
      [&] { explain_query(conn_, db_, own_tables("SELECT 1; DROP TABLE explain_items"), false); });
  EXPECT_NE(err.find("multiple commands"), std::string::npos) << err;
  auto pool = connections::get_pg_pool(conn_, db_);
  EXPECT_EQ(pool->acquire()->query_value(own_tables("SELECT count(*) FROM explain_items")), "500");

  const std::string missing =
      error_of([&] { explain_query(conn_, db_, "SELECT * FROM explain_no_such_table", true); });
  // The position counts in the statement sent, which wraps the one given.
  EXPECT_TRUE(missing.starts_with(
      "error returned from database: relation \"explain_no_such_table\" does not exist\n"
      "POSITION: "))
      << missing;
  // The pooled connection still serves after the failures.
  EXPECT_TRUE(explain_query(conn_, db_, "SELECT 1", false).root);
}

class ExplainSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (dir_ / "plans.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE a (id INTEGER PRIMARY KEY, x TEXT);"
                           "CREATE TABLE b (id INTEGER PRIMARY KEY, a_id INT, v INT);"
                           "CREATE INDEX b_a ON b (a_id);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The setup handle is closed before a test starts; explain_query finds the file through the
    // profile's path.
    sqlite3_close(db);
    conn_ = test::sqlite_profile(file_);
  }
  testenv::TempDir dir_;
  std::string file_;
  records::Connection conn_;
};

TEST_F(ExplainSqlite, PlanRowsAndTree) {
  const char* sql =
      "SELECT x, (SELECT max(v) FROM b WHERE b.a_id = a.id) FROM a WHERE x > 'm' ORDER BY x;";
  // A SQLite profile names its file in host; the database argument has no effect, as this name and
  // the empty ones below show.
  auto plan = explain_query(conn_, "ignored", sql, true);
  EXPECT_EQ(plan.statement, std::string("EXPLAIN QUERY PLAN ") +
                                "SELECT x, (SELECT max(v) FROM b WHERE b.a_id = a.id) FROM a "
                                "WHERE x > 'm' ORDER BY x");
  EXPECT_FALSE(plan.analyzed);
  EXPECT_EQ(plan.note, kNoteAnalyzeUnsupported);
  // 3, 8, 14 and 32 are SQLite's own node ids, and 14 names 8 as its parent. They can change with
  // the SQLite version.
  EXPECT_EQ(plan.raw,
            "3\t0\tSCAN a\n8\t0\tCORRELATED SCALAR SUBQUERY 1\n14\t8\tSEARCH b USING INDEX b_a "
            "(a_id=?)\n32\t0\tUSE TEMP B-TREE FOR ORDER BY");
  // The tree numbers the rows 1 to 4 in order instead. Three rows have parent 0, so a root is
  // added above them and takes the next number, 5.
  EXPECT_EQ(shape(plan.root),
            "5 query plan\n"
            "  1 SCAN a !full_scan\n"
            "  2 CORRELATED SCALAR SUBQUERY 1\n"
            "    3 SEARCH b USING INDEX b_a (a_id=?)\n"
            "  4 USE TEMP B-TREE FOR ORDER BY\n");
  EXPECT_FALSE(explain_query(conn_, "", "SELECT 1", false).note);

  EXPECT_EQ(error_of([&] { explain_query(conn_, "", "SELECT * FROM nowhere", false); }),
            "error returned from database: (code: 1) no such table: nowhere");
  records::Connection gone = conn_;
  // sqlite3_open creates a missing file by default; explaining has to fail instead.
  gone.host = (dir_ / "missing.db").string();
  EXPECT_NE(error_of([&] { explain_query(gone, "", "SELECT 1", false); }), "(no error)");
}

TEST_F(ExplainSqlite, Command) {
  const command::CommandTable& table = quorsql::test::commands_of<register_commands>();
  ASSERT_NE(table.find("explain_query"), nullptr);
  EXPECT_EQ(table.find("explain_query")->mode, command::Mode::task);
  // extra is pasted in before the closing brace, so it must be empty or start with a comma.
  auto call = [&](const std::string& extra) {
    boost::json::object c{{"id", "c"},     {"name", "n"}, {"db_type", "sqlite"},
                          {"host", file_}, {"port", 0},   {"username", ""}};
    return quorsql::test::call_command(table, "explain_query",
                                       R"({"conn":)" + boost::json::serialize(c) +
                                           R"(,"database":"main","sql":"SELECT * FROM a")" + extra +
                                           "}");
  };
  // Comparing the complete text fixes the key order and that unset fields are sent as null. A
  // single plan row becomes the root itself, with id 1 and no "query plan" node above.
  EXPECT_EQ(call(R"(,"analyze":false)"),
            R"({"root":{"id":1,"label":"SCAN a","table":null,"access":null,"key":null,)"
            R"("rows":null,"actual_rows":null,"cost":null,"filtered":null,"condition":null,)"
            R"("details":[],"warning":"full_scan","children":[]},)"
            R"("statement":"EXPLAIN QUERY PLAN SELECT * FROM a","raw":"2\t0\tSCAN a",)"
            R"("analyzed":false,"note":null,"tabular":null})");
  EXPECT_NE(error_of([&] { call(""); }).find("analyze"), std::string::npos);
  EXPECT_NE(error_of([&] { call(R"(,"analyze":"yes")"); }).find("analyze"), std::string::npos);

  // Only the type changes, so host still holds the SQLite path; the "MSSQL connect: " text shows
  // that a connection was attempted.
  records::Connection mssql = conn_;
  mssql.db_type = records::DbType::mssql;
  // SQL Server plans are read from the server (tests with the scripted server).
  const std::string refused = error_of([&] { explain_query(mssql, "master", "SELECT 1", false); });
  EXPECT_EQ(refused.rfind("MSSQL connect: ", 0), 0u) << refused;
}

}  // namespace
}  // namespace quorsql::query
