// Running tasks on the real servers through the run-now command: query
// tasks answer their counts, backup tasks write a dump (a relative path in
// the downloads folder) that loads with the stock client, and the failures
// are stored, answered and announced.
#include "scheduler/task_runner.hpp"

#include <gtest/gtest.h>

#include "command_call.hpp"
#include "connections/connection_store.hpp"
#include "core/files.hpp"
#include "records/write.hpp"
#include "scheduler/task_store.hpp"
#include "scheduler_fixture.hpp"
#include "scripting/script_runner.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::scheduler {
namespace {

using records::ScheduledTask;
using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;
using test::PgScratch;
using test::SqliteScratch;
using testing::Answer;
using testing::call;

class TaskRunner : public testing::SchedulerFixture {
 protected:
  Answer run(const ScheduledTask& t) {
    return call("run_scheduled_task", "{\"task\":" + records::to_json(t) + "}");
  }
  ScheduledTask stored(const std::string& id) {
    for (const auto& t : load_scheduled_tasks())
      if (t.id == id) return t;
    ADD_FAILURE() << id << " is not stored";
    return {};
  }
  ScheduledTask saved_task(const std::string& id, const records::Connection& conn,
                           const std::string& database, const std::string& action) {
    connections::save_connection(conn);
    ScheduledTask t = task(id, action, conn.id);
    t.database = database;
    upsert_scheduled_task(t);
    return t;
  }
};

TEST_F(TaskRunner, QueryTasksAnswerTheirCounts) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch pg;
  ScheduledTask t = saved_task("pg", pg.profile(), pg.name(), "query");
  const uint64_t before = system_now_ms();
  EXPECT_EQ(run(t), (Answer{true, "\"OK: 1 rows affected\""}));
  EXPECT_EQ(stored("pg").last_status, "OK: 1 rows affected");
  EXPECT_GE(stored("pg").last_run_at.value_or(0), before);
  EXPECT_EQ(events_named("scheduled-tasks-changed"), 1u);
  // The task as sent runs, not the stored copy; the counts of its
  // statements add up.
  pg.sql("CREATE TABLE n (x int); INSERT INTO n SELECT generate_series(1, 3)");
  t.sql = "UPDATE n SET x = x + 1; UPDATE n SET x = 0 WHERE x = 2";
  EXPECT_EQ(run(t), (Answer{true, "\"OK: 4 rows affected\""}));
  t.sql = "SELECT * FROM missing_table";
  const Answer failed = run(t);
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.text.find("missing_table"), std::string::npos) << failed.text;
  EXPECT_EQ(stored("pg").last_status, "ERR: " + failed.text);

  // Several statements in one text on MariaDB, their counts added up; the
  // pooled session goes back to one statement per call afterwards.
  MysqlScratch my;
  my.sql("CREATE TABLE n (x INT)");
  my.sql("INSERT INTO n VALUES (1), (2), (3)");
  ScheduledTask m = saved_task("my", my.profile(), my.name(), "query");
  m.sql = "UPDATE n SET x = x + 10; DELETE FROM n WHERE x = 11";
  EXPECT_EQ(run(m), (Answer{true, "\"OK: 4 rows affected\""}));
  auto pool = connections::get_mysql_pool(my.profile(), my.name());
  auto lease = pool->acquire();
  EXPECT_THROW(lease->execute("DO 1; DO 2"), Error);
}

// A task's open transaction and session settings stay with the task: the
// next borrower of the pooled connection finds a fresh session.
TEST_F(TaskRunner, QueryTaskLeavesNoSessionStateOnThePool) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  PgScratch pg;
  pg.sql("CREATE TABLE n (x int); INSERT INTO n VALUES (1)");
  ScheduledTask t = saved_task("pg", pg.profile(), pg.name(), "query");
  t.sql = "SET search_path = nowhere; BEGIN; UPDATE public.n SET x = 5";
  EXPECT_EQ(run(t), (Answer{true, "\"OK: 1 rows affected\""}));
  {
    auto lease = connections::get_pg_pool(pg.profile(), pg.name())->acquire();
    EXPECT_EQ(lease->query_value("SHOW search_path"), "\"$user\", public");
    EXPECT_EQ(lease->query_value("SELECT x FROM public.n"), "1");
  }

  MysqlScratch my;
  my.sql("CREATE TABLE n (x INT) ENGINE=InnoDB");
  my.sql("INSERT INTO n VALUES (1)");
  ScheduledTask m = saved_task("my", my.profile(), my.name(), "query");
  const std::string mode_before = connections::get_mysql_pool(my.profile(), my.name())
                                      ->acquire()
                                      ->query_value("SELECT @@sql_mode")
                                      .value_or("");
  m.sql = "SET autocommit = 0; SET sql_mode = 'ANSI_QUOTES'; UPDATE n SET x = 5";
  EXPECT_EQ(run(m), (Answer{true, "\"OK: 1 rows affected\""}));
  auto lease = connections::get_mysql_pool(my.profile(), my.name())->acquire();
  EXPECT_EQ(lease->query_value("SELECT CONCAT(@@autocommit + 0, ':', @@sql_mode)"),
            "1:" + mode_before);
  EXPECT_EQ(lease->query_value("SELECT x FROM n"), "1");
}

