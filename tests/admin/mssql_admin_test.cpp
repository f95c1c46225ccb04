// SQL Server maintenance and sessions: the exact texts sent to the scripted
// TDS server, and how its answers become records.
#include <gtest/gtest.h>

#include "admin/maintenance.hpp"
#include "admin/sessions.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/tds_fixture.hpp"

namespace quorsql::admin {
namespace {

namespace t = quorsql::testing;
using t::Tokens;
using Results = std::vector<MaintenanceResult>;
// An absent optional. It stands for a missing code in expected results, for an absent text in
// expected sessions, and for the SQL NULL that t::nv encodes.
const std::optional<std::string> N;

// Each test gets its own scripted server and event list. A test scripts the answers first, then
// calls the admin functions with ms.profile(), and finally compares the records, the texts the
// server received and the databases logged in to.
class MssqlAdmin : public ::testing::Test {
 protected:
  t::ScriptedMssql ms;
  std::vector<MaintenanceProgress> events;
  // The events pile up over every run() of one test, so compare them before calling run() again.
  ProgressSink sink = [this](const MaintenanceProgress& p) { events.push_back(p); };

  // Results come back through the out parameter rather than a return value. "shop" is passed as
  // the database, which the login check at the end of the first test relies on.
  Results run(MaintenanceOp op, const std::vector<std::string>& tables) {
    Results out;
    run_table_maintenance(sink, ms.profile(), op, nullptr, out, tables, "shop");
    return out;
  }
};

TEST_F(MssqlAdmin, StatementTextsPerOperation) {
  const std::string done = Tokens().done().bytes;
  // The first dot splits schema from table and the later one stays in the name: dbo.a]b.c becomes
  // [dbo] and [a]]b.c], with the closing bracket doubled.
  ms.server.script("UPDATE STATISTICS [dbo].[a]]b.c]", done);
  // Inside brackets a single quote needs no doubling, unlike in the DBCC text of the next test.
  ms.server.script("ALTER INDEX ALL ON [o'k] REBUILD", done);
  EXPECT_EQ(run(MaintenanceOp::analyze, {"dbo.a]b.c"}),
            (Results{{"dbo.a]b.c", "analyze", "ok", "UPDATE STATISTICS [dbo].[a]]b.c]", N}}));
  EXPECT_EQ(run(MaintenanceOp::optimize, {"o'k"}),
            (Results{{"o'k", "optimize", "ok", "ALTER INDEX ALL ON [o'k] REBUILD", N}}));
  const size_t before = ms.server.connections();
  EXPECT_EQ(run(MaintenanceOp::repair, {"t"}),
            (Results{{"t", "repair", "skipped",
                      "SQL Server repair requires DBCC CHECKDB with a repair option in single-user "
                      "mode",
                      "no_repair_mssql"}}));
  EXPECT_EQ(ms.server.connections(), before);  // repair connects to nothing
  EXPECT_EQ(ms.texts(), (std::vector<std::string>{"UPDATE STATISTICS [dbo].[a]]b.c]",
                                                  "ALTER INDEX ALL ON [o'k] REBUILD"}));
  for (const auto& l : ms.server.logins()) EXPECT_EQ(l.database, "shop");
}

TEST_F(MssqlAdmin, CheckReadsTheFirstResultSetWithMessages) {
  const std::string clean = "DBCC CHECKTABLE(N'[clean]') WITH TABLERESULTS, NO_INFOMSGS";
  // The name is quoted twice. Brackets turn o'k] into [o'k]]], then the N'...' literal doubles the
  // quote and gives [o''k]]].
  const std::string broken = "DBCC CHECKTABLE(N'[o''k]]]') WITH TABLERESULTS, NO_INFOMSGS";
  ms.server.script(clean, Tokens().done().bytes);
  const auto header = [] {
    return Tokens().columns({t::int_col("Error"), t::text_col("MessageText")});
  };
  // Three result sets answer one statement. The first holds a row whose message is NULL and yields
  // no record, the second yields one record per row, and the third is ignored although it has a
  // message.
  ms.server.script(broken,
                   header()
                       .row({t::i32(8928), t::nv(std::nullopt)})
                       .done(1, true, 0xFD, 1)
                       .raw(header()
                                .row({t::i32(8928), t::nv("Page (1:153) damaged")})
                                .row({t::i32(8939), t::nv("Table error")})
                                .done(2, true, 0xFD, 1)
                                .bytes)
                       .raw(header().row({t::i32(1), t::nv("later set")}).done(1, true).bytes)
                       .bytes);
  ms.server.script("UPDATE STATISTICS [x]",
                   Tokens().error(2706, "Table 'x' does not exist.").bytes);
  // A DBCC answer without rows becomes a single "ok" record, while a damaged table gives as many
  // "error" records as it has messages.
  EXPECT_EQ(run(MaintenanceOp::check, {"clean", "o'k]"}),
            (Results{{"clean", "check", "ok", "DBCC CHECKTABLE: no errors reported", N},
                     {"o'k]", "check", "error", "Page (1:153) damaged", N},
                     {"o'k]", "check", "error", "Table error", N}}));
  // One event comes before each table with the number already finished, then a closing one with
  // done equal to total and an empty name.
  EXPECT_EQ(events,
            (std::vector<MaintenanceProgress>{{0, 2, "clean"}, {1, 2, "o'k]"}, {2, 2, ""}}));
  // A server error becomes a record instead of an exception, so run() still returns normally.
  const auto failed = run(MaintenanceOp::analyze, {"x"});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, "error");
  EXPECT_NE(failed[0].message.find("Table 'x' does not exist."), std::string::npos);
}

TEST_F(MssqlAdmin, SessionsAreListedFromMasterAndKilledById) {
  const std::string list =
      "SELECT s.session_id, s.login_name, s.host_name, DB_NAME(s.database_id) AS db_name, "
      "s.status, r.wait_type, CAST(t.text AS NVARCHAR(MAX)) AS sql_text, DATEDIFF(SECOND, "
      "s.last_request_start_time, GETDATE()) AS duration_secs FROM sys.dm_exec_sessions s LEFT "
      "JOIN sys.dm_exec_requests r ON s.session_id = r.session_id OUTER APPLY "
      "sys.dm_exec_sql_text(r.sql_handle) t WHERE s.is_user_process = 1 ORDER BY s.session_id";
  // The second row covers the NULL and negative cases: all its texts are NULL and its duration is
  // -4.
  ms.server.script(list,
                   Tokens()
                       .columns({{"session_id", t::ti_bytelen(0x26, 2)},
                                 t::text_col("login_name"),
                                 t::text_col("host_name"),
                                 t::text_col("db_name"),
                                 t::text_col("status"),
                                 t::text_col("wait_type"),
                                 t::text_col("sql_text"),
                                 t::int_col("duration_secs")})
                       .row({t::v_bytelen(t::v_le(55, 2)), t::nv("sa"), t::nv("box"), t::nv("shop"),
                             t::nv("running"), t::nv("LCK_M_S"), t::nv("SELECT 1"), t::i32(12)})
                       .row({t::v_bytelen(t::v_le(56, 2)), t::nv(N), t::nv(N), t::nv(N), t::nv(N),
                             t::nv(N), t::nv(N), t::i32(-4)})
                       .done(2, true)
                       .bytes);
  ms.server.script("KILL 55", Tokens().done().bytes);
  // NULL login, host and status become empty strings, while database, wait type and SQL text stay
  // absent. The duration of -4 is raised to 0.
  EXPECT_EQ(
      get_process_list(ms.profile()),
      (std::vector<ProcessInfo>{{55, "sa", "box", "shop", "running", 12, "LCK_M_S", "SELECT 1"},
                                {56, "", "", N, "", 0, N, N}}));
  kill_process(ms.profile(), 55);
  EXPECT_EQ(ms.texts(), (std::vector<std::string>{list, "KILL 55"}));
  // Both the listing and the kill log in to master, whereas maintenance logs in to the database it
  // is given.
  for (const auto& l : ms.server.logins()) EXPECT_EQ(l.database, "master");
}

}  // namespace
}  // namespace quorsql::admin
