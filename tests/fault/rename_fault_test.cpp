// A database rename whose server goes away after it dropped some of the
// old database's triggers: whatever the roll-back manages, its last step
// says exactly that, and the servers hold what the steps say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "admin/rename_database.hpp"
#include "catalog/sources.hpp"
#include "core/error.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "support/scratch_db.hpp"
#include "support/tunnel_profile.hpp"

namespace quorsql::fault {
namespace {

std::uint64_t admin_number(const std::string& sql) {
  return std::stoull(AdminSession(DbType::mariadb, std::nullopt).query_value(sql).value_or("0"));
}

void admin_sql(const std::string& sql) { AdminSession(DbType::mariadb, std::nullopt).execute(sql); }

struct RenameCase {
  const Road* road;
  const char* how;  // "kill" or "restart"
  // Through the tunnel every statement has a session of its own: a server
  // back before the next one lets the rename carry on to its end.
  bool carries_on;
};

using RenameFault = FaultCases<RenameCase>;

TEST_P(RenameFault, TheLastStepSaysWhatTheRollBackUndid) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const RenameCase& c = GetParam();
  QUORSQL_REQUIRE_ROAD(*c.road);
  testenv::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  const std::string old_name = test::unique_name("qren_"), new_name = old_name + "_new";
  const std::string O = "`" + old_name + "`";
  admin_sql("CREATE DATABASE " + O);
  admin_sql("CREATE TABLE " + O + ".t (id INT PRIMARY KEY, n INT) ENGINE=InnoDB");
  admin_sql("INSERT INTO " + O + ".t VALUES (1, 10), (2, 20), (3, 30)");
  for (int i = 1; i <= 6; ++i)
    admin_sql("CREATE TRIGGER " + O + ".tr" + std::to_string(i) + " BEFORE " +
              (i % 2 ? "INSERT" : "UPDATE") + " ON " + O + ".t FOR EACH ROW SET NEW.n = NEW.n + 1");
  records::Connection profile = test::server_profile(records::DbType::mariadb, "fault-rename");
  if (c.road->tunnel) profile = testenv::tunnel_profile();
  profile.id = "fault-rename-" + old_name;
  profile.database = old_name;

  // The server goes away as the third trigger is about to be dropped.
  bool faulted = false;
  const admin::RenameProgressSink sink = [&](const admin::RenameProgress& p) {
    if (faulted || p.step != "DROP TRIGGER tr3") return;
    faulted = true;
    ASSERT_TRUE(take_away("mariadb", c.how));
  };
  admin::RenameDatabaseResult r;
  std::string thrown;
  try {
    r = admin::rename_database(sink, profile, old_name, new_name, false);
  } catch (const Error& e) {
    thrown = e.text();
  }
  ASSERT_TRUE(faulted);
  ASSERT_TRUE(server_fault("mariadb", "start"));
  ASSERT_TRUE(thrown.empty()) << thrown;
  ASSERT_FALSE(r.steps.empty());
  const auto triggers_of = [](const std::string& db) {
    return admin_number(
        "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" + db + "'");
  };
  // Read through the same profile: it answers the next command, and the rows are all there.
  const auto rows_of = [&](const std::string& db) {
    const auto got = catalog::mysql_rows(profile, db, "SELECT COUNT(*) FROM t");
    return got.rows.size() == 1 ? catalog::text_at(got.rows[0], 0) : std::string("no answer");
  };
  if (c.carries_on) {
    EXPECT_TRUE(r.renamed);
    EXPECT_EQ(triggers_of(new_name), 6u);
    EXPECT_EQ(rows_of(new_name), "3");
    admin_sql("DROP DATABASE IF EXISTS " + O);
    admin_sql("DROP DATABASE `" + new_name + "`");
    return;
  }
  EXPECT_FALSE(r.renamed);
  const std::uint64_t triggers = admin_number(
      "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" + old_name + "'");
  const bool new_left =
      admin_number("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                   new_name + "'") > 0;
  const admin::RenameStep& last = r.steps.back();
  if (triggers == 6 && !new_left) {
    EXPECT_EQ(last.code, std::optional<std::string>("rolled_back")) << last.message;
  } else {
    EXPECT_EQ(last.status, "error");
    EXPECT_NE(last.code, std::optional<std::string>("rolled_back"));
    if (triggers < 6) {
      EXPECT_NE(last.message.find("missing " + std::to_string(6 - triggers) + " of its"),
                std::string::npos)
          << last.message;
    }
    EXPECT_EQ(last.message.find(" is left on the server") != std::string::npos, new_left)
        << last.message;
    ASSERT_TRUE(r.backup_path);
    EXPECT_NE(last.message.find(*r.backup_path), std::string::npos) << last.message;
    EXPECT_TRUE(std::filesystem::is_regular_file(*r.backup_path));
  }
  // The table never moved.
  EXPECT_EQ(rows_of(old_name), "3");
  if (new_left) admin_sql("DROP DATABASE `" + new_name + "`");
  admin_sql("DROP DATABASE " + O);
}

INSTANTIATE_TEST_SUITE_P(Roads, RenameFault,
                         ::testing::Values(RenameCase{&kMariadbRoad, "kill", false},
                                           RenameCase{&kMariadbRoad, "restart", false},
                                           RenameCase{&kTunnelRoad, "kill", false},
                                           RenameCase{&kTunnelRoad, "restart", true}),
                         [](const auto& info) {
                           return std::string(info.param.road->name) + "_" + info.param.how;
                         });

}  // namespace
}  // namespace quorsql::fault
