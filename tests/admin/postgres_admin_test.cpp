// Roles, privileges, sessions and maintenance against the real PostgreSQL.
#include <algorithm>

#include <gtest/gtest.h>

#include "admin/accounts.hpp"
#include "admin/apply_privileges.hpp"
#include "admin/maintenance.hpp"
#include "admin/scope_privileges.hpp"
#include "admin/sessions.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::admin {
namespace {

using test::unique_name;
namespace pg = engines::postgres;
using Strings = std::vector<std::string>;

// Opens a direct connection outside the pools, as the administrator or as the role under test. A
// refused login throws Error, which error_of turns into text.
std::unique_ptr<pg::Connection> login(const std::string& user, const std::string& password,
                                      const std::string& database) {
  const auto& s = testenv::postgres_server();
  pg::ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = user;
  o.password = password;
  o.database = database;
  return pg::Connection::connect(o);
}

// An empty result means f threw nothing, so comparing with "" tells success from failure.
// Exceptions other than Error pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Returns a copy, so the caller may pass a temporary list and keep the entry after the list is
// gone. The first entry with that user name wins.
std::optional<ScopePrivileges> entry(const std::vector<ScopePrivileges>& all,
                                     const std::string& user) {
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.user == user; });
  if (it == all.end()) return std::nullopt;
  return *it;
}

// Two databases whose names a LIKE pattern would both match; neither lets
// PUBLIC connect, so CONNECT granted on one shows exactly where it holds.
class PostgresAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(postgres);
    const auto& s = testenv::postgres_server();
    const std::string base = unique_name("qadm");
    // In a LIKE pattern "_" matches any one character, so the name ending in "_x" used as a
    // pattern would also match the one ending in "Zx".
    exact_ = base + "_x";
    lookalike_ = base + "Zx";
    auto maint = login(s.user, s.password, s.database);
    for (const auto& db : {exact_, lookalike_}) {
      maint->execute("CREATE DATABASE \"" + db + "\"");
      // PostgreSQL gives both privileges to PUBLIC on a new database by default. Without this
      // revoke every role could connect to both databases and the CONNECT checks would prove
      // nothing.
      maint->execute("REVOKE CONNECT, TEMPORARY ON DATABASE \"" + db + "\" FROM PUBLIC");
      // A PostgreSQL session is bound to one database, so the table needs a login of its own. That
      // connection is closed at the end of the statement.
      login(s.user, s.password, db)->execute("CREATE TABLE t (x int); INSERT INTO t VALUES (1)");
    }
    profile_.id = unique_name("profile-");
    profile_.db_type = records::DbType::postgres;
    profile_.host = s.host;
    profile_.port = static_cast<uint16_t>(s.port);
    profile_.username = s.user;
    profile_.password = s.password;
    profile_.database = s.database;
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp was skipped. No names were chosen then, so there
    // is nothing to drop.
    if (exact_.empty()) return;
    const auto& s = testenv::postgres_server();
    for (const auto& db : {exact_, lookalike_}) connections::close_pools(profile_, db);
    // privilege_statements addresses role and database-level statements to "postgres", whatever
    // database the profile names, so that pool is closed as well.
    connections::close_pools(profile_, "postgres");
    auto maint = login(s.user, s.password, s.database);
    // The databases go before the role, because PostgreSQL refuses to drop a role that still holds
    // privileges in them. FORCE ends sessions that are still connected.
    for (const auto& db : {exact_, lookalike_})
      maint->execute("DROP DATABASE IF EXISTS \"" + db + "\" WITH (FORCE)");
    // A test that stopped half-way leaves no role behind.
    if (!role_.empty()) maint->execute("DROP ROLE IF EXISTS \"" + core::doubled(role_, '"') + "\"");
  }

  // Set by a test before it creates its role, so that TearDown can drop it after an early stop.
  // Empty means there is no role to drop.
  std::string role_;
  std::string exact_, lookalike_;
  records::Connection profile_;
};

