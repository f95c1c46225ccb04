// The administration commands through the command table: argument rules,
// refusals before any connection, and SQLite maintenance with its events.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "admin/commands.hpp"
#include "command/args.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "records/connection.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::admin {
namespace {

using Outcome = test::CommandAnswer;

// Goes through a table filled by register_commands, so argument checks are tested along with the
// commands. The text holds the result or the error; ok tells them apart.
Outcome call(const std::string& name, const std::string& json) {
  return test::answer_command(test::commands_of<register_commands>(), name, json);
}

// For sqlite the host field carries the path of the database file. The strings are pasted in as
// they stand, so they must hold no quote or backslash.
std::string conn_json(const char* engine, const std::string& host = "127.0.0.1") {
  return std::string(R"({"id":"p","name":"n","db_type":")") + engine + R"(","host":")" + host +
         R"(","port":1,"username":"u","password":"","database":"d"})";
}

TEST(AdminCommands, AnsweredWithoutAServer) {
  EXPECT_EQ(call("list_privilege_types", R"({"level":"schema","engine":"postgres"})").text,
            R"(["CREATE","USAGE","GRANT OPTION"])");
  // The privilege arrives in lower case and leaves in upper case, and a change with a database but
  // no table becomes a grant on the whole database.
  EXPECT_EQ(
      call(
          "preview_privilege_sql",
          R"({"changes":[{"username":"a","host":"%","database":"d","grant":["select"],"revoke":[]}]})")
          .text,
      R"(["GRANT SELECT ON `d`.* TO 'a'@'%';"])");
  const auto missing = call("list_privilege_types", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("command list_privilege_types missing required key level"),
            std::string::npos)
      << missing.text;
}

TEST(AdminCommands, RefusalsOpenNoConnection) {
  const std::string refused = "Upravljanje korisnicima dostupno je za MySQL, MariaDB i PostgreSQL.";
  for (const char* engine : {"sqlite", "mssql"}) {
    const std::string c = conn_json(engine, "/nonexistent/file.db");
    EXPECT_EQ(call("list_users", "{\"conn\":" + c + "}").text, refused) << engine;
    EXPECT_EQ(
        call("create_user", "{\"conn\":" + c + R"(,"username":"u","host":"%","password":"p"})")
            .text,
        refused);
    EXPECT_EQ(call("drop_user", "{\"conn\":" + c + R"(,"username":"u","host":"%"})").text, refused);
    EXPECT_EQ(call("get_scope_privileges", "{\"conn\":" + c + "}").text, refused);
    // An empty change list is refused as well: the engine is judged before the shortcut that
    // answers 0 when there is nothing to run.
    EXPECT_EQ(call("apply_privilege_changes", "{\"conn\":" + c + R"(,"changes":[]})").text,
              refused);
  }
  const std::string lite = conn_json("sqlite", "/nonexistent/file.db");
  EXPECT_EQ(call("get_process_list", "{\"conn\":" + lite + "}").text, "SQLite nema process list");
  EXPECT_EQ(call("kill_process", "{\"conn\":" + lite + R"(,"processId":5})").text,
            "SQLite nema process list");
  // Nothing to run: no connection to the unreachable port is tried.
  EXPECT_EQ(call("apply_privilege_changes",
                 "{\"conn\":" + conn_json("mariadb") +
                     R"(,"changes":[{"username":"a","host":"%","grant":["BOGUS"],"revoke":[]}]})")
                .text,
            "0");
  // The profile is SQLite, where a valid id gets the process list refusal above, so these answers
  // show that arguments are checked first. 5.0 fails although its value is whole, because a number
  // written with a fraction is not taken as an integer.
  for (const char* bad : {"-1", "2.5", "5.0"}) {
    const auto r = call("kill_process", "{\"conn\":" + lite + ",\"processId\":" + bad + "}");
    EXPECT_FALSE(r.ok);
    // rfind with position 0 can match only at the start, so this is a starts-with test; the detail
    // after the colon is left open.
    EXPECT_EQ(r.text.rfind("invalid args `processId` for command `kill_process`: ", 0), 0u)
        << r.text;
  }
}

