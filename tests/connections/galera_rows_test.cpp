// The rule of rows that stay on a Galera node: which table a statement
// writes, and which engines the cluster replicates.
#include "connections/mysql/galera_rows.hpp"

#include <gtest/gtest.h>

namespace quorsql::connections {
namespace {

using Target = std::optional<std::pair<std::string, std::string>>;

// Passes statement texts to mysql_write_target and compares the schema and table it finds, then
// asks engine_replicates about engine names under different mode strings. Both tests work on plain
// strings and open no session.
TEST(GaleraRows, TheTableAStatementWritesFirst) {
  // The pair is schema, then table, with an empty schema when the statement names none. No target
  // is expected for a read, a CREATE TABLE or an INSERT that is only quoted text.
  const std::vector<std::pair<std::string, Target>> cases = {
      {"INSERT INTO t (a) VALUES (1)", Target{{"", "t"}}},
      {"  /* why */ insert low_priority ignore into `my db`.`a``b` values (1)",
       Target{{"my db", "a`b"}}},
      {"REPLACE t SET a = 1", Target{{"", "t"}}},
      {"UPDATE IGNORE s.t SET a = 2 WHERE b = 'INSERT INTO x'", Target{{"s", "t"}}},
      {"-- a note\nDELETE QUICK FROM `t` WHERE 1", Target{{"", "t"}}},
      {"SELECT * FROM t", std::nullopt},
      {"CREATE TABLE t (a INT)", std::nullopt},
      {"'INSERT INTO t'", std::nullopt},
  };
  for (const auto& [sql, target] : cases) EXPECT_EQ(mysql_write_target(sql), target) << sql;
}

TEST(GaleraRows, OnlyInnodbAndTheEnginesTheModeNamesReplicate) {
  EXPECT_TRUE(engine_replicates("InnoDB", ""));
  EXPECT_FALSE(engine_replicates("MyISAM", ""));
  EXPECT_FALSE(engine_replicates("Aria", "STRICT_REPLICATION"));
  EXPECT_TRUE(engine_replicates("MyISAM", "REPLICATE_MYISAM"));
  // The mode is a comma-separated list, and lower-case aria still matches REPLICATE_ARIA.
  EXPECT_TRUE(engine_replicates("aria", "STRICT_REPLICATION,REPLICATE_ARIA"));
  EXPECT_FALSE(engine_replicates("MEMORY", "REPLICATE_MYISAM,REPLICATE_ARIA"));
}

}  // namespace
}  // namespace quorsql::connections
