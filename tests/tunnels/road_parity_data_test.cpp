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
#include "records/options.hpp"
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
  std::string args;                       // after "conn" and "database"
  std::string answer;                     // the direct road's answer
  std::string stored_sql;                 // reads back what the command left
  std::string stored;                     // what it reads on the direct road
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
       R"({"inserted":2,"skipped":3,"errors":[],"not_tried":0})", trigger_rows,
       "1=one,2=two,3=three,4=cuatro,5=cinco / insert 1,insert 2,insert 3,insert 4,insert 5"},
      {"import_replace", kTriggerTable, "import_rows", import_args("replace"),
       R"({"inserted":8,"skipped":0,"errors":[],"not_tried":0})", trigger_rows,
       "1=uno,2=dos,3=tres,4=cuatro,5=cinco / insert 1,delete 1,insert 2,delete 2,insert 3,"
       "delete 3,insert 4,insert 5"},
      {"restore_runs_under_the_servers_session",
       {},
       "restore_database",
       restore_args(kSessionScript),
       R"({"success":4,"total":4})",
       "SELECT GROUP_CONCAT(v ORDER BY v) FROM p",
       "1,1,1"},
      {"restore_autocommit_inside_transaction",
       {"CREATE TABLE a (id INT PRIMARY KEY) ENGINE=InnoDB"},
       "restore_database",
       restore_args(autocommit_script()),
       R"({"success":1002,"total":1002})",
       "SELECT CONCAT(COUNT(*), ' ', MIN(id), ' ', MAX(id)) FROM a",
       "999 1 999"},
      {"restore_routine_keeps_the_servers_mode",
       {},
       "restore_database",
       restore_args(kRoutineScript),
       R"({"success":3,"total":3})",
       "SELECT CONCAT((SELECT GROUP_CONCAT(v) FROM p), ' ', (SELECT sql_mode = @@GLOBAL.sql_mode "
       "FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE() AND ROUTINE_NAME = "
       "'f'))",
       "1 1"},
      {"restore_one_transaction", kKeyTable, "restore_database",
       restore_args("INSERT INTO a VALUES (1);\nINSERT INTO a VALUES (2);\n",
                    R"(,"autocommit":true)"),
       R"({"success":2,"total":2})", "SELECT GROUP_CONCAT(id ORDER BY id) FROM a", "1,2"},
      {"restore_one_transaction_failure_keeps_nothing",
       kKeyTable,
       "restore_database",
       restore_args("INSERT INTO a VALUES (1);\nINSERT INTO a VALUES (2);\n"
                    "INSERT INTO a VALUES (1);\nINSERT INTO a VALUES (3);\n",
                    R"(,"autocommit":true)"),
       "error: error returned from database: 1062 (23000): Duplicate entry '1' for key 'PRIMARY'",
       "SELECT COUNT(*) FROM a",
       "0",
       {},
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
       R"({"success":1,"total":1})",
       "SELECT CONCAT(v, ' ', @@GLOBAL.max_allowed_packet) FROM p",
       "268435456 33554432",
       {"SET GLOBAL max_allowed_packet = 268435456"}},
  };
}

struct Outcome {
  std::string answer;
  std::string stored;
  std::vector<std::string> events;  // restore-stmt-result payloads, in order
};

// The command's answer, and what `stored_sql` reads back on a direct
// session of the program's own pool.
Outcome outcome_of(const test::Outcome& o, const MysqlScratch& db, const std::string& stored_sql) {
  Outcome out;
  out.answer = o.answer.ok ? o.answer.text : "error: " + o.answer.text;
  auto lease = connections::get_mysql_pool(db.profile(), db.name())->acquire();
  out.stored = lease->query_value(stored_sql).value_or("NULL");
  return out;
}

