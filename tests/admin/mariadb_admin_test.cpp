// Accounts, privileges, sessions and maintenance against the real MariaDB.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "admin/accounts.hpp"
#include "admin/apply_privileges.hpp"
#include "admin/maintenance.hpp"
#include "admin/privileges.hpp"
#include "admin/scope_privileges.hpp"
#include "admin/sessions.hpp"
#include "core/error.hpp"
#include "support/scratch_db.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::admin {
namespace {

using test::unique_name;
namespace my = engines::mysql;

// A direct connection that bypasses the profile's pool and tunnel, so tests can arrange and check
// server state independently of them.
std::unique_ptr<my::Connection> login(const std::string& user, const std::string& password,
                                      std::optional<std::string> database = std::nullopt) {
  const auto& s = testenv::mysql_server();
  my::ConnectOptions o;
  o.host = s.host;
  o.port = static_cast<uint16_t>(s.port);
  o.user = user;
  o.password = password;
  o.database = std::move(database);
  return my::Connection::connect(o);
}

// Answers an empty string when f throws nothing, so comparing with "" asks whether it failed.
// Exceptions other than Error pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Two databases that a database-level grant without escaping would both
// hit: "{base}_x" and "{base}Zx". Every case runs on the pool and through
// the HTTP tunnel (the parameter).
class MariadbAdmin : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QUORSQL_REQUIRE_SERVER(mysql);
    if (GetParam()) QUORSQL_REQUIRE_SERVER(tunnel);
    const auto& s = testenv::mysql_server();
    admin_ = login(s.user, s.password);
    const std::string base = unique_name("qadm");
    // MariaDB reads _ in the database name of a GRANT as any one character, so an unescaped grant
    // on {base}_x also covers {base}Zx.
    exact_ = base + "_x";
    lookalike_ = base + "Zx";
    for (const auto& db : {exact_, lookalike_}) {
      admin_->execute("CREATE DATABASE `" + db + "`");
      admin_->execute("CREATE TABLE `" + db + "`.t (x INT)");
      admin_->execute("INSERT INTO `" + db + "`.t VALUES (1)");
    }
    profile_.id = unique_name("profile-");
    profile_.db_type = records::DbType::mariadb;
    profile_.host = s.host;
    profile_.port = static_cast<uint16_t>(s.port);
    profile_.username = s.user;
    profile_.password = s.password;
    profile_.database = exact_;
    if (GetParam()) {
      // The assignment below replaces the whole profile, so the unique id is carried over by hand.
      const std::string id = profile_.id;
      profile_ = testenv::tunnel_profile();
      profile_.id = id;
      profile_.database = exact_;
    }
  }
  void TearDown() override {
    // googletest runs TearDown even when SetUp stopped early; without this login no database or
    // account was created.
    if (!admin_) return;
    for (const auto& db : {exact_, lookalike_}) {
      connections::close_pools(profile_, db);
      admin_->execute("DROP DATABASE IF EXISTS `" + db + "`");
    }
    connections::close_pools(profile_, "mysql");
    connections::close_pools(profile_, "");
    // A test that stopped half-way leaves no account behind.
    for (const auto& u : users_)
      admin_->execute("DROP USER IF EXISTS " + mysql_account_text(u, "%"));
  }

  // What the error text of a server error holds: the pool's text carries
  // the error number; the tunnel passes on the endpoint's message alone.
  std::string server_error(int number) const {
    // Over the tunnel only 1396 has a case of its own and other numbers answer the thread text.
    // That suits the two numbers used here, 1396 and 1094; a third needs a new branch.
    if (!GetParam()) return std::to_string(number);
    return number == 1396 ? "Operation DROP USER failed" : "Unknown thread id";
  }

  std::vector<std::string> users_;

  std::unique_ptr<my::Connection> admin_;
  std::string exact_, lookalike_;
  records::Connection profile_;
};

