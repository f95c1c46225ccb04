// What the data commands leave in the database, on a direct profile and on
// an HTTP-tunnel profile to the same MariaDB server: each case runs on both
// roads from the same fixture, and the answer and the rows read back
// afterwards must be the same on both, and what the direct road is known to
// do; so must the restore's report of each statement, unless the case names
// why the roads report apart.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "app/all_commands.hpp"
#include "connections/pool_registry.hpp"
#include "core/events.hpp"
#include "core/json_writer.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"

namespace quorsql {
namespace {

using test::MysqlScratch;

std::string json_text(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// A table with a trigger for each change, which writes down what fired.
const std::vector<std::string> kTriggerTable = {
    "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB",
    "CREATE TABLE fired (n INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(10))",
    "CREATE TRIGGER t_bu BEFORE UPDATE ON t FOR EACH ROW INSERT INTO fired (what) "
    "VALUES (CONCAT('update ', OLD.id))",
    "CREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW INSERT INTO fired (what) "
    "VALUES (CONCAT('insert ', NEW.id))",
    "CREATE TRIGGER t_bd BEFORE DELETE ON t FOR EACH ROW INSERT INTO fired (what) "
    "VALUES (CONCAT('delete ', OLD.id))",
    "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')",
    "DELETE FROM fired",
};

std::string import_args(const std::string& policy) {
  return R"(,"table":"t","columns":["id","v"],"rows":[["1","uno"],["2","dos"],["3","tres"],)"
         R"(["4","cuatro"],["5","cinco"]],"onDuplicate":")" +
         policy + R"(","createTable":false})";
}

// `options`: more arguments, each with its leading comma.
std::string restore_args(const std::string& script, const std::string& options = "") {
  return R"(,"sql":)" + json_text(script) + options + "}";
}

// START TRANSACTION, 998 INSERTs, SET autocommit = 1, one INSERT, COMMIT.
std::string autocommit_script() {
  std::string s = "START TRANSACTION;\n";
  for (int i = 1; i <= 998; ++i) s += "INSERT INTO a VALUES (" + std::to_string(i) + ");\n";
  s += "SET autocommit = 1;\nINSERT INTO a VALUES (999);\nCOMMIT;\n";
  return s;
}

constexpr const char* kSessionScript =
    "CREATE TABLE p (v VARCHAR(200));\n"
    "INSERT INTO p VALUES (1 || 0);\n"
    "INSERT INTO p VALUES (@@SESSION.time_zone = @@GLOBAL.time_zone);\n"
    "INSERT INTO p VALUES (@@SESSION.sql_mode = @@GLOBAL.sql_mode);\n";

constexpr const char* kRoutineScript =
    "CREATE TABLE p (v VARCHAR(200));\n"
    "DELIMITER ;;\n"
    "CREATE FUNCTION f() RETURNS INT DETERMINISTIC BEGIN RETURN 1 || 0; END;;\n"
    "DELIMITER ;\n"
    "INSERT INTO p VALUES (f());\n";

struct Case {
  std::string name;
  std::vector<std::string> fixture;
  std::string command;
  std::string args;  // after "conn" and "database"
  std::string answer;  // the direct road's answer
  std::string stored_sql;  // reads back what the command left
  std::string stored;  // what it reads on the direct road
  std::vector<std::string> cleanup = {};  // after each road
  // Why the roads' restore events may differ; empty: they may not.
  std::string events_differ = {};
};

const std::vector<std::string> kKeyTable = {"CREATE TABLE a (id INT PRIMARY KEY) ENGINE=InnoDB"};

