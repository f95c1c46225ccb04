#include "query/mysql_type_names.hpp"

#include <gtest/gtest.h>

namespace quorsql::query {
namespace {

TEST(MysqlTypeNames, CodesAloneDecide) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "DECIMAL"},    {246, "DECIMAL"},  {1, "TINYINT"},   {8, "BIGINT"},    {12, "DATETIME"},
      {14, "DATETIME"},  {16, "BIT"},       {245, "JSON"},    {252, "TEXT"},    {254, "CHAR"},
      {255, "GEOMETRY"}, {15, "VARCHAR"},   {253, "VARCHAR"}, {247, "VARCHAR"}, {248, "VARCHAR"},
      {-1, "VARCHAR"},   {9999, "VARCHAR"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(mysql_type_code_name(code), name) << code;
  EXPECT_EQ(mysql_type_names({3, 10, 11, 13}),
            (std::vector<std::string>{"INT", "DATE", "TIME", "YEAR"}));
  EXPECT_TRUE(mysql_type_names({}).empty());
}

}  // namespace
}  // namespace quorsql::query