TEST_F(PostgresAdmin, HostileRoleGetsExactlyTheOneDatabase) {
  // The name mixes a double quote, a single quote and a backslash, so it exercises both identifier
  // and literal quoting.
  const std::string role = role_ = "q\"u'x\\" + unique_name("");
  // The closing backslash would swallow the end quote of a literal wherever backslashes count as
  // escapes.
  const std::string password = "p' OR '1\\\"x\\";
  create_user(profile_, role, "ignored", password);
  auto users = list_users(profile_);
  auto listed =
      std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.user == role; });
  ASSERT_NE(listed, users.end());
  // PostgreSQL roles have no host, so the one given to create_user does not come back. The plugin
  // field carries the role's attributes instead.
  EXPECT_EQ(listed->host, "");
  EXPECT_EQ(listed->plugin, "INHERIT, LOGIN");

  // The three lists at the end are what to grant, what to revoke and what is held afterwards. The
  // lower-case "connect" must read back as CONNECT.
  const std::vector<PrivilegeChange> grant = {
      {role, "", exact_, std::nullopt, std::nullopt, {"connect"}, {}, {"CONNECT"}},
      {role, "", exact_, "public", "t", {"SELECT"}, {}, {"SELECT"}},
  };
  EXPECT_EQ(apply_privilege_changes(profile_, grant), 2u);

  const auto db = entry(get_scope_privileges(profile_, exact_, std::nullopt, std::nullopt), role);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->privileges, Strings{"CONNECT"});
  // This fails if the database name is treated as a pattern anywhere between granting and reading
  // back.
  EXPECT_FALSE(entry(get_scope_privileges(profile_, lookalike_, std::nullopt, std::nullopt), role));
  const auto table = entry(get_scope_privileges(profile_, exact_, "public", "t"), role);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->privileges, Strings{"SELECT"});

  // Proves the grants and the password by a real login. SELECT on the table is enough here, since
  // PUBLIC has USAGE on the public schema by default.
  EXPECT_EQ(login(role, password, exact_)->query_value("SELECT x FROM t"), "1");
  // Looking for CONNECT in the message tells a missing privilege from a failed password or an
  // unreachable server.
  EXPECT_NE(error_of([&] { login(role, password, lookalike_); }).find("CONNECT"),
            std::string::npos);
  // Shows that the server really checks passwords; if it trusted every login, the successful one
  // above would say nothing about the password's quoting.
  EXPECT_NE(error_of([&] { login(role, "wrong", exact_); }), "");

  const std::vector<PrivilegeChange> revoke = {
      {role, "", exact_, "public", "t", {}, {"SELECT"}, {}},
      {role, "", exact_, std::nullopt, std::nullopt, {}, {"CONNECT"}, {}},
  };
  EXPECT_EQ(apply_privilege_changes(profile_, revoke), 2u);
  // The role still has the LOGIN attribute at this point; losing CONNECT alone keeps it out.
  EXPECT_NE(error_of([&] { login(role, password, exact_); }), "");

  // With no database, schema or table the change is about role attributes, and granting CREATEDB
  // while revoking LOGIN counts as one.
  const std::vector<PrivilegeChange> attrs = {
      {role, "", std::nullopt, std::nullopt, std::nullopt, {"CREATEDB"}, {"LOGIN"}, {}}};
  EXPECT_EQ(apply_privilege_changes(profile_, attrs), 1u);
  const auto global =
      entry(get_scope_privileges(profile_, std::nullopt, std::nullopt, std::nullopt), role);
  ASSERT_TRUE(global);
  // INHERIT remains from the role's creation, and the revoked LOGIN is gone.
  EXPECT_EQ(global->privileges, (Strings{"CREATEDB", "INHERIT"}));

  connections::close_pools(profile_, exact_);
  drop_user(profile_, role, "any host");
  users = list_users(profile_);
  EXPECT_EQ(std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.user == role; }),
            users.end());
}

