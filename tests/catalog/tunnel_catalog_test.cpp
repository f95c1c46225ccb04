// Every catalog command through the HTTP tunnel against the same command on
// the MySQL pool: the tunnel is one more road to the same answers.
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "catalog/columns.hpp"
#include "catalog/commands.hpp"
#include "catalog/snapshot.hpp"
#include "command/args.hpp"
#include "core/json_writer.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"
#include "tunnels/http/operations.hpp"

namespace quorsql::catalog {
namespace {

// Goes through the registered commands rather than calling the readers directly, so argument
// parsing and JSON output are compared too. A command that fails surfaces here as a thrown Error.
std::string call(const std::string& name, const std::string& args) {
  return test::call_command(test::commands_of<register_commands>(), name, args);
}

// Returns the text as a JSON literal including its quotes, so it can be pasted into an argument
// object or searched for in an answer. The backslash in the odd table name comes out doubled.
std::string quoted(const std::string& text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// A table whose name needs a quote and a backslash written as literals.
constexpr const char* kOddTable = "it's\\ok";

// Builds one scratch database with an object of each kind the commands list, for use through both
// the pool profile and the tunnel profile. The database is made in SetUp, after the server checks,
// which is why it is held by pointer.
class TunnelCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    QUORSQL_REQUIRE_SERVER(tunnel);
    db_ = std::make_unique<test::MysqlScratch>();
    // The comment contains a quote and the unique key covers only the first 8 characters of code,
    // so both the escaping and the prefix length have to survive each road.
    db_->sql(
        "CREATE TABLE parent (id INT PRIMARY KEY, code VARCHAR(20) NOT NULL COMMENT 'c''s', "
        "UNIQUE KEY code_u (code(8)))");
    // Inside backticks the quote and the backslash need no escaping. The table has five columns,
    // which the test with a 2-row cap relies on.
    db_->sql(std::string("CREATE TABLE `") + kOddTable +
             "` (id INT AUTO_INCREMENT PRIMARY KEY, parent_id INT, amount DECIMAL(10,2) DEFAULT "
             "1.50, at TIMESTAMP NULL ON UPDATE CURRENT_TIMESTAMP, note TEXT COLLATE "
             "utf8mb4_bin, KEY p (parent_id), CONSTRAINT fk_p FOREIGN KEY (parent_id) "
             "REFERENCES parent (id) ON DELETE CASCADE ON UPDATE SET NULL)");
    db_->sql("CREATE VIEW v_parent AS SELECT id, code FROM parent");
    // The trigger is created before the rows are inserted, so it fires for them and the codes are
    // stored in capitals.
    db_->sql(
        "CREATE TRIGGER trg_bi BEFORE INSERT ON parent FOR EACH ROW SET NEW.code = "
        "UPPER(NEW.code)");
    db_->sql("CREATE PROCEDURE p_one() SELECT 1");
    db_->sql("CREATE FUNCTION f_one() RETURNS INT DETERMINISTIC RETURN 1");
    db_->sql("CREATE SEQUENCE s_one");
    db_->sql("INSERT INTO parent VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
  // The arguments of a command on `conn`, `extra` appended inside the object.
  std::string args(const Connection& conn, const std::string& extra = "") const {
    // Since `extra` is pasted in before the closing brace, it must start with its own comma or be
    // empty.
    return R"({"conn":)" + records::to_json(conn) + R"(,"database":)" + quoted(db_->name()) +
           extra + "}";
  }
  std::unique_ptr<test::MysqlScratch> db_;
};

TEST_F(TunnelCatalog, EveryCommandAnswersAsOnThePool) {
  const Connection pool = db_->profile();
  const Connection tunnel = db_->tunnel_profile();
  const std::string odd = quoted(kOddTable);
  // Each pair is a command and its extra arguments. Commands that take a table run on both the
  // plain and the odd name where quoting could differ. The table nope does not exist:
  // get_table_row_counts must still answer, whereas count_table_rows must fail.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"list_tables", ""},
      {"list_views", ""},
      {"list_columns", R"(,"table":"parent")"},
      {"list_columns", R"(,"table":)" + odd},
      {"list_indexes", R"(,"table":"parent")"},
      {"list_indexes", R"(,"table":)" + odd},
      {"get_foreign_keys", ""},
      {"list_trigger_info", R"(,"table":null)"},
      {"list_trigger_info", R"(,"table":"parent")"},
      {"get_table_row_counts", R"(,"tables":["parent",)" + odd + R"(,"nope"])"},
      {"table_name_available", R"(,"table":"v_parent")"},
      {"find_paste_name", R"(,"baseName":)" + odd},
      {"list_functions", ""},
      {"list_triggers", ""},
      {"list_sequences", ""},
      {"count_table_rows", R"(,"table":"parent")"},
      {"count_table_rows", R"(,"table":"nope")"},
      {"get_database_properties", ""},
  };
  // An error is turned into text, so a command that fails on one road only shows up as a
  // difference instead of ending the loop.
  for (const auto& [name, extra] : cases) {
    SCOPED_TRACE(name + extra);
    std::string pooled;
    try {
      pooled = call(name, args(pool, extra));
    } catch (const Error& e) {
      pooled = std::string("error: ") + e.what();
    }
    std::string tunnelled;
    try {
      tunnelled = call(name, args(tunnel, extra));
    } catch (const Error& e) {
      tunnelled = std::string("error: ") + e.what();
    }
    // Both conditions are needed, because the arguments of get_table_row_counts mention nope as
    // well and that command has to succeed.
    if (name == "count_table_rows" && extra.find("nope") != std::string::npos) {
      // The catalog has no row for a missing table: both roads say so.
      EXPECT_EQ(tunnelled, pooled);
      EXPECT_TRUE(pooled.starts_with("error: ")) << pooled;
      continue;
    }
    // Without this check, two equal error texts would pass for a matching answer.
    EXPECT_FALSE(pooled.starts_with("error: ")) << pooled;
    EXPECT_EQ(tunnelled, pooled);
  }
  // The answers hold what the fixture made, so equal answers are not empty ones.
  EXPECT_EQ(call("list_tables", args(tunnel)), R"(["it's\\ok","parent"])");
  EXPECT_EQ(call("list_sequences", args(tunnel)), R"(["s_one"])");
  EXPECT_NE(call("get_foreign_keys", args(tunnel)).find(R"("on_delete":"CASCADE")"),
            std::string::npos);
  // The list covers the whole server, which may hold other databases, so only the presence of the
  // scratch one is checked.
  EXPECT_NE(call("list_databases", R"({"conn":)" + records::to_json(tunnel) + "}")
                .find(quoted(db_->name())),
            std::string::npos);
  EXPECT_EQ(call("get_server_charsets", R"({"conn":)" + records::to_json(tunnel) + "}"),
            call("get_server_charsets", R"({"conn":)" + records::to_json(pool) + "}"));
}

// The snapshot reads its columns with the detailed reader over the tunnel.
TEST_F(TunnelCatalog, SnapshotHoldsTheDetailedColumns) {
  const auto pooled = get_schema_snapshot(db_->profile(), db_->name());
  const auto tunnelled = get_schema_snapshot(db_->tunnel_profile(), db_->name());
  ASSERT_EQ(tunnelled.tables.size(), pooled.tables.size());
  // Two tables are expected because the view is not counted. The fixed number rules out two empty
  // snapshots agreeing, and the asserts on size protect the indexing below.
  ASSERT_EQ(tunnelled.tables.size(), 2u);
  for (size_t i = 0; i < pooled.tables.size(); ++i) {
    SCOPED_TRACE(pooled.tables[i].name);
    EXPECT_EQ(tunnelled.tables[i].name, pooled.tables[i].name);
    EXPECT_EQ(tunnelled.tables[i].indexes, pooled.tables[i].indexes);
    // The tunnelled columns are compared with list_columns on the pool, not with the columns of
    // the pooled snapshot, because the detailed reader is what they should match.
    EXPECT_EQ(tunnelled.tables[i].columns,
              list_columns(db_->profile(), db_->name(), pooled.tables[i].name));
  }
}

TEST_F(TunnelCatalog, AListTheHostCutsShortFailsInsteadOfPassingForAWholeOne) {
  // A host that cuts off every answer after 2 rows.
  Connection cut = db_->tunnel_profile();
  cut.http_tunnel->url = testenv::capped_tunnel_url(2);
  const std::string odd = quoted(kOddTable);
  for (const auto& [name, extra] : std::vector<std::pair<std::string, std::string>>{
           {"list_columns", R"(,"table":)" + odd},  // five columns
           {"get_schema_snapshot", ""}}) {
    SCOPED_TRACE(name);
    try {
      // Reading on from a shortened answer would present two columns of five as the whole table,
      // so the command has to throw.
      call(name, args(cut, extra));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_TRUE(::quorsql::tunnels::http::is_tunnel_cut(e));
      // The message names the 2 rows that really arrived, while the figure in brackets is fixed
      // text and does not follow the host's own cap.
      EXPECT_STREQ(e.what(),
                   "The HTTP tunnel cut the answer off at 2 rows (the 200000-row limit), and this "
                   "step needs the whole answer, so it stopped.");
    }
  }
  // What fits under the cut is answered as on the pool.
  EXPECT_EQ(call("list_views", args(cut)), call("list_views", args(db_->profile())));
}

TEST_F(TunnelCatalog, TunnelFailuresAnswerTheTunnelText) {
  Connection tunnel = db_->tunnel_profile();
  tunnel.http_tunnel->key = std::string(64, '0');
  try {
    call("list_tables", args(tunnel));
    FAIL() << "no error";
  } catch (const Error& e) {
    // The caller gets advice on the address and the key instead of a bare status code.
    EXPECT_STREQ(e.what(),
                 "Endpoint returned 404 — wrong URL, or the script rejected the key (re-download "
                 "the script and upload it again).");
  }
  // A disabled tunnel leaves the profile on its pool.
  Connection disabled = db_->tunnel_profile();
  disabled.http_tunnel->key = std::string(64, '0');
  disabled.http_tunnel->enabled = false;
  // The key is the one that failed above, so getting the view list shows that the tunnel was not
  // used.
  EXPECT_EQ(call("list_views", args(disabled)), R"(["v_parent"])");
  // Closes this profile's pools while the scratch database still exists, since the fixture is torn
  // down only after the test body.
  connections::close_pools(disabled, db_->name());
}

}  // namespace
}  // namespace quorsql::catalog
