// MariaDB events in a dump: three of them (recurring, one-time, disabled
// with a body of several statements), created under a time zone and a
// sql_mode of their own, come back with the stock client and with our
// restore exactly as the source holds them.
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/database_dump.hpp"
#include "connections/pool_registry.hpp"
#include "core/files.hpp"
#include "restore/run.hpp"
#include "scripting/script_runner.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::backup {
namespace {

using scripting::testing::run_command;
using scripting::testing::shell_quote;
using test::MysqlScratch;

// Snapshots three events from the catalog as one string, dumps their database straight and through
// the tunnel, and holds the restored copies against that string. The tunnel's dump is compared
// with the direct one as text; the direct one is loaded into two fresh databases, by the client
// and by run_restore. The snapshot omits the database name, so strings from differently named
// databases can be equal.
std::string value_of(const MysqlScratch& db, const std::string& sql) {
  auto lease = connections::get_mysql_pool(db.profile(), db.name())->acquire();
  return lease->query_value(sql).value_or("NULL");
}

// Everything the catalog says of the database's events, but its name.
std::string events_of(const MysqlScratch& db) {
  // CONCAT_WS skips NULL arguments, so the '-' marks keep an absent ENDS or EXECUTE_AT visible in
  // its place. Ordering by name makes the string independent of the order in which the catalog
  // yields rows.
  return value_of(
      db,
      "SELECT GROUP_CONCAT(CONCAT_WS('|', EVENT_NAME, DEFINER, TIME_ZONE, EVENT_DEFINITION, "
      "EVENT_TYPE, IFNULL(EXECUTE_AT, '-'), IFNULL(INTERVAL_VALUE, '-'), IFNULL(INTERVAL_FIELD, "
      "'-'), SQL_MODE, IFNULL(STARTS, '-'), IFNULL(ENDS, '-'), STATUS, ON_COMPLETION, "
      "EVENT_COMMENT) ORDER BY EVENT_NAME SEPARATOR '\\n') FROM information_schema.EVENTS WHERE "
      "EVENT_SCHEMA = '" +
          db.name() + "'");
}

TEST(EventsRoundTrip, EveryEventComesBackWithItsScheduleZoneAndMode) {
  QUORSQL_REQUIRE_SERVER(mysql);
  QUORSQL_REQUIRE_SERVER(tunnel);
  MysqlScratch src;
  src.sql("CREATE TABLE log (at DATETIME, what VARCHAR(20))");
  src.sql("SET time_zone = '+05:00'");
  // The settings belong to the session, so each SET must run on the connection that creates the
  // events after it. tick gets +05:00 with ANSI_QUOTES, once +05:00 with the default mode, later
  // +00:00.
  src.sql("SET sql_mode = 'ANSI_QUOTES'");
  src.sql(
      "CREATE EVENT tick ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 03:00:00' ENDS "
      "'2031-01-01 00:00:00' COMMENT 'daily' DO INSERT INTO log VALUES (NOW(), 'tick')");
  src.sql("SET sql_mode = DEFAULT");
  src.sql(
      "CREATE EVENT once ON SCHEDULE AT '2030-06-01 12:00:00' ON COMPLETION PRESERVE DO "
      "DELETE FROM log");
  src.sql("SET time_zone = '+00:00'");
  // Semicolons stand between the body's statements and inside 'a;b', so a loader that cuts at each
  // one would break this event.
  src.sql(
      "CREATE EVENT later ON SCHEDULE EVERY 2 HOUR DISABLE DO BEGIN INSERT INTO log VALUES "
      "(NOW(), 'a;b'); DELETE FROM log WHERE what = 'x'; END");
  const std::string want = events_of(src);
  // Without this count, a source with no events would give "NULL" on both sides and the
  // comparisons below would pass.
  ASSERT_EQ(value_of(src, "SELECT COUNT(*) FROM information_schema.EVENTS WHERE EVENT_SCHEMA = '" +
                              src.name() + "'"),
            "3");

  testenv::TempDir dir;
  const std::string path = (dir / "events.sql").string();
  write_database_dump(src.profile(), src.name(), path, true);
  // Through the HTTP tunnel the dump holds the same events.
  const std::string tunneled = (dir / "tunnel.sql").string();
  write_database_dump(src.tunnel_profile(), src.name(), tunneled, true);
  const auto events_part = [](const std::string& text) {
    const size_t at = text.find("DROP EVENT IF EXISTS");
    return at == std::string::npos ? std::string() : text.substr(at);
  };
  // A dump without events yields an empty part, and two empty parts would satisfy the next
  // comparison.
  EXPECT_NE(events_part(core::read_file(path)), "");
  EXPECT_EQ(events_part(core::read_file(tunneled)), events_part(core::read_file(path)));

  MysqlScratch by_client;
  const auto& s = testenv::mysql_server();
  // TCP is forced because the client would otherwise take a host of localhost as the Unix socket.
  const auto run =
      run_command("MYSQL_PWD=" + shell_quote(s.password) + " mariadb --protocol=TCP -h " + s.host +
                  " -P " + std::to_string(s.port) + " -u " + shell_quote(s.user) + " " +
                  shell_quote(by_client.name()) + " < " + shell_quote(path));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(events_of(by_client), want);

  MysqlScratch by_restore;
  restore::RestoreRequest r;
  r.conn = by_restore.profile();
  r.database = by_restore.name();
  r.file_path = path;
  const records::RestoreResult res = restore::run_restore(r);
  EXPECT_EQ(res.success, res.total);
  EXPECT_EQ(events_of(by_restore), want);
}

}  // namespace
}  // namespace quorsql::backup
