/*
 * Feeds hand-written text rows to the converters that turn administration queries into process,
 * object, dependency and privilege records, then compares whole records, so no server is needed.
 * Cells are optional texts, with N standing for SQL NULL. The MySQL, tunnel and SQL Server readers
 * take rows of different shapes but end in the same ProcessInfo record, which is also the input of
 * the JSON writer.
 */
#include "catalog/admin_rows.hpp"

#include <gtest/gtest.h>

namespace quorsql::catalog {
namespace {

using Strings = std::vector<std::string>;
constexpr std::nullopt_t N = std::nullopt;

TEST(ProcessRows, MysqlPoolRows) {
  const auto got = mysql_process_rows({
      {"7", "root", "localhost:5000", "shop", "Query", "12", "executing", "SELECT 1"},
      {"8", "u", "h", N, "Sleep", "-1", N, N},
      {N, N, N, N, N, N, N, N},
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (ProcessInfo{7, "root", "localhost:5000", "shop", "Query", 12, "executing",
                                 "SELECT 1"}));
  // A time of "-1" is clamped to 0. In the all-NULL row the id and time also become 0 and user,
  // host and command become empty, while database, state and query text stay null.
  EXPECT_EQ(got[1], (ProcessInfo{8, "u", "h", N, "Sleep", 0, N, N}));
  EXPECT_EQ(got[2], (ProcessInfo{0, "", "", N, "", 0, N, N}));
}

TEST(ProcessRows, JsonKeysInOrderWithNulls) {
  EXPECT_EQ(process_list_json({{7, "u", "h", N, "Sleep", 3, N, "SELECT \"x\""}}),
            R"([{"id":7,"user":"u","host":"h","db":null,"command":"Sleep","time":3,"state":null,)"
            R"("info":"SELECT \"x\""}])");
}

TEST(ProcessRows, TunnelCellsReadAsPositiveIntegers) {
  // An optional plus sign and digits are accepted. Trailing letters, empty text, a minus sign and
  // a number too large for the result all read as 0, so 0 can mean either a real zero or an
  // unusable cell.
  const TextRow cells{"+12", "12a", "", "-3", "99999999999999999999", "0"};
  EXPECT_EQ(cell_positive_int(cells, 0), 12u);
  for (size_t i = 1; i < cells.size(); ++i) EXPECT_EQ(cell_positive_int(cells, i), 0u) << i;
  // An index past the end of the row reads as 0 instead of failing, which lets short rows through.
  EXPECT_EQ(cell_positive_int(cells, 40), 0u);

  // The row stops after the command, so the time falls back to 0 and the last two fields to null.
  const auto got = tunnel_process_rows({{"5", "u", "h", "db", "Query"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (ProcessInfo{5, "u", "h", "db", "Query", 0, N, N}));
}

TEST(ProcessRows, SqlServerSessionWithoutRequest) {
  // Here the elapsed time is the last cell, after the wait type and the query text, so "30" must
  // move forward to the time field.
  const auto got = mssql_process_rows({
      {"51", "sa", "box", "master", "sleeping", N, N, N},
      {"52", "sa", "box", N, "running", "CXPACKET", "SELECT 1", "30"},
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (ProcessInfo{51, "sa", "box", "master", "sleeping", 0, N, N}));
  EXPECT_EQ(got[1], (ProcessInfo{52, "sa", "box", N, "running", 30, "CXPACKET", "SELECT 1"}));
}

TEST(MssqlObjectRows, QuoteTwoPartNames) {
  // A closing bracket inside a name is doubled, so sa]les becomes [sa]]les]. A NULL schema falls
  // back to dbo and a NULL id to "0".
  const auto got = mssql_object_rows(
      {{"101", "sa]les", "v", "V", "CREATE VIEW v AS SELECT 1"}, {N, N, "v", "P", N}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (MssqlObjectRow{"101", "[sa]]les].[v]", "V", "CREATE VIEW v AS SELECT 1"}));
  EXPECT_EQ(got[1], (MssqlObjectRow{"0", "[dbo].[v]", "P", N}));
  EXPECT_EQ(mssql_dependency_rows({{"1", "2"}, {N, "3"}}),
            (std::vector<MssqlDependencyRow>{{"1", "2"}, {"0", "3"}}));
}

TEST(AllowedPrivilegeNames, UpperCaseAndDropUnknown) {
  // Names are upper-cased before the lookup. Input order and repeats survive, so "select" given
  // twice comes out twice.
  EXPECT_EQ(allowed_privilege_names({"select", "Insert", "bogus", "select"}, {"SELECT", "INSERT"}),
            (Strings{"SELECT", "INSERT", "SELECT"}));
  // Full Unicode upper-casing: the sharp s becomes SS.
  EXPECT_EQ(allowed_privilege_names({"stra\xC3\x9F"
                                     "e"},
                                    {"STRASSE"}),
            (Strings{"STRASSE"}));
}

}  // namespace
}  // namespace quorsql::catalog
