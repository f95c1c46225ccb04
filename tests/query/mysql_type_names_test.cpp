/*
 * Checks which display name mysql_type_names gives a column from its type number, flags, character
 * set and length. Those facts travel in a TunnelResult as parallel lists, where position i
 * describes column i, and the returned names keep that order. One test fills the four lists
 * evenly, the other leaves them empty or short. The replies are built in memory, so no server is
 * needed.
 */
#include "query/mysql_type_names.hpp"

#include <gtest/gtest.h>
#include <mysql.h>

namespace quorsql::query {
namespace {

using tunnels::http::TunnelResult;

constexpr uint32_t kBinary = 63;
constexpr uint32_t kUtf8mb4 = 224;

// A reply of the current endpoint: every column with its flags, character
// set and length, named as a direct session names it.
TEST(MysqlTypeNames, NamedFromTheWholeFieldDescription) {
  struct Case {
    int32_t type;
    uint32_t flags;
    uint32_t charset;
    uint64_t length;
    const char* name;
  };
  // Near-equal rows show which fact decides: TINY with length 1 is BOOLEAN, but with length 3 and
  // the unsigned flag it is TINYINT UNSIGNED. The last two numbers, -1 and 9999, stand for no
  // known type and fall back to VARCHAR.
  const Case cases[] = {
      {MYSQL_TYPE_LONG, UNSIGNED_FLAG, kBinary, 10, "INT UNSIGNED"},
      {MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, kBinary, 20, "BIGINT UNSIGNED"},
      {MYSQL_TYPE_INT24, 0, kBinary, 9, "MEDIUMINT"},
      {MYSQL_TYPE_TINY, 0, kBinary, 1, "BOOLEAN"},
      {MYSQL_TYPE_TINY, UNSIGNED_FLAG, kBinary, 3, "TINYINT UNSIGNED"},
      {MYSQL_TYPE_BLOB, BLOB_FLAG | BINARY_FLAG, kBinary, 65535, "BLOB"},
      {MYSQL_TYPE_BLOB, BLOB_FLAG, kUtf8mb4, 262140, "TEXT"},
      {MYSQL_TYPE_VAR_STRING, BINARY_FLAG, kBinary, 16, "VARBINARY"},
      {MYSQL_TYPE_VAR_STRING, 0, kUtf8mb4, 80, "VARCHAR"},
      {MYSQL_TYPE_STRING, ENUM_FLAG, kUtf8mb4, 4, "ENUM"},
      {MYSQL_TYPE_STRING, SET_FLAG, kUtf8mb4, 12, "SET"},
      {MYSQL_TYPE_STRING, BINARY_FLAG, kBinary, 4, "BINARY"},
      {MYSQL_TYPE_STRING, 0, kUtf8mb4, 4, "CHAR"},
      {MYSQL_TYPE_NEWDECIMAL, 0, kBinary, 12, "DECIMAL"},
      {MYSQL_TYPE_BIT, UNSIGNED_FLAG, kBinary, 5, "BIT"},
      {MYSQL_TYPE_DATETIME, BINARY_FLAG, kBinary, 26, "DATETIME"},
      {MYSQL_TYPE_NEWDATE, 0, kBinary, 10, "DATE"},
      {MYSQL_TYPE_TIMESTAMP2, 0, kBinary, 19, "TIMESTAMP"},
      {MYSQL_TYPE_GEOMETRY, BLOB_FLAG | BINARY_FLAG, kBinary, 0, "GEOMETRY"},
      {-1, 0, 0, 0, "VARCHAR"},
      {9999, 0, 0, 0, "VARCHAR"},
  };
  TunnelResult r;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    r.types.push_back(c.type);
    r.flags.push_back(c.flags);
    r.charsets.push_back(c.charset);
    r.lengths.push_back(c.length);
    expected.emplace_back(c.name);
  }
  EXPECT_EQ(mysql_type_names(r), expected);
  EXPECT_TRUE(mysql_type_names(TunnelResult{}).empty());
}

// An older endpoint sends the numbers only (or shorter lists): the missing
// facts count as none, so the names come from the numbers alone.
TEST(MysqlTypeNames, OlderRepliesAreNamedFromTheNumbers) {
  TunnelResult r;
  r.types = {MYSQL_TYPE_LONG,    MYSQL_TYPE_BLOB, MYSQL_TYPE_STRING,    MYSQL_TYPE_TINY,
             MYSQL_TYPE_NEWDATE, MYSQL_TYPE_ENUM, MYSQL_TYPE_VAR_STRING};
  EXPECT_EQ(mysql_type_names(r), (std::vector<std::string>{"INT", "TEXT", "CHAR", "TINYINT", "DATE",
                                                           "ENUM", "VARCHAR"}));
  // The flags now cover column 0 and the charsets columns 0 and 1. Column 1 thus turns from TEXT
  // to BLOB by its charset alone, while column 6 lies past both lists and must stay VARCHAR
  // without reading out of range.
  r.flags = {UNSIGNED_FLAG};
  r.charsets = {kBinary, kBinary};
  EXPECT_EQ(mysql_type_names(r)[0], "INT UNSIGNED");
  EXPECT_EQ(mysql_type_names(r)[1], "BLOB");
  EXPECT_EQ(mysql_type_names(r)[6], "VARCHAR");
}

}  // namespace
}  // namespace quorsql::query
