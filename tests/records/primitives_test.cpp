/*
 * Pins how strings, booleans, sized integers, doubles, optionals, vectors and maps are read, and
 * how nested rows are written. There are two roads in: read<T> takes a value that Boost has
 * already parsed, while read_text<T> works from the text and can add a line and column to its
 * faults. The helpers value_error and text_error turn the ReadError of either road into text for
 * the table of bad input. The last test writes rows with to_json and reads them back by both
 * roads.
 */
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "records/read.hpp"
#include "records/write.hpp"
#include "test_util.hpp"

namespace quorsql::records {
namespace {

using test_support::text_error;
using test_support::value_error;

// The reader pointer carries both the target type and the road, so one table can mix them.
struct ErrCase {
  const char* json;
  std::string (*reader)(std::string_view);
  const char* error;
};

TEST(ReadPrimitives, RefusesWrongTypesAndRanges) {
  // A whole number outside the range is an invalid value, while the wrong kind of JSON is an
  // invalid type. So 65536 is out of range for u16, but 3306.0 and 1e2 are refused as floating
  // point although they are whole. A position names the last character consumed: in "  -1" the
  // digit is column 4, and for empty text the column is 0.
  const ErrCase cases[] = {
      {R"(null)", value_error<std::string>, "invalid type: null, expected a string"},
      {R"(5)", value_error<std::string>, "invalid type: integer `5`, expected a string"},
      {R"(true)", value_error<std::string>, "invalid type: boolean `true`, expected a string"},
      {R"([])", value_error<std::string>, "invalid type: sequence, expected a string"},
      {R"({})", value_error<std::string>, "invalid type: map, expected a string"},
      {R"(1)", value_error<bool>, "invalid type: integer `1`, expected a boolean"},
      {R"("a\"b\\")", value_error<bool>, R"(invalid type: string "a\"b\\", expected a boolean)"},
      {R"(65536)", value_error<uint16_t>, "invalid value: integer `65536`, expected u16"},
      {R"(-1)", value_error<uint16_t>, "invalid value: integer `-1`, expected u16"},
      {R"(3306.0)", value_error<uint16_t>, "invalid type: floating point `3306.0`, expected u16"},
      {R"(1e2)", value_error<uint16_t>, "invalid type: floating point `100.0`, expected u16"},
      {R"("22")", value_error<uint16_t>, R"(invalid type: string "22", expected u16)"},
      {R"(4294967296)", value_error<uint32_t>, "invalid value: integer `4294967296`, expected u32"},
      {R"(-1)", value_error<uint64_t>, "invalid value: integer `-1`, expected u64"},
      {R"(18446744073709551615)", value_error<int64_t>,
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"("1.5")", value_error<double>, R"(invalid type: string "1.5", expected f64)"},
      {R"({"a":1})", value_error<std::vector<int64_t>>, "invalid type: map, expected a sequence"},
      {R"([1,"x"])", value_error<std::vector<int64_t>>,
       R"(invalid type: string "x", expected i64)"},
      {R"([])", value_error<std::map<std::string, std::string>>,
       "invalid type: sequence, expected a map"},
      {R"([null, 1])", value_error<std::vector<std::optional<std::string>>>,
       "invalid type: integer `1`, expected a string"},
      // JSON text: the same texts with a position, and the parser's own faults.
      {R"(  -1)", text_error<uint16_t>,
       "invalid value: integer `-1`, expected u16 at line 1 column 4"},
      {"[\n 1,\n \"x\"]", text_error<std::vector<int64_t>>,
       R"(invalid type: string "x", expected i64 at line 3 column 4)"},
      {R"(1 2)", text_error<uint16_t>, "trailing characters at line 1 column 3"},
      {R"([1,])", text_error<std::vector<int64_t>>, "trailing comma at line 1 column 4"},
      {R"("abc)", text_error<std::string>, "EOF while parsing a string at line 1 column 4"},
      {"\"a\xFF\"", text_error<std::string>, "invalid UTF-8 in string at line 1 column 3"},
      {R"("\ud800")", text_error<std::string>,
       "lone leading surrogate in hex escape at line 1 column 7"},
      {R"(01)", text_error<uint16_t>, "invalid number at line 1 column 2"},
      {R"(1e400)", text_error<double>, "number out of range at line 1 column 5"},
      {R"(nul)", text_error<std::optional<bool>>, "EOF while parsing a value at line 1 column 3"},
      {"", text_error<bool>, "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.json), c.error) << c.json;
}

TEST(ReadPrimitives, ReadsValuesOfTheRightType) {
  EXPECT_EQ(read<uint16_t>(boost::json::parse("65535")), 65535);
  EXPECT_EQ(read<uint16_t>(boost::json::parse("0")), 0);
  EXPECT_EQ(read<int64_t>(boost::json::parse("-9223372036854775808")), INT64_MIN);
  // Above the int64 maximum Boost stores a number as unsigned, while smaller ones are stored as
  // signed, so the integer reader has to accept both kinds.
  EXPECT_EQ(read<uint64_t>(boost::json::parse("18446744073709551615")), UINT64_MAX);
  // An integer may widen to a double, though a floating point number is not accepted for an
  // integer.
  EXPECT_EQ(read<double>(boost::json::parse("7")), 7.0);
  EXPECT_EQ(read<std::optional<std::string>>(boost::json::parse("null")), std::nullopt);
  // An empty string is a value and must not turn into nullopt.
  EXPECT_EQ(read<std::optional<std::string>>(boost::json::parse(R"("")")), std::string());
  EXPECT_EQ(read_text<std::string>(R"( "a\u00e9\ud83d\ude00\n\/" )"),
            "a\xC3\xA9\xF0\x9F\x98\x80\n/");
  EXPECT_EQ(read_text<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(read_text<int64_t>("-9223372036854775808"), INT64_MIN);
  // The comparison is exact, so the reader has to round to the same double as the compiler does
  // for the literal.
  EXPECT_EQ(read_text<double>("-0.5e-2"), -0.005);

  // A repeated map key is not a fault: the second "a" overwrites 1 with 3. A repeated struct field
  // in text is refused instead.
  auto m = read_text<std::map<std::string, int64_t>>(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(m, (std::map<std::string, int64_t>{{"a", 3}, {"b", 2}}));

  // A generic value from text keeps the last of repeated keys.
  auto v = read_text<boost::json::value>(R"({"k":[1,-2,2.5,"s",null,true],"k":{"x":{}}})");
  // The later value replaces the earlier one whole; the array under the first "k" is not merged
  // into the object.
  EXPECT_EQ(v, boost::json::parse(R"({"k":{"x":{}}})"));
}

TEST(ReadPrimitives, DeepTextIsRefusedNotCrashed) {
  std::string deep(100000, '[');
  // The 129th open bracket is refused, long before the end of the text, so the missing closing
  // brackets are not what gets reported. Without a limit, a reader that recurses for each bracket
  // could exhaust the stack.
  EXPECT_EQ(text_error<boost::json::value>(deep), "recursion limit exceeded at line 1 column 129");
}

TEST(WritePrimitives, ContainersRoundTrip) {
  using Rows = std::vector<std::vector<std::optional<std::string>>>;
  // A null cell, an empty string and an empty row have to stay distinct in both directions.
  const Rows rows = {{std::string("a\"b"), std::nullopt, std::string("")}, {}};
  const std::string compact = to_json(rows);
  EXPECT_EQ(compact, R"([["a\"b",null,""],[]])");
  EXPECT_EQ(read_text<Rows>(compact), rows);
  // The indented form, read by way of Boost, must give the same rows as the compact one.
  EXPECT_EQ(read<Rows>(boost::json::parse(to_json(rows, true))), rows);

  // Rows of differing lengths, longer after shorter (readers reserve by
  // the previous row's length).
  const Rows ragged = {{std::nullopt},
                       {std::string("a"), std::string("b"), std::nullopt},
                       {},
                       {std::string("c")},
                       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  // The row lengths run 1, 3, 0, 1, 4, so a reserve taken from the row before is at times too
  // small and at times too large. It may affect capacity only, not the number of cells.
  EXPECT_EQ(read_text<Rows>(to_json(ragged)), ragged);
  EXPECT_EQ(read<Rows>(boost::json::parse(to_json(ragged))), ragged);
}

}  // namespace
}  // namespace quorsql::records
