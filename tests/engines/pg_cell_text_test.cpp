#include "engines/postgres/pg_cell_text.hpp"

#include <gtest/gtest.h>

namespace quorsql::engines::postgres {
namespace {

TEST(CompactSortedJson, RewritesWithoutLosingDigits) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {R"({"b": 1, "a": [1, 2.50, {"d": null, "c": true}]})",
       R"({"a":[1,2.50,{"c":true,"d":null}],"b":1})"},
      {R"({"k": 1, "k": 2})", R"({"k":2})"},
      {R"(12345678901234567890.123456789)", "12345678901234567890.123456789"},
      {R"("a \"q\" \u00e9")", R"("a \"q\" \u00e9")"},
      {R"({"\u0062": 1, "a": 2})", R"({"a":2,"\u0062":1})"},
      {"[ ]", "[]"},
      {"{ }", "{}"},
      {"{\"a\" 1}", std::nullopt},
      {"[1,", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_sorted_json(c.in), c.out) << c.in;
}

// Only jsonb has a normal form: json is shown as the server stores it.
TEST(PgValueText, JsonKeepsItsTextJsonbIsCompacted) {
  const std::string doc = R"({"b": 1,  "a" : 2, "a": 3})";
  std::string scratch;
  EXPECT_EQ(pg_value_text(114, doc, scratch, BytesText::hex), doc);
  EXPECT_EQ(pg_value_text(3802, doc, scratch, BytesText::hex), R"({"a":3,"b":1})");
}

}  // namespace
}  // namespace quorsql::engines::postgres
