/*
 * Reads one live row through mysql_row_string, which gives text and bytes by position and an empty
 * string for other types, for NULL and for a position past the end.
 */
#include "engines/mysql/mysql_row_string.hpp"

#include <gtest/gtest.h>

#include "engines/mysql/mysql_connection.hpp"
#include "mysql_test_session.hpp"
#include "support/testenv.hpp"

namespace quorsql::engines::mysql {
namespace {

TEST(MysqlRowString, ReadsTextAndBytesByPosition) {
  QUORSQL_REQUIRE_SERVER(mysql);
  auto conn = Connection::connect(test_server_options());
  auto reader = conn->query(
      "SELECT 'Zürich' AS v, CAST('text' AS BINARY) AS b, X'FF' AS bad, 42 AS n, "
      "CAST(NULL AS CHAR) AS z, DATE'2024-01-01' AS d");
  auto row = reader.next();
  ASSERT_TRUE(row);
  EXPECT_EQ(mysql_row_string(*row, 0), "Zürich");
  EXPECT_EQ(mysql_row_string(*row, 1), "text");
  // The byte FF is not valid UTF-8 and becomes U+FFFD, written here as its three bytes.
  EXPECT_EQ(mysql_row_string(*row, 2), "\xEF\xBF\xBD");
  EXPECT_EQ(mysql_row_string(*row, 3), "");
  EXPECT_EQ(mysql_row_string(*row, 4), "");
  EXPECT_EQ(mysql_row_string(*row, 5), "");
  // The row has columns 0 to 5, so 6 lies outside it.
  EXPECT_EQ(mysql_row_string(*row, 6), "");
}

}  // namespace
}  // namespace quorsql::engines::mysql
