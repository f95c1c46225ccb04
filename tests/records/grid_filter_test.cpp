/*
 * Pins down how grid filters and the two sort records are read from parsed JSON, including
 * defaults, array forms and exact error texts. A filter holds an optional search text and a list
 * of conditions, each with a column, an operator word and a value. The operator words are tied to
 * the numeric order of their enum, both by a loop and by the list in the error message. A change
 * to the operators therefore has to be made in step with the lists here.
 */
#include "records/grid_filter.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "records/read.hpp"
#include "test_util.hpp"

namespace quorsql::records {
namespace {

using test_support::value_error;

// The error text names the sixteen operator words in enum order, so an operator that is added,
// renamed or moved must change here as well as in the word list below.
const char* kAllOps =
    "one of `=`, `!=`, `<`, `>`, `<=`, `>=`, `like`, `notlike`, `starts`, `ends`, `null`, "
    "`notnull`, `empty`, `notempty`, `inlist`, `notinlist`";

template <typename T>
T parse(const char* json) {
  return read<T>(boost::json::parse(json));
}

// A filter needs none of its members: an empty object, an empty array and a null search all equal
// a default one.
TEST(GridFilterRecords, Reads) {
  EXPECT_EQ(parse<GridFilter>("{}"), GridFilter{});
  EXPECT_EQ(parse<GridFilter>("[]"), GridFilter{});
  EXPECT_EQ(parse<GridFilter>(R"({"search":null})"), GridFilter{});
  EXPECT_EQ(parse<GridFilter>(R"(["abc", [["id","=","1"]]])"),
            (GridFilter{"abc", {{"id", FilterOp::eq, "1"}}}));
  // The value may be left out, as a test for null has nothing to compare with; it then reads as an
  // empty string.
  EXPECT_EQ(parse<FilterCond>(R"({"column":"id","op":"null"})"),
            (FilterCond{"id", FilterOp::null, ""}));
  EXPECT_EQ(parse<FilterCond>(R"({"column":"id","op":{"like":null},"value":"x","hint":7})"),
            (FilterCond{"id", FilterOp::like, "x"}));
  EXPECT_EQ(parse<FilterCond>(R"(["c","notinlist"])").op, FilterOp::notinlist);
  EXPECT_EQ(parse<GridSort>(R"({"column":"name"})"), (GridSort{"name", false}));
  EXPECT_EQ(parse<GridSort>(R"(["name",true])"), (GridSort{"name", true}));
  EXPECT_EQ(parse<CacheSort>(R"({"column":3})"), (CacheSort{3, false}));
  // The column index covers the full unsigned 64-bit range: this number is 2^64 - 1, which a
  // signed type could not hold.
  EXPECT_EQ(parse<CacheSort>(R"([18446744073709551615,true])"), (CacheSort{UINT64_MAX, true}));

  // Every word maps to its own operator, in order.
  const char* words[] = {
      "=",      "!=",   "<",    ">",       "<=",    ">=",       "like",   "notlike",
      "starts", "ends", "null", "notnull", "empty", "notempty", "inlist", "notinlist"};
  // The position in the list must equal the enum's numeric value: `like` at index 6 has to read as
  // operator 6. Reordering the enum alone breaks this.
  for (size_t i = 0; i < std::size(words); ++i) {
    // The braces build an object, because each inner list is a pair that starts with a string.
    boost::json::value v = {{"column", "c"}, {"op", words[i]}};
    EXPECT_EQ(static_cast<size_t>(read<FilterCond>(v).op), i) << words[i];
  }
}

TEST(GridFilterRecords, Faults) {
  struct Case {
    std::string (*reader)(std::string_view);
    std::string json;
    std::string error;
  };
  // Operator words are matched with case, and `<>` is not taken as another spelling of `!=`. When
  // both column and operator are missing, the column is named. `search` may be null but
  // `conditions` may not, since a list can be absent but is no optional. For a column index, -1 is
  // an integer out of range and so an invalid value, while 1.5 is an invalid type.
  const Case cases[] = {
      {value_error<FilterCond>, R"({"column":"id","op":"LIKE","value":"a"})",
       std::string("unknown variant `LIKE`, expected ") + kAllOps},
      {value_error<FilterCond>, R"({"column":"id","op":"<>"})",
       std::string("unknown variant `<>`, expected ") + kAllOps},
      {value_error<FilterCond>, R"({"column":"id","op":"=","value":null})",
       "invalid type: null, expected a string"},
      {value_error<FilterCond>, R"({"column":"id","op":"=","value":5})",
       "invalid type: integer `5`, expected a string"},
      {value_error<FilterCond>, R"({"op":"=","value":"1"})", "missing field `column`"},
      {value_error<FilterCond>, R"({"value":"1"})", "missing field `column`"},
      {value_error<FilterCond>, R"({"column":"id"})", "missing field `op`"},
      // `op` sorts before `value`, so its fault is the one reported.
      {value_error<FilterCond>, R"({"value":5,"op":"bad","column":"id"})",
       std::string("unknown variant `bad`, expected ") + kAllOps},
      {value_error<FilterCond>, R"({"column":"id","op":{"=":null,"!=":null}})",
       "invalid value: map, expected map with a single key"},
      {value_error<FilterCond>, R"({"column":"id","op":3})",
       "invalid type: integer `3`, expected string or map"},
      {value_error<FilterCond>, R"(["id"])",
       "invalid length 1, expected struct FilterCond with 3 elements"},
      {value_error<GridFilter>, R"({"conditions":null})",
       "invalid type: null, expected a sequence"},
      {value_error<GridFilter>, R"({"conditions":["id"]})",
       R"(invalid type: string "id", expected struct FilterCond)"},
      {value_error<GridFilter>, R"({"search":1})", "invalid type: integer `1`, expected a string"},
      {value_error<GridFilter>, R"(null)", "invalid type: null, expected struct GridFilter"},
      {value_error<GridFilter>, R"([null,[],1])",
       "invalid length 3, expected fewer elements in array"},
      {value_error<GridSort>, R"({"desc":true})", "missing field `column`"},
      {value_error<GridSort>, R"({"column":"a","desc":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {value_error<GridSort>, R"([])",
       "invalid length 0, expected struct GridSort with 2 elements"},
      {value_error<CacheSort>, R"({"column":-1})", "invalid value: integer `-1`, expected usize"},
      {value_error<CacheSort>, R"({"column":1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {value_error<CacheSort>, R"({"column":"1"})", R"(invalid type: string "1", expected usize)"},
      {value_error<CacheSort>, R"([])",
       "invalid length 0, expected struct CacheSort with 2 elements"},
      {value_error<CacheSort>, R"([2, true, 0])",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.json), c.error) << c.json;
}

}  // namespace
}  // namespace quorsql::records