// A tunnelled profile's statements go to its endpoint, never to a direct
// login: an endpoint that cannot be reached answers the tunnel's own text.
TEST(AdminCommands, HttpTunnelProfilesGoThroughTheTunnel) {
  std::string c = conn_json("mariadb");
  // size() - 1 is the position of the closing brace, so the tunnel settings land inside the object
  // as its last member.
  c.insert(c.size() - 1,
           R"(,"http_tunnel":{"enabled":true,"url":"http://127.0.0.1:1/t.php","key":")" +
               std::string(64, 'a') + R"("})");
  for (const auto& [name, rest] : std::vector<std::pair<std::string, std::string>>{
           {"get_process_list", ""}, {"kill_process", R"(,"processId":3)"}, {"list_users", ""}}) {
    const auto r = call(name, "{\"conn\":" + c + rest + "}");
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text.rfind("Tunnel request failed: ", 0), 0u) << name << ": " << r.text;
  }
}

class SqliteMaintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown must take it away before the fixture is
    // destroyed, or a later event would write into a dead vector.
    core::set_event_sink([this](std::string_view name, std::string_view payload) {
      if (name == "maintenance_progress") events.emplace_back(payload);
    });
  }
  void TearDown() override { core::set_event_sink(nullptr); }
  // tables is the text of a JSON array and is pasted in unchanged, so callers write their own JSON
  // escapes.
  std::string run(const std::string& op, const std::string& tables) {
    return call("table_maintenance", "{\"conn\":" + conn_json("sqlite", db.profile().host) +
                                         R"(,"database":"main","tables":)" + tables + R"(,"op":")" +
                                         op + "\"}")
        .text;
  }
  test::SqliteScratch db;
  std::vector<std::string> events;
};

TEST_F(SqliteMaintenance, DatabaseWideAndPerTable) {
  db.sql("CREATE TABLE t (x); CREATE INDEX ti ON t (x); CREATE TABLE \"a\"\"b\" (y);");
  // The table list, unknown zz included, does not matter: check runs once for the whole database
  // and answers one row with an empty table name. CHECK in capitals is accepted and reported as
  // check.
  EXPECT_EQ(run("CHECK", R"(["t","a\"b","zz"])"),
            R"([{"table":"","op":"check","status":"ok","message":"PRAGMA integrity_check: ok"}])");
  EXPECT_EQ(events, (std::vector<std::string>{R"({"done":0,"total":1,"table":""})",
                                              R"({"done":1,"total":1,"table":""})"}));
  EXPECT_EQ(run("optimize", "[]"),
            R"([{"table":"","op":"optimize","status":"ok","message":"VACUUM"}])");
  events.clear();
  // Unlike check, repair goes table by table. A failure becomes that table's row, and the tables
  // after it still run.
  const std::string repaired = run("repair", R"(["t","missing","a\"b"])");
  // Ends inside the error message, so SQLite's own wording stays out of the comparison.
  const std::string head =
      R"([{"table":"t","op":"repair","status":"ok","message":"REINDEX \"t\""},)"
      R"({"table":"missing","op":"repair","status":"error","message":")";
  EXPECT_EQ(repaired.substr(0, head.size()), head);
  EXPECT_NE(repaired.find(
                R"({"table":"a\"b","op":"repair","status":"ok","message":"REINDEX \"a\"\"b\""})"),
            std::string::npos)
      << repaired;
  // One event goes out before each table with the count already done, the failed table included,
  // and a last one with done equal to total and no table.
  EXPECT_EQ(events,
            (std::vector<std::string>{
                R"({"done":0,"total":3,"table":"t"})", R"({"done":1,"total":3,"table":"missing"})",
                R"({"done":2,"total":3,"table":"a\"b"})", R"({"done":3,"total":3,"table":""})"}));
  EXPECT_EQ(run("analyze", R"(["t"])"),
            R"([{"table":"t","op":"analyze","status":"ok","message":"ANALYZE \"t\""}])");
  events.clear();
  EXPECT_EQ(run("vacuum", R"(["t"])"), "Unknown maintenance operation: vacuum");
  EXPECT_TRUE(events.empty());
}

TEST_F(SqliteMaintenance, AFileThatCannotBeOpenedSendsNoEvent) {
  const auto r =
      call("table_maintenance", "{\"conn\":" + conn_json("sqlite", "/nonexistent/q.db") +
                                    R"(,"database":"main","tables":["t"],"op":"check"})");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.text.empty());
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace quorsql::admin
