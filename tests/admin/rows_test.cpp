// The row mappings and records of the administration commands.
#include <gtest/gtest.h>

#include "admin/accounts.hpp"
#include "admin/maintenance.hpp"
#include "admin/privileges.hpp"
#include "admin/scope_privileges.hpp"
#include "admin/sessions.hpp"
#include "core/error.hpp"

namespace quorsql::admin {
namespace {

using Strings = std::vector<std::string>;
// Stands for SQL NULL in the row tables below, and for an absent text in the expected records.
const std::optional<std::string> N;

// The grantee is split into user and host with the doubled quote undone, so 'o''brien'@'%' gives
// o'brien and %. Without quotes the whole text is the user and the host is empty. The flag accepts
// YES in either case but not Y, NULL cells become empty text and false, and the privilege keeps
// its spelling.
TEST(PrivilegeFlagRows, SplitsGranteesAndReadsTheFlag) {
  const auto rows = privilege_flag_rows({{"'o''brien'@'%'", "SELECT", "YES"},
                                         {"'a'@'localhost'", "Insert", "yes"},
                                         {"plain", "UPDATE", "Y"},
                                         {N, N, N},
                                         {"'b'@'h'", "DELETE", "NO"}});
  EXPECT_EQ(rows, (std::vector<PrivilegeGrantRow>{{"o'brien", "%", "SELECT", true},
                                                  {"a", "localhost", "Insert", true},
                                                  {"plain", "", "UPDATE", false},
                                                  {"", "", "", false},
                                                  {"b", "h", "DELETE", false}}));
}

TEST(GroupScopePrivileges, OneEntryPerAccountFilteredByTheCatalogue) {
  const auto table = privilege_types("table", "mysql");
  // For alice at %, select and SELECT merge into one entry, the second row's grant flag adds GRANT
  // OPTION, and update follows in capitals, so the list keeps the order of first sight. USAGE and
  // SUPER are not in the table catalogue and are dropped. Their accounts stay, and SUPER's grant
  // flag still counts for bob.
  EXPECT_EQ(group_scope_privileges({{"alice", "%", "select", false},
                                    {"alice", "%", "SELECT", true},
                                    {"alice", "h", "USAGE", false},
                                    {"bob", "%", "SUPER", true},
                                    {"alice", "%", "update", true}},
                                   table),
            (std::vector<ScopePrivileges>{{"alice", "%", {"SELECT", "GRANT OPTION", "UPDATE"}},
                                          {"alice", "h", {}},
                                          {"bob", "%", {"GRANT OPTION"}}}));
  // PostgreSQL's global list has no grant option to add.
  EXPECT_EQ(
      group_scope_privileges({{"r", "", "LOGIN", true}}, privilege_types("global", "postgres")),
      (std::vector<ScopePrivileges>{{"r", "", {"LOGIN"}}}));
  // An empty catalogue filters everything out, the grant option included, but the account is still
  // listed.
  EXPECT_EQ(group_scope_privileges({{"r", "", "SELECT", true}}, {}),
            (std::vector<ScopePrivileges>{{"r", "", {}}}));
  EXPECT_EQ(scope_privileges_json({{"a\"", "%", {"SELECT", "GRANT OPTION"}}}),
            R"([{"user":"a\"","host":"%","privileges":["SELECT","GRANT OPTION"]}])");
}

// A NULL table marks a schema without tables: it keeps its record, with an empty list, where
// skipping the row would hide the schema.
TEST(PrivilegeObjectRows, OneRecordPerSchema) {
  const auto got =
      privilege_object_rows({{"app", "a"}, {"app", "b"}, {"empty", N}, {"public", "t"}});
  EXPECT_EQ(got,
            (std::vector<PrivilegeObjects>{{"app", {"a", "b"}}, {"empty", {}}, {"public", {"t"}}}));
  EXPECT_EQ(privilege_objects_json(got),
            R"([{"schema":"app","tables":["a","b"]},{"schema":"empty","tables":[]},)"
            R"({"schema":"public","tables":["t"]}])");
}

