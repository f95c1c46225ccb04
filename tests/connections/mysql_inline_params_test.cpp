// Statements written for the HTTP tunnel, which carries no bind values.
#include "connections/mysql/mysql_session.hpp"

#include <gtest/gtest.h>

namespace quorsql::connections {
namespace {

// Checks that mysql_inline_params replaces each ? placeholder with its value as an SQL literal, by
// comparing the whole finished statement.
TEST(MysqlInlineParams, TextsNullsAndBytesAsLiterals) {
  struct Case {
    const char* what;
    std::string sql;
    std::vector<std::optional<std::string>> values;
    std::string expected;
  };
  // The byte strings pass their length because "\xff\x00\x01" would otherwise end at its NUL. A
  // lone \x80 is not valid UTF-8, so it becomes X'80', while \xC3\xA9 is one valid character and
  // stays quoted text.
  const std::vector<Case> cases = {
      {"text: quote and backslash escaped; a ? inside a value stays",
       "UPDATE `t?` SET a = ? WHERE b = ?",
       {"it's \\ ?", std::nullopt},
       "UPDATE `t?` SET a = 'it''s \\\\ ?' WHERE b = NULL"},
      {"bytes that are not UTF-8 become X'..'",
       "INSERT INTO t (a, b, c) VALUES (?, ?, ?)",
       {std::string("\xff\x00\x01", 3), "x", std::string("\x80", 1)},
       "INSERT INTO t (a, b, c) VALUES (X'FF0001', 'x', X'80')"},
      {"UTF-8 text stays text", "SELECT ?", {"caf\xC3\xA9"}, "SELECT 'caf\xC3\xA9'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mysql_inline_params(c.sql, c.values), c.expected);
  }
}

}  // namespace
}  // namespace quorsql::connections