// Takes one account from creation through grant, login and revoke to its removal. The name holds a
// single quote, a backslash, a double quote and a backtick, so a quoting slip on the way breaks a
// statement or names another account.
TEST_P(MariadbAdmin, HostileAccountGetsExactlyTheOneDatabase) {
  const std::string user = "q'u\\\"`" + unique_name("");
  // Recorded before the account exists, so TearDown also drops it when a later step throws.
  users_.push_back(user);
  const std::string host = "%";
  const std::string password = "p' OR '1\\\"x\\";  // ends in a backslash
  create_user(profile_, user, host, password);

  auto users = list_users(profile_);
  EXPECT_NE(std::find_if(users.begin(), users.end(),
                         [&](const DbUser& u) { return u.user == user && u.host == host; }),
            users.end());

  PrivilegeChange grant{user, host, exact_, std::nullopt, std::nullopt, {"select"}, {}, {}};
  EXPECT_EQ(apply_privilege_changes(profile_, {grant}), 1u);

  const auto held = get_scope_privileges(profile_, exact_, std::nullopt, std::nullopt);
  auto mine = std::find_if(held.begin(), held.end(),
                           [&](const ScopePrivileges& e) { return e.user == user; });
  ASSERT_NE(mine, held.end());
  EXPECT_EQ(mine->host, host);
  EXPECT_EQ(mine->privileges, std::vector<std::string>{"SELECT"});
  for (const auto& e : get_scope_privileges(profile_, lookalike_, std::nullopt, std::nullopt))
    EXPECT_NE(e.user, user);

  {
    // Logging in shows that the password reached the server unchanged, its quotes and trailing
    // backslash included, and lets the server itself judge the grant.
    auto as_user = login(user, password);
    EXPECT_EQ(as_user->query_value("SELECT x FROM `" + exact_ + "`.t"), "1");
    const std::string refused =
        error_of([&] { as_user->query_value("SELECT x FROM `" + lookalike_ + "`.t"); });
    // 1142 is MariaDB's table access denial. This session comes from login(), so the number is in
    // the text in tunnel runs too.
    EXPECT_NE(refused.find("1142"), std::string::npos) << refused;
  }

  PrivilegeChange revoke{user, host, exact_, std::nullopt, std::nullopt, {}, {"SELECT"}, {}};
  EXPECT_EQ(apply_privilege_changes(profile_, {revoke}), 1u);
  {
    // login() stands outside error_of, so it must still succeed: losing the last privilege leaves
    // the account in place, and it is the SELECT that must fail.
    auto as_user = login(user, password);
    EXPECT_NE(error_of([&] { as_user->query_value("SELECT x FROM `" + exact_ + "`.t"); }), "");
  }
  // With no privilege left, the user drops out of the answer instead of staying with an empty
  // list.
  for (const auto& e : get_scope_privileges(profile_, exact_, std::nullopt, std::nullopt))
    EXPECT_NE(e.user, user);

  drop_user(profile_, user, host);
  users = list_users(profile_);
  EXPECT_EQ(
      std::find_if(users.begin(), users.end(), [&](const DbUser& u) { return u.user == user; }),
      users.end());
  EXPECT_NE(error_of([&] { drop_user(profile_, user, host); }).find(server_error(1396)),
            std::string::npos);
}

TEST_P(MariadbAdmin, FailingStatementNamesItselfAndWhatAlreadyRan) {
  const std::string user = unique_name("qok");
  users_.push_back(user);
  create_user(profile_, user, "%", "pw");
  // The second account is never created, so its grant fails after the first change has run and
  // before the third.
  const std::vector<PrivilegeChange> changes = {
      {user, "%", exact_, std::nullopt, "t", {"SELECT"}, {}, {}},
      {unique_name("qnobody"), "%", exact_, std::nullopt, std::nullopt, {"INSERT"}, {}, {}},
      {user, "%", exact_, std::nullopt, "t", {"UPDATE"}, {}, {}},
  };
  const std::string text = error_of([&] { apply_privilege_changes(profile_, changes); });
  const std::string first = "GRANT SELECT ON `" + exact_ + "`.`t` TO '" + user + "'@'%'";
  EXPECT_NE(text.find("\n\nGRANT INSERT ON"), std::string::npos) << text;
  // (2 / 3) is the place of the failing statement among the three; the (1) counts the statements
  // that ran before it, listed underneath with a semicolon.
  EXPECT_NE(text.find("\n\n(2 / 3)\n\nAlready applied and still in force (1):\n" + first + ";"),
            std::string::npos)
      << text;
  // The first grant stays, the third never ran.
  const auto held = get_scope_privileges(profile_, exact_, std::nullopt, "t");
  auto mine = std::find_if(held.begin(), held.end(),
                           [&](const ScopePrivileges& e) { return e.user == user; });
  ASSERT_NE(mine, held.end());
  EXPECT_EQ(mine->privileges, std::vector<std::string>{"SELECT"});
  drop_user(profile_, user, "%");
}