TEST_F(TaskRunner, SqliteQueryWithoutSqlRunsSelectOne) {
  SqliteScratch lite;
  lite.sql("CREATE TABLE n (x INT); INSERT INTO n VALUES (1), (2);");
  ScheduledTask t = saved_task("lite", lite.profile(), "ignored", "query");
  EXPECT_EQ(run(t), (Answer{true, "\"OK: 0 rows affected\""}));
  t.sql = "UPDATE n SET x = 5; SELECT 1";
  EXPECT_EQ(run(t), (Answer{true, "\"OK: 2 rows affected\""}));
}

// A backup with a relative path lands in the downloads folder and loads
// into an empty database with the stock client.
TEST_F(TaskRunner, BackupTasksWriteDumpsThatLoadWithTheStockClients) {
  QUORSQL_REQUIRE_SERVER(postgres);
  QUORSQL_REQUIRE_SERVER(mysql);
  const auto& ms = testenv::mysql_server();
  const auto& ps = testenv::postgres_server();

  MysqlScratch my;
  my.sql("CREATE TABLE p (id INT PRIMARY KEY, s VARCHAR(20))");
  my.sql("INSERT INTO p VALUES (1, 'it''s'), (2, 'b\\\\c')");
  ScheduledTask mt = saved_task("my", my.profile(), my.name(), "backup");
  mt.output_path = "maria.sql";
  const std::string maria = (downloads_ / "maria.sql").string();
  EXPECT_EQ(run(mt), (Answer{true, "\"OK: Backup saved to " + maria + "\""}));
  MysqlScratch my_copy;
  auto r = run_command(
      "MYSQL_PWD=" + shell_quote(ms.password) + " mariadb --protocol=TCP -h " + ms.host + " -P " +
      std::to_string(ms.port) + " -u " + shell_quote(ms.user) + " " + my_copy.name() + " < " +
      shell_quote(maria) + " && MYSQL_PWD=" + shell_quote(ms.password) +
      " mariadb --protocol=TCP -N -B -h " + ms.host + " -P " + std::to_string(ms.port) + " -u " +
      shell_quote(ms.user) + " " + my_copy.name() + " -e 'SELECT s FROM p ORDER BY id'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "it's\nb\\\\c\n");

  PgScratch pg;
  pg.sql("CREATE TABLE p (id int PRIMARY KEY, s text); INSERT INTO p VALUES (1, 'x'), (2, NULL)");
  ScheduledTask pt = saved_task("pg", pg.profile(), pg.name(), "backup");
  const std::string absolute = (tmp_.path() / "pg.sql").string();
  pt.output_path = absolute;
  EXPECT_EQ(run(pt), (Answer{true, "\"OK: Backup saved to " + absolute + "\""}));
  PgScratch pg_copy;
  const std::string psql = "PGPASSWORD=" + shell_quote(ps.password) + " psql -X -q -A -t " +
                           "-v ON_ERROR_STOP=1 -h " + ps.host + " -p " + std::to_string(ps.port) +
                           " -U " + shell_quote(ps.user) + " -d " + pg_copy.name();
  r = run_command(psql + " -f " + shell_quote(absolute) + " && " + psql +
                  " -c 'SELECT count(*), count(s) FROM p'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "2|1\n");

  // Without a path: backup.sql in the downloads folder.
  SqliteScratch lite;
  lite.sql("CREATE TABLE p (id INTEGER PRIMARY KEY, b BLOB); INSERT INTO p VALUES (1, X'00FF');");
  ScheduledTask lt = saved_task("lite", lite.profile(), "main", "backup");
  const std::string plain = (downloads_ / "backup.sql").string();
  EXPECT_EQ(run(lt), (Answer{true, "\"OK: Backup saved to " + plain + "\""}));
  const std::string copy = (tmp_.path() / "copy.db").string();
  r = run_command("sqlite3 -bail " + shell_quote(copy) + " < " + shell_quote(plain) +
                  " && sqlite3 " + shell_quote(copy) + " 'SELECT id, hex(b) FROM p'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "1|00FF\n");
  EXPECT_EQ(stored("lite").last_status, "OK: Backup saved to " + plain);
  EXPECT_EQ(events_named("scheduled-tasks-changed"), 3u);

  // A dump that fails leaves the earlier backup as it was.
  const std::string earlier = core::read_file(maria);
  mt.database = "no_such_database_here";
  const Answer failed = run(mt);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(stored("my").last_status, "ERR: " + failed.text);
  EXPECT_EQ(core::read_file(maria), earlier);
}

TEST_F(TaskRunner, FailuresAreStoredAnsweredAndAnnounced) {
  SqliteScratch lite;
  // The profile is looked up before the action.
  ScheduledTask lost = task("lost", "Backup", "deleted-profile");
  EXPECT_EQ(run(lost), (Answer{false, "Connection 'deleted-profile' not found"}));
  ScheduledTask odd = saved_task("odd", lite.profile(), "main", "Backup");
  odd.enabled = false;  // run-now ignores the flag
  EXPECT_EQ(run(odd), (Answer{false, "Nepoznata akcija: Backup"}));
  EXPECT_EQ(stored("odd").last_status, "ERR: Nepoznata akcija: Backup");
  EXPECT_EQ(events_named("scheduled-tasks-changed"), 2u);
  // The unstored task ran but left no trace in the store.
  EXPECT_EQ(load_scheduled_tasks().size(), 1u);
  EXPECT_FALSE(task_is_running("odd"));
}

}  // namespace
}  // namespace quorsql::scheduler
