/*
 * Reads JSON into the option structs and Fact, and checks both the defaults that get filled in and
 * the exact fault texts. Good input goes through the local parse helper, where a ReadError escapes
 * and fails the test; bad input goes through value_error, which turns the ReadError into its text.
 * Each struct is fed as an object keyed by name and as an array in field order. A required field
 * that is absent is reported by name in the first form and as a short length in the second.
 */
#include "records/options.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "records/read.hpp"
#include "test_util.hpp"

namespace quorsql::records {
namespace {

using test_support::value_error;

// T appears only in the return type, so callers have to name it. Boost parses the text first, so
// malformed JSON would throw Boost's own error here, not a ReadError.
template <typename T>
T parse(const char* json) {
  return read<T>(boost::json::parse(json));
}

// Left without its closing brace so that a case can append more members, or just the brace. Since
// batch_size is already in it, appending another one repeats the key.
const char* kEightRequired =
    R"({"create_table":true,"drop_if_exists":false,"truncate_before":false,"create_records":true,)"
    R"("continue_on_error":false,"batch_size":500,"include_auto_increment":true,)"
    R"("restore_auto_increment":false)";

TEST(OptionRecords, DefaultsFillAbsentFields) {
  const auto t = parse<TransferOptions>((std::string(kEightRequired) + "}").c_str());
  // The four fields sent as false are not set here, so the comparison also relies on the struct
  // starting them as false.
  TransferOptions expected;
  expected.create_table = true;
  expected.create_records = true;
  expected.batch_size = 500;
  expected.include_auto_increment = true;
  EXPECT_EQ(t, expected);
  // Both sides of the comparison above take these from the same struct defaults, so equality alone
  // would not notice a default that changed.
  EXPECT_TRUE(t.adjust_definer);
  EXPECT_TRUE(t.use_extended_insert);
  // An array may stop after the eight required elements, and the fields behind them keep their
  // defaults. One element fewer is refused.
  EXPECT_EQ(parse<TransferOptions>("[true, false, false, true, false, 500, true, false]"),
            expected);
  EXPECT_EQ(parse<TransferOptions>(
                (std::string(kEightRequired) + R"(,"collation_map":{"a_ci":"b_ci"}})").c_str())
                .collation_map.at("a_ci"),
            "b_ci");

  // The key "pretty" matches no field and is ignored.
  const auto e = parse<ExportOptions>(R"({"format":"csv","pretty":true})");
  EXPECT_EQ(e.delimiter, ",");
  EXPECT_EQ(e.quote_char, "\"");
  EXPECT_TRUE(e.include_headers);
  EXPECT_EQ(e.null_value, "");
  EXPECT_EQ(e.encoding, "utf-8");
  EXPECT_EQ(e.row_delimiter, "\r\n");
  EXPECT_EQ(e.sql_table, std::nullopt);
  EXPECT_FALSE(e.include_ddl);
  EXPECT_EQ(parse<ExportOptions>(R"({"format":"csv","sqlTable":null})"), e);
  // Each of the nine values differs from its default, so an element that is dropped or lands in
  // the wrong slot shows up. The outer parentheses keep the macro from splitting the braced list
  // at its commas.
  EXPECT_EQ(parse<ExportOptions>(R"(["sql",";","'",false,"NULL","latin1","\n","t",true])"),
            (ExportOptions{"sql", ";", "'", false, "NULL", "latin1", "\n", "t", true}));

  EXPECT_EQ(parse<Xml2DbOptions>("{}"), (Xml2DbOptions{true, true, true, "", 500}));
  // An empty array is enough here because no field is required, whereas ExportOptions refuses one
  // for want of its format.
  EXPECT_EQ(parse<Xml2DbOptions>("[]"), Xml2DbOptions{});

  // The integer 1 is accepted for a floating point field and becomes 1.0.
  const auto i = parse<InsertOptions>(R"({"mode":"compose","alpha":1})");
  EXPECT_EQ(i.alpha, 1.0);
  EXPECT_EQ(i.at_layer, std::nullopt);
  EXPECT_EQ(parse<InsertOptions>(R"(["knn",0.5,3,null])"),
            (InsertOptions{"knn", 0.5, 3u, std::nullopt}));
  // One list may mix elements in object form and in array form.
  EXPECT_EQ(
      parse<std::vector<Fact>>(R"([{"entity":"e","relation":"r","target":"t"},["a","b","c"]])"),
      (std::vector<Fact>{{"e", "r", "t"}, {"a", "b", "c"}}));
}

TEST(OptionRecords, Faults) {
  const std::string eight = kEightRequired;
  struct Case {
    // A pointer to one instantiation of value_error, so that a single table can hold cases for
    // different record types.
    std::string (*reader)(std::string_view);
    std::string json;
    std::string error;
  };
  // A bad value is reported before a missing field: 4294967296, one above the u32 maximum, wins
  // although restore_auto_increment is absent too. Of several missing fields the earliest declared
  // is named, as with batch_size in the first case. Where batch_size is appended a second time,
  // Boost keeps the last value, so the reader sees -1 and not 500.
  const Case cases[] = {
      {value_error<TransferOptions>,
       R"({"create_table":true,"drop_if_exists":false,"truncate_before":false,"create_records":true,"continue_on_error":false,"restore_auto_increment":false})",
       "missing field `batch_size`"},
      {value_error<TransferOptions>,
       R"({"create_table":true,"drop_if_exists":false,"truncate_before":false,"create_records":true,"continue_on_error":false,"batch_size":1,"include_auto_increment":true})",
       "missing field `restore_auto_increment`"},
      {value_error<TransferOptions>, "[true, false, false, true, false, true, 500, false]",
       "invalid type: boolean `true`, expected u32"},
      {value_error<TransferOptions>, "[true, false, false, true, false, 500, true]",
       "invalid length 7, expected struct TransferOptions with 19 elements"},
      {value_error<TransferOptions>,
       R"({"create_table":true,"drop_if_exists":false,"truncate_before":false,"create_records":true,"continue_on_error":false,"batch_size":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {value_error<TransferOptions>, eight + R"(,"batch_size":-1})",
       "invalid value: integer `-1`, expected u32"},
      {value_error<TransferOptions>, eight + R"(,"collation_map":[]})",
       "invalid type: sequence, expected a map"},
      {value_error<TransferOptions>, eight + R"(,"collation_map":{"a":1}})",
       "invalid type: integer `1`, expected a string"},
      {value_error<TransferOptions>, eight + R"(,"include_indexes":null})",
       "invalid type: null, expected a boolean"},
      {value_error<TransferOptions>, "null", "invalid type: null, expected struct TransferOptions"},
      {value_error<ExportOptions>, "{}", "missing field `format`"},
      {value_error<ExportOptions>, R"({"format":"csv","nullValue":null})",
       "invalid type: null, expected a string"},
      {value_error<ExportOptions>, "[]",
       "invalid length 0, expected struct ExportOptions with 9 elements"},
      {value_error<Xml2DbOptions>, R"({"relations":null})",
       "invalid type: null, expected a boolean"},
      {value_error<Xml2DbOptions>, R"({"batch_size":"500"})",
       R"(invalid type: string "500", expected u32)"},
      {value_error<Xml2DbOptions>, "[true,true,true,\"\",500,1]",
       "invalid length 6, expected fewer elements in array"},
      {value_error<InsertOptions>, R"({"mode":"knn","at_layer":2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {value_error<InsertOptions>, R"({"mode":"knn","alpha":"0.1"})",
       R"(invalid type: string "0.1", expected f64)"},
      {value_error<InsertOptions>, R"(["knn", null, null])",
       "invalid length 3, expected struct InsertOptions with 4 elements"},
      {value_error<Fact>, R"({"entity":"e","relation":"r"})", "missing field `target`"},
      {value_error<Fact>, R"(["e","r"])", "invalid length 2, expected struct Fact with 3 elements"},
      {value_error<std::vector<Fact>>, R"({"entity":"e"})",
       "invalid type: map, expected a sequence"},
      {value_error<std::vector<Fact>>, R"([1])", "invalid type: integer `1`, expected struct Fact"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.json), c.error) << c.json;
}

}  // namespace
}  // namespace quorsql::records
