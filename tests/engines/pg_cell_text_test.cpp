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

// bytea (oid 17) in the server's hex form: a page counts its bytes, and
// what cannot be read as hex is shown as text, as decoding would show it.
TEST(PgValueSizeShown, CountsHexBytesAsDecodingWould) {
  constexpr Oid kBytea = 17;
  const struct {
    const char* value;
    BytesText bytes;
    std::optional<size_t> shown;
  } cases[] = {
      {"\\x", BytesText::size_only, 0},
      {"\\x00ff", BytesText::size_only, 2},
      {"\\xABcd09", BytesText::size_only, 3},
      {"\\x6869", BytesText::size_only, 2},
      {"\\x0", BytesText::size_only, std::nullopt},
      {"\\x0g", BytesText::size_only, std::nullopt},
      {"\\x 0", BytesText::size_only, std::nullopt},
      {"plain", BytesText::size_only, std::nullopt},
      // Every digit of either case, past eight at a time; each neighbour of
      // the digit ranges and a high byte refused, also in the last digits.
      {"\\x0123456789abcdefABCDEF", BytesText::size_only, 11},
      {"\\x00112233445566/7", BytesText::size_only, std::nullopt},
      {"\\x0011223344556:77", BytesText::size_only, std::nullopt},
      {"\\x00112233445566`7", BytesText::size_only, std::nullopt},
      {"\\x0011223344556g77", BytesText::size_only, std::nullopt},
      {"\\x@0112233", BytesText::size_only, std::nullopt},
      {"\\xG0112233", BytesText::size_only, std::nullopt},
      {"\\x00112233\xc6\x96", BytesText::size_only, std::nullopt},
      {"\\x0011\xb0"
       "1",
       BytesText::size_only, std::nullopt},
      {"\\x6869", BytesText::text_when_utf8, std::nullopt},
      {"\\xff00", BytesText::text_when_utf8, 2},
      {"\\x0g", BytesText::text_when_utf8, std::nullopt},
      {"\\xff00", BytesText::hex, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pg_value_size_shown(kBytea, c.value, c.bytes), c.shown)
        << c.value << " " << static_cast<int>(c.bytes);
  EXPECT_EQ(pg_value_size_shown(25, "\\x00ff", BytesText::size_only), std::nullopt);
}

}  // namespace
}  // namespace quorsql::engines::postgres
