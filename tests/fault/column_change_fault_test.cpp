// A column change whose server goes away while the ALTER waits for the
// table: the answer says whether the change took effect, from the column
// read again once the server answers, never the bare lost-connection text.
#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "fault/fault_db.hpp"
#include "fault/fault_servers.hpp"
#include "schema/columns.hpp"

namespace quorsql::fault {
namespace {

class ColumnChangeFault : public ::testing::TestWithParam<const char*> {};

TEST_P(ColumnChangeFault, SaysWhetherTheChangeTookEffect) {
  QUORSQL_REQUIRE_FAULT_SERVERS();
  const std::string how = GetParam();
  FaultDb db(DbType::mariadb);
  db.admin_sql("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB");
  db.admin_sql("INSERT INTO t VALUES (1, 'one')");
  // An open transaction that read the table holds it: the ALTER waits.
  auto holder = std::make_unique<AdminSession>(DbType::mariadb, db.name());
  holder->execute("START TRANSACTION");
  holder->execute("SELECT * FROM t");

  schema::ColumnChange change;
  change.old_name = "v";
  change.name = "v";
  change.col_type = "VARCHAR(40)";
  change.nullable = true;
  const records::Connection profile = db.profile();
  const auto answer = answer_after(
      "mariadb", [&] { return take_away("mariadb", how); },
      [&] {
        schema::modify_column(profile, db.name(), "t", change);
        return std::string("changed");
      },
      [&] {
        return db.wait_for(
                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = "
                   "'Waiting for table metadata lock' AND INFO LIKE 'ALTER TABLE%'",
                   1, true)
                   ? std::string()
                   : std::string("the ALTER never waited for the table");
      },
      // Back while the run reads the table again.
      [&] {
        holder.reset();
        if (how == "kill") server_fault("mariadb", "start");
      });
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->error) << answer->text;
  EXPECT_NE(answer->text.find("The connection to the server was lost while column 'v' was "
                              "changed ("),
            std::string::npos)
      << answer->text;
  EXPECT_TRUE(
      answer->text.ends_with("reading the table again shows that the change did not "
                             "take effect: column 'v' is still varchar(10)."))
      << answer->text;
  EXPECT_EQ(AdminSession(DbType::mariadb, db.name())
                .query_value("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE "
                             "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 't' AND "
                             "COLUMN_NAME = 'v'"),
            std::optional<std::string>("varchar(10)"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, ColumnChangeFault, ::testing::Values("kill", "restart"),
                         [](const auto& info) { return std::string("mariadb_") + info.param; });

}  // namespace
}  // namespace quorsql::fault