TEST_P(MariadbAdmin, ProcessListShowsAndKillEndsAnotherSession) {
  const auto& s = testenv::mysql_server();
  // Has a default database to compare with the db column, and runs no query, so it is listed as
  // Sleep.
  auto other = login(s.user, s.password, exact_);
  const uint64_t id = other->thread_id();
  const auto list = get_process_list(profile_);
  auto it =
      std::find_if(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.id == id; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->user, s.user);
  EXPECT_EQ(it->db, exact_);
  EXPECT_EQ(it->command, "Sleep");

  kill_process(profile_, id);
  EXPECT_NE(error_of([&] { other->query_value("SELECT 1"); }), "");
  // KILL only marks the session; the server takes it off the list a moment later.
  const auto listed = [&] {
    const auto after = get_process_list(profile_);
    return std::any_of(after.begin(), after.end(),
                       [&](const ProcessInfo& p) { return p.id == id; });
  };
  // Polls every 20 ms for about 10 s, so a quick server costs little and a stuck session fails the
  // test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (listed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(listed()) << "session " << id << " still listed 10 s after KILL";
  // Must follow the wait: the unknown-thread error comes only once the server has let the id go.
  EXPECT_NE(error_of([&] { kill_process(profile_, id); }).find(server_error(1094)),
            std::string::npos);
}

// Only the tunnel's endpoint cuts answers.
class MariadbAdminOverTunnel : public MariadbAdmin {};

TEST_P(MariadbAdminOverTunnel, AListTheHostCutsShortFailsInsteadOfPassingForAWholeOne) {
  // A host that cuts off every answer after 2 rows; the server has more
  // accounts than that, and more sessions once these are open.
  profile_.http_tunnel->url = testenv::capped_tunnel_url(2);
  const auto& s = testenv::mysql_server();
  // With admin_ these make at least three sessions, one more than the cap of 2. They stay open to
  // the end of the test, so the process list is cut as well.
  auto one = login(s.user, s.password), two = login(s.user, s.password);
  const std::string cut =
      "The HTTP tunnel cut the answer off at 2 rows (the 200000-row limit), and this step needs "
      "the whole answer, so it stopped.";
  EXPECT_EQ(error_of([&] { list_users(profile_); }), cut);
  EXPECT_EQ(error_of([&] { get_process_list(profile_); }), cut);
}

TEST_P(MariadbAdmin, MaintenanceTableByTableWithProgress) {
  admin_->execute("CREATE TABLE `" + exact_ + "`.`a``b` (x INT)");
  std::vector<MaintenanceProgress> events;
  const ProgressSink sink = [&](const MaintenanceProgress& p) { events.push_back(p); };
  const std::vector<std::string> tables = {"t", "missing", "a`b"};
  for (auto op : {MaintenanceOp::check, MaintenanceOp::optimize, MaintenanceOp::repair,
                  MaintenanceOp::analyze}) {
    SCOPED_TRACE(std::string(maintenance_op_name(op)));
    events.clear();
    std::vector<MaintenanceResult> results;
    run_table_maintenance(sink, profile_, op, nullptr, results, tables, exact_);
    // The first number is the count of tables already done when the event goes out, so it starts
    // at 0; the closing event has 3 of 3 and no table.
    EXPECT_EQ(events, (std::vector<MaintenanceProgress>{
                          {0, 3, "t"}, {1, 3, "missing"}, {2, 3, "a`b"}, {3, 3, ""}}));
    // At least 3, because one table may give several rows: on InnoDB, OPTIMIZE TABLE answers a
    // note and then a status. Hence front() and back() below and no fixed index.
    ASSERT_GE(results.size(), 3u);
    EXPECT_EQ(results.front().table, exact_ + ".t");
    EXPECT_EQ(results.front().op, maintenance_op_name(op));
    EXPECT_NE(results.front().status, "error");
    // The missing table is that table's error; the one after it still runs.
    const bool missing_error = std::any_of(results.begin(), results.end(), [&](const auto& r) {
      return r.table == exact_ + ".missing" && r.status == "error";
    });
    EXPECT_TRUE(missing_error);
    // Rows follow the order of the table list, and the name is reported plain, without quoting.
    EXPECT_EQ(results.back().table, exact_ + ".a`b");
    EXPECT_FALSE(results.back().code.has_value());
  }
  events.clear();
  std::vector<MaintenanceResult> none;
  // With no tables nothing runs and no row comes back, yet the closing event is still sent, as 0
  // of 0.
  run_table_maintenance(sink, profile_, MaintenanceOp::check, nullptr, none, {}, exact_);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(events, (std::vector<MaintenanceProgress>{{0, 0, ""}}));
}

INSTANTIATE_TEST_SUITE_P(Roads, MariadbAdmin, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tunnel" : "Pool"; });
// The derived fixture is a suite of its own and needs its own instantiation. The value is true
// because its test dereferences http_tunnel, which SetUp takes from the tunnel profile in that
// case.
INSTANTIATE_TEST_SUITE_P(Roads, MariadbAdminOverTunnel, ::testing::Values(true),
                         [](const auto&) { return "Tunnel"; });

}  // namespace
}  // namespace quorsql::admin