TEST(AccountRows, MysqlColumnsByNameAndPostgresAttributes) {
  // The columns are out of their usual order on purpose: cells are found by header, so reading
  // them by position would put the plugin into the user.
  const catalog::TextRows rows{{"plugin", "Host", "User"},
                               {{N, "%", "app"}, {"ed25519", "localhost", N}}};
  const auto users = mysql_user_rows(rows);
  EXPECT_EQ(users, (std::vector<DbUser>{{"app", "%", ""}, {"", "localhost", "ed25519"}}));
  // PostgreSQL roles have no host or plugin. The host stays empty and the role's attributes,
  // joined by a comma and a space, take the plugin's place.
  EXPECT_EQ(pg_role_user_rows({{"bob", {"CREATEDB", "LOGIN"}}, {"nobody", {}}}),
            (std::vector<DbUser>{{"bob", "", "CREATEDB, LOGIN"}, {"nobody", "", ""}}));
  EXPECT_EQ(users_json({{"a'b", "%", ""}}), R"([{"user":"a'b","host":"%","plugin":""}])");
}

// MySQL reads a backslash in a string as an escape by default, so it is doubled along with the
// quote; otherwise a password ending in one would swallow the closing quote. PostgreSQL role names
// are identifiers and double the double quote.
TEST(AccountStatements, QuotedByEachEngine) {
  EXPECT_EQ(mysql_create_user_sql("o'neil", "%", "it's\\"),
            "CREATE USER 'o''neil'@'%' IDENTIFIED BY 'it''s\\\\'");
  // An empty password is still written out here, while the PostgreSQL form below leaves the
  // PASSWORD clause away when there is none.
  EXPECT_EQ(mysql_create_user_sql("u", "h", ""), "CREATE USER 'u'@'h' IDENTIFIED BY ''");
  EXPECT_EQ(pg_create_role_sql("a\"b", std::nullopt), "CREATE ROLE \"a\"\"b\" LOGIN");
  EXPECT_EQ(pg_create_role_sql("r", "SCRAM-SHA-256$4096:x'y"),
            "CREATE ROLE \"r\" LOGIN PASSWORD 'SCRAM-SHA-256$4096:x''y'");
  // The host is dropped for PostgreSQL, where a role is known by name alone.
  EXPECT_EQ(drop_user_sql(records::DbType::postgres, "a\"b", "ignored"), "DROP ROLE \"a\"\"b\"");
  EXPECT_EQ(drop_user_sql(records::DbType::mariadb, "a\\", "%"), "DROP USER 'a\\\\'@'%'");
}

TEST(PgProcessRows, ColumnsByNameWithTheirFallbacks) {
  // The second row is NULL except for its pid and shows each fallback: the client address becomes
  // local, user and state become empty, the duration becomes 0, and database, wait event and query
  // stay null. In the third, the pid x is no number and gives 0, the duration -3 is raised to 0,
  // and an empty query stays empty, not null.
  const catalog::TextRows rows{
      {"pid", "usename", "client_addr_text", "datname", "state", "wait_event_type", "query",
       "duration_secs"},
      {{"42", "app", "10.0.0.1/32", "shop", "active", "Lock", "SELECT 1", "7"},
       {"43", N, N, N, N, N, N, N},
       {"x", "u", "h", "d", "idle", N, "", "-3"}}};
  const auto got = pg_process_rows(rows);
  EXPECT_EQ(got, (std::vector<ProcessInfo>{
                     {42, "app", "10.0.0.1/32", "shop", "active", 7, "Lock", "SELECT 1"},
                     {43, "", "local", N, "", 0, N, N},
                     {0, "u", "h", "d", "idle", 0, N, ""}}));
}

TEST(Maintenance, OperationWords) {
  EXPECT_EQ(parse_maintenance_op("Check"), MaintenanceOp::check);
  EXPECT_EQ(parse_maintenance_op("OPTIMIZE"), MaintenanceOp::optimize);
  EXPECT_EQ(parse_maintenance_op("repair"), MaintenanceOp::repair);
  EXPECT_EQ(parse_maintenance_op("aNaLyZe"), MaintenanceOp::analyze);
  // Case is ignored but spaces are not trimmed, so a padded word is as unknown as an empty one.
  for (const char* bad : {"VACUUM", " check", "check ", ""}) {
    try {
      parse_maintenance_op(bad);
      // Reached only when nothing was thrown; without it an accepted bad word would pass
      // unnoticed.
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      // The message carries the word in lower case, which shows for VACUUM alone, as the other
      // words have no capitals. Comparing with a std::string compares the text, not the pointers.
      EXPECT_EQ(std::string(e.what()),
                "Unknown maintenance operation: " +
                    std::string(bad == std::string("VACUUM") ? "vacuum" : bad));
    }
  }
}

TEST(Maintenance, StatementsQuoteByDoubling) {
  using records::DbType;
  using Op = MaintenanceOp;
  struct Case {
    DbType engine;
    Op op;
    const char* table;
    std::optional<std::string> sql;
  };
  // A null statement means the engine has none for that operation. PostgreSQL takes s.t"x as one
  // name, while SQL Server splits at the first dot only: dbo.a]b.c gives [dbo].[a]]b.c].
  // CHECKTABLE quotes twice, first the name in brackets and then the result as a string, so o'k]
  // becomes [o'k]]] and then N'[o''k]]]'.
  const std::vector<Case> cases = {
      {DbType::mysql, Op::check, "a`b", "CHECK TABLE `a``b`"},
      {DbType::mariadb, Op::optimize, "t", "OPTIMIZE TABLE `t`"},
      {DbType::mysql, Op::repair, "t", "REPAIR TABLE `t`"},
      {DbType::mysql, Op::analyze, "t", "ANALYZE TABLE `t`"},
      {DbType::postgres, Op::check, "t", N},
      {DbType::postgres, Op::optimize, "s.t\"x", "VACUUM (FULL, ANALYZE) \"s.t\"\"x\""},
      {DbType::postgres, Op::repair, "t", "REINDEX TABLE \"t\""},
      {DbType::postgres, Op::analyze, "t", "ANALYZE \"t\""},
      {DbType::sqlite, Op::repair, "a\"b", "REINDEX \"a\"\"b\""},
      {DbType::sqlite, Op::analyze, "t", "ANALYZE \"t\""},
      {DbType::sqlite, Op::check, "t", N},
      {DbType::mssql, Op::repair, "t", N},
      {DbType::mssql, Op::analyze, "dbo.a]b.c", "UPDATE STATISTICS [dbo].[a]]b.c]"},
      {DbType::mssql, Op::optimize, "t]", "ALTER INDEX ALL ON [t]]] REBUILD"},
      {DbType::mssql, Op::check, "o'k]",
       "DBCC CHECKTABLE(N'[o''k]]]') WITH TABLERESULTS, NO_INFOMSGS"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(maintenance_statement(c.engine, c.op, c.table), c.sql)
        << static_cast<int>(c.engine) << " " << c.table;
}

TEST(Maintenance, ServerRowsAndJson) {
  // The server's message type decides the status: note becomes info, status with OK becomes ok,
  // and Error is matched despite its capital. A row cut short after the table name is filled with
  // empty texts and still gives a record.
  const auto got =
      maintenance_result_rows({{"db.t", "optimize", "note", "Table does not support optimize"},
                               {"db.t", "optimize", "status", "OK"},
                               {"db.t", "check", "Error", "Corrupt"},
                               {"db.u"}});
  EXPECT_EQ(got, (std::vector<MaintenanceResult>{
                     {"db.t", "optimize", "info", "Table does not support optimize", N},
                     {"db.t", "optimize", "ok", "OK", N},
                     {"db.t", "check", "error", "Corrupt", N},
                     {"db.u", "", "", "", N}}));
  // The code key appears only for the result that has one.
  EXPECT_EQ(
      maintenance_results_json(
          {{"t", "check", "ok", "m", N}, {"t", "repair", "skipped", "x", "no_repair_mssql"}}),
      R"([{"table":"t","op":"check","status":"ok","message":"m"},)"
      R"({"table":"t","op":"repair","status":"skipped","message":"x","code":"no_repair_mssql"}])");
  EXPECT_EQ(maintenance_progress_json({2, 3, "t"}), R"({"done":2,"total":3,"table":"t"})");
}

}  // namespace
}  // namespace quorsql::admin