Outcome run_case(const Case& c, bool tunnel) {
  MysqlScratch db;
  for (const std::string& s : c.fixture) db.sql(s);
  const records::Connection conn = tunnel ? db.tunnel_profile() : db.profile();
  std::mutex events_mu;
  std::vector<std::string> events;
  core::set_event_sink([&](std::string_view name, std::string_view payload) {
    if (name != "restore-stmt-result") return;
    std::lock_guard lock(events_mu);
    events.emplace_back(payload);
  });
  const test::Outcome o = test::run_command(
      app::app_command_table(), c.command,
      R"({"conn":)" + records::to_json(conn) + R"(,"database":)" + json_text(db.name()) + c.args);
  EXPECT_TRUE(o.dispatched) << c.name;
  core::set_event_sink(nullptr);
  Outcome out = outcome_of(o, db, c.stored_sql);
  out.events = std::move(events);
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

// Runs a case on each road (`run(tunnel)`): the direct road answers and
// stores what it is known to, and the tunnel the same.
template <typename Run>
std::pair<Outcome, Outcome> expect_both_roads(const std::string& answer, const std::string& stored,
                                              Run&& run) {
  Outcome direct = run(false);
  Outcome tunnel = run(true);
  EXPECT_EQ(direct.answer, answer);
  EXPECT_EQ(direct.stored, stored);
  EXPECT_EQ(tunnel.answer, direct.answer);
  EXPECT_EQ(tunnel.stored, direct.stored);
  return {std::move(direct), std::move(tunnel)};
}

TEST_F(RoadParityData, BothRoadsLeaveTheSameData) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto [direct, tunnel] =
        expect_both_roads(c.answer, c.stored, [&](bool road) { return run_case(c, road); });
    if (c.command == "restore_database") {
      EXPECT_FALSE(direct.events.empty());
      if (c.events_differ.empty())
        EXPECT_EQ(tunnel.events, direct.events);
      else
        EXPECT_NE(tunnel.events, direct.events) << "the roads now agree: drop the reason";
    }
  }
}

// The transfer between two databases of the server, both ends on the road
// under test: the source is read and the destination written through it.
// Table `t` on both ends; the destination's fixture, when there is one,
// holds the table the rows go into.
struct TransferCase {
  std::string name;
  std::vector<std::string> source, destination;
  uint32_t batch_size = 500;
  bool extended = true;
  std::string answer;      // the direct road's report
  std::string stored_sql;  // reads back the destination
  std::string stored;      // what it reads on the direct road
};

// The command's report on table `t`; `error` and `warnings` as JSON.
std::string report(uint64_t rows, const std::string& error, const std::string& warnings) {
  return R"~([{"table":"t","rows_transferred":)~" + std::to_string(rows) + R"~(,"error":)~" +
         error + R"~(,"warnings":)~" + warnings +
         R"~(,"indexes_found":0,"indexes_created":0,"index_read_failed":false,)~"
         R"~("foreign_keys_found":0,"foreign_keys_created":0,"zero_dates":[],"changes":[]}])~";
}