std::vector<Case> cases() {
  const std::string trigger_rows =
      "SELECT CONCAT((SELECT GROUP_CONCAT(id, '=', v ORDER BY id) FROM t), ' / ', "
      "COALESCE((SELECT GROUP_CONCAT(what ORDER BY n) FROM fired), ''))";
  return {
      {"import_skip_fires_no_update_trigger", kTriggerTable, "import_rows", import_args("skip"),
       R"({"inserted":2,"skipped":3,"errors":[]})", trigger_rows,
       "1=one,2=two,3=three,4=cuatro,5=cinco / insert 1,insert 2,insert 3,insert 4,insert 5"},
      {"import_replace", kTriggerTable, "import_rows", import_args("replace"),
       R"({"inserted":8,"skipped":0,"errors":[]})", trigger_rows,
       "1=uno,2=dos,3=tres,4=cuatro,5=cinco / insert 1,delete 1,insert 2,delete 2,insert 3,"
       "delete 3,insert 4,insert 5"},
      {"restore_runs_under_the_servers_session", {}, "restore_database",
       restore_args(kSessionScript), R"({"success":4,"total":4})",
       "SELECT GROUP_CONCAT(v ORDER BY v) FROM p", "1,1,1"},
      {"restore_autocommit_inside_transaction",
       {"CREATE TABLE a (id INT PRIMARY KEY) ENGINE=InnoDB"}, "restore_database",
       restore_args(autocommit_script()), R"({"success":1002,"total":1002})",
       "SELECT CONCAT(COUNT(*), ' ', MIN(id), ' ', MAX(id)) FROM a", "999 1 999"},
      {"restore_routine_keeps_the_servers_mode", {}, "restore_database",
       restore_args(kRoutineScript), R"({"success":3,"total":3})",
       "SELECT CONCAT((SELECT GROUP_CONCAT(v) FROM p), ' ', (SELECT sql_mode = @@GLOBAL.sql_mode "
       "FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE() AND ROUTINE_NAME = "
       "'f'))",
       "1 1"},
      {"restore_one_transaction", kKeyTable, "restore_database",
       restore_args("INSERT INTO a VALUES (1);\nINSERT INTO a VALUES (2);\n",
                    R"(,"autocommit":true)"),
       R"({"success":2,"total":2})", "SELECT GROUP_CONCAT(id ORDER BY id) FROM a", "1,2"},
      {"restore_one_transaction_failure_keeps_nothing", kKeyTable, "restore_database",
       restore_args("INSERT INTO a VALUES (1);\nINSERT INTO a VALUES (2);\n"
                    "INSERT INTO a VALUES (1);\nINSERT INTO a VALUES (3);\n",
                    R"(,"autocommit":true)"),
       "error: error returned from database: 1062 (23000): Duplicate entry '1' for key 'PRIMARY'",
       "SELECT COUNT(*) FROM a", "0", {},
       "the direct road reports the statements before the failure done when they ran, and the "
       "server rolls them back as the run ends; the tunnel sends the run in one request and "
       "reports them rolled back"},
      // The limit is raised for the run and put back after it; the test
      // server's own 256M is put back at the end.
      {"restore_raises_the_packet_limit",
       {"CREATE TABLE p (v VARCHAR(20))", "SET GLOBAL max_allowed_packet = 33554432"},
       "restore_database",
       restore_args("INSERT INTO p VALUES (@@GLOBAL.max_allowed_packet);\n",
                    R"(,"setMaxPacket":true)"),
       R"({"success":1,"total":1})", "SELECT CONCAT(v, ' ', @@GLOBAL.max_allowed_packet) FROM p",
       "268435456 33554432", {"SET GLOBAL max_allowed_packet = 268435456"}},
  };
}

struct Outcome {
  std::string answer;
  std::string stored;
  std::vector<std::string> events;  // restore-stmt-result payloads, in order
};

Outcome run_case(const Case& c, bool tunnel) {
  MysqlScratch db;
  for (const std::string& s : c.fixture) db.sql(s);
  const records::Connection conn = tunnel ? db.tunnel_profile() : db.profile();
  std::mutex events_mu;
  std::vector<std::string> events;
  core::set_event_sink([&](std::string_view name, std::string payload) {
    if (name != "restore-stmt-result") return;
    std::lock_guard lock(events_mu);
    events.push_back(std::move(payload));
  });
  const test::Outcome o = test::run_command(
      app::app_command_table(), c.command,
      R"({"conn":)" + records::to_json(conn) + R"(,"database":)" + json_text(db.name()) + c.args);
  EXPECT_TRUE(o.dispatched) << c.name;
  core::set_event_sink(nullptr);
  Outcome out;
  out.events = events;
  out.answer = o.answer.ok ? o.answer.text : "error: " + o.answer.text;
  // Read back on a direct session of the program's own pool.
  auto lease = connections::get_mysql_pool(db.profile(), db.name())->acquire();
  out.stored = lease->query_value(c.stored_sql).value_or("NULL");
  for (const std::string& s : c.cleanup) db.sql(s);
  return out;
}

class RoadParityData : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    QUORSQL_REQUIRE_SERVER(tunnel);
    ::setenv("XDG_DATA_HOME", (dir_ / "app-data").c_str(), 1);
  }
  testenv::TempDir dir_;
};

TEST_F(RoadParityData, BothRoadsLeaveTheSameData) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Outcome direct = run_case(c, false);
    const Outcome tunnel = run_case(c, true);
    EXPECT_EQ(direct.answer, c.answer);
    EXPECT_EQ(direct.stored, c.stored);
    EXPECT_EQ(tunnel.answer, direct.answer);
    EXPECT_EQ(tunnel.stored, direct.stored);
    if (c.command == "restore_database") {
      EXPECT_FALSE(direct.events.empty());
      if (c.events_differ.empty())
        EXPECT_EQ(tunnel.events, direct.events);
      else
        EXPECT_NE(tunnel.events, direct.events) << "the roads now agree: drop the reason";
    }
  }
}

}  // namespace
}  // namespace quorsql
