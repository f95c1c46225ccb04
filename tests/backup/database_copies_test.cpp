// A MariaDB database whose objects name their own database, quoted and
// bare (the trigger's own name too), copied each way the program copies a
// database: a dump loaded by our restore and by the stock client, a
// transfer to another database, and a rename; on the pool and through the
// HTTP tunnel. Every object of the copy works on the copy's own tables, the
// source's rows never change, and once the source is gone the copy still
// works; a reference to another database is kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "admin/rename_mysql.hpp"
#include "backup/database_dump.hpp"
#include "connections/pool_registry.hpp"
#include "restore/restore_support.hpp"
#include "restore/run.hpp"
#include "scripting/script_runner.hpp"
#include "support/scratch_db.hpp"
#include "transfer/object_copy.hpp"
#include "transfer/table_copy.hpp"

namespace quorsql::backup::database_copies {
namespace {

namespace fs = std::filesystem;
using restore::fixtures::restore_all;
using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;

// A session of the test's own on the server, beside the program's pools.
class Admin {
 public:
  Admin() {
    auto o = test::mysql_server_options();
    o.database.reset();
    c_ = engines::mysql::Connection::connect(o);
  }
  void sql(const std::string& s) { c_->execute(s); }
  std::string value(const std::string& s) { return c_->query_value(s).value_or("NULL"); }