std::vector<TransferCase> transfer_cases() {
  // Each value as its text, NULL as N: CONCAT_WS would drop it.
  const std::string values =
      "SELECT GROUP_CONCAT(CONCAT_WS('|', id, IFNULL(HEX(b), 'N'), IFNULL(bits + 0, 'N'), "
      "IFNULL(j, 'N'), IFNULL(d, 'N'), IFNULL(f + 0E0, 'N'), IFNULL(dc, 'N'), IFNULL(z, 'N'), "
      "IFNULL(tm, 'N'), IFNULL(s, 'N'), IFNULL(ST_AsText(g), 'N'), IFNULL(HEX(ok), 'N')) "
      "ORDER BY id SEPARATOR ' / ') FROM t";
  return {
      {"values_keep_their_bytes_and_digits",
       {"CREATE TABLE t (id INT PRIMARY KEY, b VARBINARY(8), bits BIT(10), j JSON, d DOUBLE, "
        "f FLOAT, dc DECIMAL(30,10), z DATE, tm TIME(1), s VARCHAR(40), g POINT, ok VARBINARY(4))",
        // A POINT and a VARBINARY whose bytes are UTF-8 all the same.
        "INSERT INTO t VALUES (1, X'00FF27225C80', b'1000000001', '{\"a\": [1, \"é\"]}', "
        "1e300, 12345.67, -12345678901234567890.0123456789, '0000-00-00', '-838:59:59.5', "
        "'it''s \\\\ \"q\" 😀', ST_GeomFromText('POINT(0 0)'), 'ok'), "
        "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
        "(3, X'', b'0', 'null', -1.5e-300, 3.4e38, 0, '2024-02-29', '100:00:00', '', "
        "ST_GeomFromText('POINT(1.5 -2)'), X'00')"},
       {},
       500,
       true,
       report(3, "null", "[]"),
       values,
       "1|00FF27225C80|513|{\"a\": [1, \"é\"]}|1e300|12345.669921875|"
       "-12345678901234567890.0123456789|0000-00-00|-838:59:59.5|it's \\ \"q\" 😀|POINT(0 0)|"
       "6F6B / 2|N|N|N|N|N|N|N|N|N|N|N / 3||0|null|-1.5e-300|3.3999999521443642e38|"
       "0.0000000000|2024-02-29|100:00:00.0||POINT(1.5 -2)|00"},
      {"many_one_row_chunks_read_in_pages",
       {"CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))",
        "INSERT INTO t SELECT seq, CONCAT('v', seq) FROM seq_1_to_6001"},
       {},
       1,
       false,
       report(6001, "null", "[]"),
       "SELECT CONCAT(COUNT(*), ' ', MIN(id), ' ', MAX(id), ' ', SUM(id), ' ', SUM(LENGTH(v))) "
       "FROM t",
       "6001 1 6001 18009001 28898"},
      {"refused_rows_are_named_and_the_others_arrive",
       {"CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))",
        "INSERT INTO t VALUES (1, 'ok'), (2, 'dup'), (3, 'far too long'), (4, 'end')"},
       {"CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(3))", "INSERT INTO t VALUES (2, 'old')"},
       500,
       true,
       report(2,
              R"~("2 of 4 rows were not copied: the destination refused them (first: row 2 (id = )~"
              R"~(2): error returned from database: 1062 (23000): Duplicate entry '2' for key )~"
              R"~('PRIMARY')")~",
              R"~(["row 2 (id = 2): error returned from database: 1062 (23000): Duplicate entry )~"
              R"~('2' for key 'PRIMARY'","row 3 (id = 3): error returned from database: 1406 )~"
              R"~((22001): Data too long for column 'v' at row 1"])~"),
       "SELECT GROUP_CONCAT(id, '=', v ORDER BY id) FROM t",
       "1=ok,2=old,4=end"},
      // A DOUBLE arrives in the digits the reader writes, whatever road it
      // was read on.
      {"a_double_into_text_keeps_the_readers_digits",
       {"CREATE TABLE t (id INT PRIMARY KEY, d DOUBLE)",
        "INSERT INTO t VALUES (1, 1e21), (2, -1.5e-7)"},
       {"CREATE TABLE t (id INT PRIMARY KEY, d VARCHAR(40))"},
       500,
       true,
       report(2, "null", "[]"),
       "SELECT GROUP_CONCAT(d ORDER BY id) FROM t",
       "1000000000000000000000,-0.00000015"},
      // More warnings than SHOW WARNINGS lists (max_error_count, 64).
      {"every_warning_is_counted",
       {"CREATE TABLE t (id INT PRIMARY KEY, d DECIMAL(6,2))",
        "INSERT INTO t SELECT seq, seq + 0.25 FROM seq_1_to_100"},
       {"CREATE TABLE t (id INT PRIMARY KEY, d DECIMAL(5,1))"},
       500,
       true,
       report(100, "null",
              R"~(["100 warnings while writing rows: Data truncated for column 'd' at row 1; )~"
              R"~(Data truncated for column 'd' at row 2; Data truncated for column 'd' at row )~"
              R"~(3"])~"),
       "SELECT CONCAT(COUNT(*), ' ', SUM(d)) FROM t",
       "100 5080.0"},
      // A statement the destination refuses whatever its values fails the
      // table with the server's text; no row is counted as refused.
      {"a_missing_column_fails_the_table",
       {"CREATE TABLE t (id INT PRIMARY KEY, v INT)", "INSERT INTO t VALUES (1, 1), (2, 2)"},
       {"CREATE TABLE t (id INT PRIMARY KEY)"},
       500,
       true,
       report(0,
              R"~("error returned from database: 1054 (42S22): Unknown column 'v' in 'INSERT )~"
              R"~(INTO'")~",
              "[]"),
       "SELECT COUNT(*) FROM t",
       "0"},
  };
}

Outcome run_transfer_case(const TransferCase& c, bool tunnel) {
  MysqlScratch src, dst;
  for (const std::string& s : c.source) src.sql(s);
  for (const std::string& s : c.destination) dst.sql(s);
  records::TransferOptions options;
  options.create_table = c.destination.empty();
  options.create_records = true;
  options.batch_size = c.batch_size;
  options.use_extended_insert = c.extended;
  const test::Outcome o = test::run_command(
      app::app_command_table(), "transfer_tables",
      R"({"srcConn":)" + records::to_json(tunnel ? src.tunnel_profile() : src.profile()) +
          R"(,"srcDb":)" + json_text(src.name()) + R"(,"tables":["t"],"dstConn":)" +
          records::to_json(tunnel ? dst.tunnel_profile() : dst.profile()) + R"(,"dstDb":)" +
          json_text(dst.name()) + R"(,"options":)" + records::to_json(options) + "}");
  EXPECT_TRUE(o.dispatched) << c.name;
  return outcome_of(o, dst, c.stored_sql);
}

TEST_F(RoadParityData, TransferReadsAndWritesTheSameRowsOnBothRoads) {
  for (const TransferCase& c : transfer_cases()) {
    SCOPED_TRACE(c.name);
    expect_both_roads(c.answer, c.stored,
                      [&](bool tunnel) { return run_transfer_case(c, tunnel); });
  }
}

}  // namespace
}  // namespace quorsql
