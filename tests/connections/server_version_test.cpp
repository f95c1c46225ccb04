/*
 * Pins how a server's version string becomes a number and a MariaDB flag, and how that pair
 * decides which column types the server takes. The number is major * 10000 + minor * 100 + patch,
 * and 0 stands for a version that could not be read. The type tests pass the pair in directly, so
 * they need no server. The detection test covers connections that yield no version.
 */
#include "connections/server_version.hpp"

#include <gtest/gtest.h>

namespace quorsql::connections {
namespace {

TEST(ParseMysqlVersion, Cases) {
  // At least two numbers are needed: "8.0" gives 80000, but "8" gives 0. A leading "5.5.5-" is
  // dropped only when a version follows it, so "5.5.5-10.3.39-MariaDB" gives 100339 while
  // "5.5.5-x" stays 50505. In the oversized case the 1 lands in the minor place: 8 * 10000 + 1 *
  // 100 = 80100.
  const std::pair<std::string, MysqlVersion> cases[] = {
      {"8.0.36", {80036, false}},
      {"8.0.36-0ubuntu0.22.04.1", {80036, false}},
      {"10.11.6-MariaDB-0+deb12u1", {101106, true}},
      {"5.5.5-10.3.39-MariaDB", {100339, true}},
      {"8.0", {80000, false}},
      {"8", {0, false}},
      {"v8.0.1", {0, false}},
      {"MariaDB", {0, true}},
      {"", {0, false}},
      {"5.5.5-", {50505, false}},
      {"8.0.100", {80100, false}},
      {"  \t8.0.36\n", {80036, false}},
      {"\xE2\x80\x83"
       "5.5.5-10.6.1-mariadb",
       {100601, true}},                     // em space, lower case
      {"8..1", {0, false}},                 // stops at the empty piece: one number only
      {"8.99999999999.1", {80100, false}},  // too large: skipped, still counted
      {"5.5.5-x", {50505, false}},
  };
  for (const auto& [text, v] : cases) EXPECT_EQ(parse_mysql_version(text), v) << text;
}

TEST(ServerVersionTypeText, RewritesWhatTheServerLacks) {
  struct Case {
    std::string type;
    uint32_t version;
    bool mariadb;
    std::string out;
  };
  // A vector takes four bytes per dimension, so VECTOR(768) becomes VARBINARY(3072); without a
  // usable dimension it falls back to LONGBLOB. Supported and unknown types keep their exact
  // spelling, including case and spaces.
  const Case cases[] = {
      {"VECTOR(768)", 80036, false, "VARBINARY(3072)"},
      {"VECTOR(768)", 90001, false, "VECTOR(768)"},
      {"VECTOR(768)", 110402, true, "VARBINARY(3072)"},
      {"VECTOR(768)", 110801, true, "VECTOR(768)"},
      {"VECTOR", 80036, false, "LONGBLOB"},
      {"VECTOR()", 80036, false, "LONGBLOB"},
      {"VECTOR( 16 )", 80036, false, "VARBINARY(64)"},
      {"VECTOR(+16", 80036, false, "VARBINARY(64)"},
      {"VECTOR(abc)", 80036, false, "LONGBLOB"},
      {"VECTOR(99999999999)", 80036, false, "LONGBLOB"},
      {"uuid", 80036, false, "CHAR(36)"},
      {"uuid", 100700, true, "uuid"},
      {"json", 0, true, "json"},
      {"UUID", 0, true, "CHAR(36)"},
      {"INET4", 0, false, "VARCHAR(15)"},
      {"INET6", 0, true, "VARCHAR(45)"},
      {"VECTOR(3)", 0, false, "VARBINARY(12)"},
      {"XMLTYPE", 0, true, "LONGTEXT"},
      {"json", 100148, true, "LONGTEXT"},
      {"json", 50708, false, "json"},
      {"INET6", 100500, true, "INET6"},
      {"INET6", 100434, true, "VARCHAR(45)"},
      {"INET6", 90000, false, "VARCHAR(45)"},
      {"XMLTYPE", 120202, true, "LONGTEXT"},
      {"JSONB", 0, false, "JSONB"},
      {"UUID_SHORT", 0, false, "UUID_SHORT"},
      {"varchar(255)", 0, false, "varchar(255)"},
      {" json ", 80036, false, " json "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(server_version_type_text(c.type, c.version, c.mariadb), c.out)
        << c.type << " " << c.version << (c.mariadb ? " mariadb" : " mysql");
}

TEST(ServerSupportsType, TableRows) {
  EXPECT_TRUE(server_supports_type("Json", 50708, false));
  EXPECT_FALSE(server_supports_type("json", 50707, false));
  EXPECT_TRUE(server_supports_type("inet4", 101000, true));
  // The flag matters as much as the number: no MySQL version, however high, brings inet4.
  EXPECT_FALSE(server_supports_type("inet4", 999999, false));
  EXPECT_TRUE(server_supports_type("xmltype", 120300, true));
  // A type without a rule counts as supported, even at version 0.
  EXPECT_TRUE(server_supports_type("anything", 0, false));
}

TEST(DetectServerVersion, OtherEnginesNeverConnect) {
  for (auto t : {records::DbType::postgres, records::DbType::sqlite, records::DbType::mssql}) {
    records::Connection c;
    c.db_type = t;
    c.host = "127.0.0.1";
    c.port = 1;
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(detect_server_version(c), (MysqlVersion{0, false}));
  }
  // A MySQL server that cannot be reached must give the zero version, not an exception.
  records::Connection unreachable;
  unreachable.id = "unreachable";
  unreachable.db_type = records::DbType::mysql;
  unreachable.host = "127.0.0.1";
  unreachable.port = 1;
  EXPECT_EQ(detect_server_version(unreachable), (MysqlVersion{0, false}));
}

}  // namespace
}  // namespace quorsql::connections