 private:
  std::unique_ptr<engines::mysql::Connection> c_;
};

std::string q(const std::string& name) { return "`" + name + "`"; }

// The source `s` and the other database `o`: each object names `s` bare
// and quoted (the function in double quotes, under ANSI_QUOTES); the
// trigger and the view also read `o`.
void make_fixture(Admin& a, const std::string& s, const std::string& o) {
  a.sql("CREATE TABLE " + q(o) + ".ref (x INT)");
  a.sql("INSERT INTO " + q(o) + ".ref VALUES (1), (2), (3)");
  a.sql("CREATE TABLE " + q(s) + ".t (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
  a.sql("CREATE TABLE " + q(s) + ".log (what VARCHAR(64))");
  a.sql("CREATE TRIGGER " + s + ".t_ai AFTER INSERT ON " + s + ".t FOR EACH ROW INSERT INTO " + s +
        ".log VALUES (CONCAT('t ', NEW.v, ' ', (SELECT COUNT(*) FROM " + q(s) +
        ".t), ' ', (SELECT COUNT(*) FROM " + o + ".ref)))");
  a.sql("CREATE PROCEDURE " + q(s) + ".p_add(x INT) BEGIN INSERT INTO " + s +
        ".t (v) VALUES (x); INSERT INTO " + q(s) + ".log VALUES (CONCAT('p ', x)); END");
  // Created under ANSI_QUOTES, where "s" is a quoted name too.
  a.sql("SET SESSION sql_mode = 'ANSI_QUOTES'");
  a.sql("CREATE FUNCTION " + q(s) +
        ".f_count() RETURNS INT READS SQL DATA RETURN (SELECT COUNT(*) "
        "FROM " +
        s + ".t) * 100 + (SELECT COUNT(*) FROM \"" + s + "\".log)");
  a.sql("SET SESSION sql_mode = DEFAULT");
  a.sql("CREATE EVENT " + q(s) + ".e_log ON SCHEDULE EVERY 1 DAY DISABLE DO INSERT INTO " + s +
        ".log SELECT CONCAT('e ', COUNT(*)) FROM " + q(s) + ".t");
  a.sql("CREATE VIEW " + q(s) + ".v_sum AS SELECT (SELECT COUNT(*) FROM " + s +
        ".t) AS t_rows, (SELECT COUNT(*) FROM " + q(s) +
        ".log) AS log_rows, (SELECT COUNT(*) "
        "FROM " +
        o + ".ref) AS ref_rows");
  a.sql("INSERT INTO " + q(s) + ".t (v) VALUES (1), (2)");
}

// Every definition the copy `c` holds, one per line.
std::string definitions(Admin& a, const std::string& c) {
  const std::string in = " = '" + c + "'";
  return a.value(
      "SELECT CONCAT_WS('\\n', (SELECT GROUP_CONCAT(ACTION_STATEMENT) FROM "
      "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA" +
      in +
      "), (SELECT "
      "GROUP_CONCAT(ROUTINE_DEFINITION) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA" +
      in +
      "), (SELECT GROUP_CONCAT(VIEW_DEFINITION) FROM information_schema.VIEWS WHERE TABLE_SCHEMA" +
      in +
      "), (SELECT GROUP_CONCAT(EVENT_DEFINITION) FROM information_schema.EVENTS WHERE "
      "EVENT_SCHEMA" +
      in + "))");
}

// Inserts, calls the procedure and runs the event's body (the scheduler
// runs it in the event's database), then reads what the copy holds: the
// row counts of t and log, f_count() and the view's row.
std::string use_copy(Admin& a, const std::string& c, bool events) {
  a.sql("INSERT INTO " + q(c) + ".t (v) VALUES (5)");
  a.sql("CALL " + q(c) + ".p_add(7)");
  if (events) {
    const std::string body =
        a.value("SELECT EVENT_DEFINITION FROM information_schema.EVENTS WHERE EVENT_SCHEMA = '" +
                c + "' AND EVENT_NAME = 'e_log'");
    a.sql("USE " + q(c));
    a.sql(body);
  }
  return a.value("SELECT CONCAT_WS(' ', (SELECT COUNT(*) FROM " + q(c) +
                 ".t), (SELECT COUNT(*) FROM " + q(c) + ".log), " + q(c) +
                 ".f_count(), (SELECT CONCAT_WS(',', t_rows, log_rows, ref_rows) FROM " + q(c) +
                 ".v_sum))");
}

void load_with_client(const std::string& database, const std::string& path) {
  const auto& s = testenv::mysql_server();
  const auto run =
      run_command("MYSQL_PWD=" + shell_quote(s.password) + " mariadb --protocol=TCP -h " + s.host +
                  " -P " + std::to_string(s.port) + " -u " + shell_quote(s.user) + " " +
                  shell_quote(database) + " < " + shell_quote(path));
  EXPECT_EQ(run.status, 0) << run.output;
}

enum class Road { dump_restore, dump_client, transfer, rename };

struct Case {
  const char* name;
  Road road;
  bool tunnel;
};

class DatabaseCopies : public ::testing::TestWithParam<Case> {};

TEST_P(DatabaseCopies, ObjectsNameTheCopyAndKeepTheOtherDatabase) {
  const Case& k = GetParam();
  QUORSQL_REQUIRE_SERVER(mysql);
  if (k.tunnel) QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src, other, dst;
  Admin a;
  const std::string s = src.name(), o = other.name();
  make_fixture(a, s, o);
  const records::Connection from = k.tunnel ? src.tunnel_profile() : src.profile();
  const records::Connection to = k.tunnel ? dst.tunnel_profile() : dst.profile();
  std::string c = dst.name();
  const bool events = k.road != Road::transfer;  // a transfer copies no events
  testenv::TempDir dir;
  // Dropped at the end, as the scratch databases are.
  struct Renamed {
    records::Connection profile;
    std::string name;
    Renamed(records::Connection p, std::string n) : profile(std::move(p)), name(std::move(n)) {}
    ~Renamed() {
      connections::close_pools(profile, name);
      Admin().sql("DROP DATABASE IF EXISTS `" + name + "`");
    }
  };
  std::optional<Renamed> renamed;

  switch (k.road) {
    case Road::dump_restore:
    case Road::dump_client: {
      const std::string path = (dir / "src.sql").string();
      write_database_dump(from, s, path, true);
      if (k.road == Road::dump_restore)
        restore_all(to, c, path);
      else
        load_with_client(c, path);
      break;
    }
    case Road::transfer: {
      records::TransferOptions t;
      // As the transfer wizard starts.
      t.create_table = t.create_records = t.include_indexes = t.include_defaults = true;
      t.include_auto_increment = t.include_triggers = t.use_transaction = true;
      t.batch_size = 500;
      const auto ignore = [](const transfer::TransferProgress&) {};
      for (const auto& r : transfer::transfer_tables(from, s, {"t", "log"}, to, c, t, ignore))
        EXPECT_FALSE(r.error) << r.table << ": " << r.error.value_or("");
      transfer::ObjectCopyOptions oc;
      oc.drop_if_exists = true;
      for (const auto& r : transfer::copy_views_and_routines(
               ignore, from, s, {"v_sum"}, {{"p_add", "PROCEDURE"}, {"f_count", "FUNCTION"}}, to, c,
               oc))
        EXPECT_FALSE(r.error) << r.table << ": " << r.error.value_or("");
      break;
    }
    case Road::rename: {
      // The definitions backup goes to the Downloads folder of a home of
      // the test's own.
      ::setenv("HOME", dir.path().c_str(), 1);
      ::unsetenv("USERPROFILE");
      a.sql("DROP DATABASE " + q(c));
      c = test::unique_name("qcat_renamed_");
      renamed.emplace(from, c);
      const auto r = admin::rename_mysql_database({}, from, s, c);
      for (const auto& step : r.steps)
        EXPECT_NE(step.status, "error") << step.kind << " " << step.name << ": " << step.message;
      EXPECT_TRUE(r.old_dropped);
      break;
    }
  }

  const std::string held = definitions(a, c);
  EXPECT_EQ(held.find(s + "."), std::string::npos) << held;
  EXPECT_EQ(held.find(q(s) + "."), std::string::npos) << held;
  EXPECT_EQ(held.find("\"" + s + "\"."), std::string::npos) << held;
  EXPECT_NE(held.find(o), std::string::npos) << held;

  const std::string source_rows = "SELECT CONCAT_WS(' ', (SELECT COUNT(*) FROM " + q(s) +
                                  ".t), (SELECT COUNT(*) FROM " + q(s) + ".log))";
  if (k.road != Road::rename) {
    ASSERT_EQ(a.value(source_rows), "2 2");
    EXPECT_EQ(use_copy(a, c, events), events ? "4 6 406 4,6,3" : "4 5 405 4,5,3");
    EXPECT_EQ(a.value(source_rows), "2 2");
    a.sql("DROP DATABASE " + q(s));
    EXPECT_EQ(use_copy(a, c, events), events ? "6 10 610 6,10,3" : "6 8 608 6,8,3");
  } else {
    EXPECT_EQ(
        a.value("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + s + "'"),
        "0");
    EXPECT_EQ(use_copy(a, c, events), "4 6 406 4,6,3");
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, DatabaseCopies,
                         ::testing::Values(Case{"DumpRestore", Road::dump_restore, false},
                                           Case{"DumpRestoreTunnel", Road::dump_restore, true},
                                           Case{"DumpClient", Road::dump_client, false},
                                           Case{"DumpClientTunnel", Road::dump_client, true},
                                           Case{"Transfer", Road::transfer, false},
                                           Case{"TransferTunnel", Road::transfer, true},
                                           Case{"Rename", Road::rename, false},
                                           Case{"RenameTunnel", Road::rename, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorsql::backup::database_copies