TEST_F(PostgresAdmin, PrivilegeObjectsOfADatabase) {
  const auto& s = testenv::postgres_server();
  login(s.user, s.password, exact_)
      ->execute("CREATE SCHEMA empty; CREATE VIEW v AS SELECT 1 AS one");
  const auto got = list_privilege_objects(profile_, exact_);
  // A schema without objects is still listed, tables and views share one list, and the system
  // schemas are left out.
  EXPECT_EQ(got, (std::vector<PrivilegeObjects>{{"empty", {}}, {"public", {"t", "v"}}}));
  records::Connection maria = profile_;
  maria.db_type = records::DbType::mariadb;
  EXPECT_EQ(error_of([&] { list_privilege_objects(maria, exact_); }),
            "list_privilege_objects is PostgreSQL-only");
}

TEST_F(PostgresAdmin, ProcessListShowsAndKillEndsAnotherSession) {
  const auto& s = testenv::postgres_server();
  auto other = login(s.user, s.password, exact_);
  const uint64_t pid = static_cast<uint64_t>(other->backend_pid());
  const auto list = get_process_list(profile_);
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.id == pid; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->user, s.user);
  EXPECT_EQ(it->db, exact_);
  // For PostgreSQL the command field holds the session state, and this connection has no query
  // running.
  EXPECT_EQ(it->command, "idle");

  kill_process(profile_, pid);
  // The client notices that its backend has ended when it next uses the connection.
  EXPECT_NE(error_of([&] { other->query_value("SELECT 1"); }), "");
  kill_process(profile_, pid);  // no such backend any more: only a warning
  // A backend id is a 32-bit number. Cut down to 32 bits, 1 << 33 would become 0, so the call has
  // to fail instead of narrowing the id.
  EXPECT_NE(error_of([&] { kill_process(profile_, 1ull << 33); }), "");
}

TEST_F(PostgresAdmin, MaintenanceTableByTable) {
  std::vector<MaintenanceProgress> events;
  const ProgressSink sink = [&](const MaintenanceProgress& p) { events.push_back(p); };
  const auto& s = testenv::postgres_server();
  login(s.user, s.password, exact_)->execute("CREATE TABLE \"a\"\"b\" (x int)");
  const Strings tables = {"t", "missing", "a\"b"};
  for (auto op : {MaintenanceOp::optimize, MaintenanceOp::repair, MaintenanceOp::analyze}) {
    SCOPED_TRACE(std::string(maintenance_op_name(op)));
    // The sink adds to the same vector for every operation, so each pass starts from an empty one.
    events.clear();
    std::vector<MaintenanceResult> results;
    run_table_maintenance(sink, profile_, op, nullptr, results, tables, exact_);
    // The missing table in the middle is counted like the others and does not stop the run: three
    // tables give four events.
    EXPECT_EQ(events, (std::vector<MaintenanceProgress>{
                          {0, 3, "t"}, {1, 3, "missing"}, {2, 3, "a\"b"}, {3, 3, ""}}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].status, "ok");
    // On success the message is the statement itself. Dereferencing the result requires that all
    // three operations have a statement for PostgreSQL.
    EXPECT_EQ(results[0].message, *maintenance_statement(records::DbType::postgres, op, "t"));
    EXPECT_EQ(results[1].status, "error");
    EXPECT_NE(results[1].message.find("does not exist"), std::string::npos) << results[1].message;
    EXPECT_EQ(results[2].status, "ok");
  }
  std::vector<MaintenanceResult> check;
  run_table_maintenance(sink, profile_, MaintenanceOp::check, nullptr, check, {"t"}, exact_);
  EXPECT_EQ(check, (std::vector<MaintenanceResult>{
                       {"t", "check", "skipped", "PostgreSQL has no CHECK TABLE equivalent in core",
                        "no_check_pg"}}));
  // Unreachable server: even the check that sends nothing is an error.
  records::Connection gone = profile_;
  gone.id = unique_name("gone-");
  gone.port = 1;
  std::vector<MaintenanceResult> failed;
  run_table_maintenance(sink, gone, MaintenanceOp::check, nullptr, failed, {"t"}, exact_);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, "error");
  // The missing code tells this failure from the skipped check above, which carries "no_check_pg".
  EXPECT_FALSE(failed[0].code.has_value());
}

}  // namespace
}  // namespace quorsql::admin
