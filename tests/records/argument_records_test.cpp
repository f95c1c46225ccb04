// Privilege changes, column definitions, AI messages and routine records
// read back from command arguments.
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "records/ai_connection.hpp"
#include "records/column_def.hpp"
#include "records/privilege.hpp"
#include "records/read.hpp"
#include "records/results.hpp"
#include "test_util.hpp"

namespace quorsql::records {
namespace {

using test_support::value_error;

// The text becomes a boost::json value before the record is read. Such an object holds a key once,
// so repeated keys cannot be tested through this helper.
template <typename T>
T parse(const char* json) {
  return read<T>(boost::json::parse(json));
}

// The record is accepted as an object or as an array in field order. Optional members that are
// absent stay unset, and the last list defaults to empty.
TEST(PrivilegeChangeRecord, Reads) {
  EXPECT_EQ(
      parse<PrivilegeChange>(R"({"username":"app","host":"%","grant":["SELECT"],"revoke":[]})"),
      (PrivilegeChange{"app", "%", {}, {}, {}, {"SELECT"}, {}, {}}));
  // An empty database name must stay a set, empty string; an unset optional would not compare
  // equal to it. `Username` and `privileges` match no field, so their wrongly typed values are
  // passed over without a fault.
  EXPECT_EQ(
      parse<PrivilegeChange>(
          R"({"username":"a","host":"h","database":"","grant":[],"revoke":[],"Username":1,"privileges":2})")
          .database,
      std::string());
  // Seven elements are enough for eight fields, because the last list has a default. The null
  // keeps the fourth place so that `orders` lands in the fifth.
  EXPECT_EQ(parse<PrivilegeChange>(R"(["app", "%", "shop", null, "orders", ["SELECT"], []])"),
            (PrivilegeChange{"app", "%", "shop", {}, "orders", {"SELECT"}, {}, {}}));
  EXPECT_EQ(privilege_change_list_from_json(boost::json::parse("[]")).size(), 0u);
}

// The length in a short array's message is the index of the first absent element that has no
// default, not the size of the array. `["app", "%", "shop"]` has three elements, but index 3 can
// be defaulted and index 4 cannot, so the message says 4. With two elements the read already fails
// at index 2. In objects, the first missing field in field order is named: `username` is reported
// although `grant` is absent too.
TEST(PrivilegeChangeRecord, Faults) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"username":"a","host":"h","grant":[]})", "missing field `revoke`"},
      {R"({"host":"h","revoke":[]})", "missing field `username`"},
      {R"({"username":"a","host":"h","grant":[],"revoke":[],"held":null})",
       "invalid type: null, expected a sequence"},
      {R"({"username":"a","host":"h","grant":"SELECT","revoke":[]})",
       R"(invalid type: string "SELECT", expected a sequence)"},
      {R"({"username":"a","host":"h","grant":["SELECT",1],"revoke":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"username":"a","host":"h","database":5,"grant":[],"revoke":[]})",
       "invalid type: integer `5`, expected a string"},
      {R"(["a","h"])", "invalid length 2, expected struct PrivilegeChange with 8 elements"},
      {R"(["app", "%", "shop"])",
       "invalid length 4, expected struct PrivilegeChange with 8 elements"},
      {R"(["a","h",null,null,null])",
       "invalid length 5, expected struct PrivilegeChange with 8 elements"},
      {R"(["a","h",null,null,null,[]])",
       "invalid length 6, expected struct PrivilegeChange with 8 elements"},
      {R"(["a","h",null,null,null,[],[],[],1])",
       "invalid length 9, expected fewer elements in array"},
      {R"("x")", R"(invalid type: string "x", expected struct PrivilegeChange)"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<PrivilegeChange>(c.json), c.error) << c.json;
  // The list read ends at its first faulty element. The second entry lacks `host`, so the number 1
  // behind it is never reported.
  EXPECT_EQ(
      value_error<std::vector<PrivilegeChange>>(
          R"([{"username":"a","host":"h","grant":[],"revoke":[]},{"username":"b","grant":[],"revoke":[]},1])"),
      "missing field `host`");
  EXPECT_EQ(value_error<std::vector<PrivilegeChange>>(R"({"username":"a"})"),
            "invalid type: map, expected a sequence");
}

// The two column records have similar fields in a different order. In the array form, the default
// value is the sixth element of NewColumnDef but the fourth of PkColumnDef, so their arrays cannot
// be swapped.
TEST(ColumnDefRecords, ReadsAndFaults) {
  const char* id =
      R"({"name":"id","col_type":"INT","nullable":false,"primary_key":true,"auto_increment":true,"unique":false})";
  EXPECT_EQ(parse<NewColumnDef>(id), (NewColumnDef{"id", "INT", false, true, true, {}, false}));
  // `primary_key` is no field of PkColumnDef and is dropped. A null comment and an absent default
  // value both leave their optional unset.
  EXPECT_EQ(
      parse<PkColumnDef>(
          R"({"name":"id","col_type":"INT","nullable":false,"auto_increment":true,"comment":null,"primary_key":true})"),
      (PkColumnDef{"id", "INT", false, {}, true, {}}));
  EXPECT_EQ(parse<PkColumnDef>(R"(["id","INT",false,"0",true,"c"])"),
            (PkColumnDef{"id", "INT", false, "0", true, "c"}));
  // The optional wrapper is what makes null acceptable here; the plain list in the fault table
  // below refuses it.
  EXPECT_EQ(parse<std::optional<std::vector<NewColumnDef>>>("null"), std::nullopt);
  EXPECT_EQ(parse<std::vector<PkColumnDef>>("[]").size(), 0u);

  struct Case {
    // A function pointer lets one table cover several record types, since each instantiation of
    // the helper has the same signature.
    std::string (*reader)(std::string_view);
    std::string json;
    std::string error;
  };
  // An object may leave out an optional field, as the default value shows above, but an array
  // needs null in its place. PkColumnDef with five elements therefore fails at index 5, the
  // comment. An element too many is refused as well, and the message then gives the real number of
  // elements.
  const Case cases[] = {
      {value_error<NewColumnDef>,
       R"({"name":"id","col_type":"INT","nullable":false,"primary_key":true,"auto_increment":true})",
       "missing field `unique`"},
      {value_error<NewColumnDef>,
       R"({"name":"id","col_type":"INT","primary_key":true,"auto_increment":true})",
       "missing field `nullable`"},
      {value_error<NewColumnDef>,
       R"({"name":"id","col_type":"INT","nullable":false,"primary_key":true,"auto_increment":true,"unique":false,"default_value":0})",
       "invalid type: integer `0`, expected a string"},
      {value_error<NewColumnDef>, R"(["id","INT",false,true,true,null])",
       "invalid length 6, expected struct NewColumnDef with 7 elements"},
      {value_error<PkColumnDef>, R"(["id","INT",false,null,true])",
       "invalid length 5, expected struct PkColumnDef with 6 elements"},
      {value_error<PkColumnDef>, R"(["id","INT",false,null,true,null,1])",
       "invalid length 7, expected fewer elements in array"},
      {value_error<std::vector<NewColumnDef>>, "null", "invalid type: null, expected a sequence"},
      {value_error<std::vector<NewColumnDef>>, "[true]",
       "invalid type: boolean `true`, expected struct NewColumnDef"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.json), c.error) << c.json;
}

// Both fields are required and must be strings. For an empty object the missing `role` is
// reported, because it comes first in field order.
TEST(AiMessageRecord, ReadsAndFaults) {
  EXPECT_EQ(parse<AiMessage>(R"({"role":"user","content":"hi","name":"x"})"),
            (AiMessage{"user", "hi"}));
  EXPECT_EQ(parse<AiMessage>(R"(["user","hi"])"), (AiMessage{"user", "hi"}));
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"content":"hi"})", "missing field `role`"},
      {R"({})", "missing field `role`"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({"role":"user","content":null})", "invalid type: null, expected a string"},
      {R"(["user"])", "invalid length 1, expected struct AiMessage with 2 elements"},
      {R"(["user","hi","x"])", "invalid length 3, expected fewer elements in array"},
      {R"(1.25)", "invalid type: floating point `1.25`, expected struct AiMessage"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<AiMessage>(c.json), c.error) << c.json;
  EXPECT_EQ(value_error<std::vector<AiMessage>>(R"({"role":"user","content":"hi"})"),
            "invalid type: map, expected a sequence");
}

// `assistant` becomes `model`, the exact word `system` is left out, and other roles are sent as
// `user`. The role is compared with case, so `System` is not dropped but becomes a user turn. Five
// messages thus give four entries, in their original order.
TEST(AiMessageRecord, GeminiContents) {
  const auto list = ai_message_list_from_json(boost::json::parse(
      R"([{"role":"system","content":"s"},{"role":"user","content":"q"},)"
      R"({"role":"assistant","content":"a"},{"role":"System","content":"S"},{"role":"tool","content":"t"}])"));
  const auto contents = gemini_contents_from_messages(list);
  // This has to be fatal, because the checks below index up to entry 3.
  ASSERT_EQ(contents.size(), 4u);
  EXPECT_EQ(contents[0], boost::json::parse(R"({"role":"user","parts":[{"text":"q"}]})"));
  EXPECT_EQ(contents[1], boost::json::parse(R"({"role":"model","parts":[{"text":"a"}]})"));
  EXPECT_EQ(contents[2], boost::json::parse(R"({"role":"user","parts":[{"text":"S"}]})"));
  EXPECT_EQ(contents[3], boost::json::parse(R"({"role":"user","parts":[{"text":"t"}]})"));
  EXPECT_TRUE(gemini_contents_from_messages({}).empty());
  EXPECT_EQ(ai_message_to_json(list[1]), boost::json::parse(R"({"role":"user","content":"q"})"));
}

// A list may mix both forms, here an object followed by an array, since each element is read on
// its own. The extra key `x` is ignored.
TEST(FunctionInfoRecord, ReadBackFromTransferArguments) {
  EXPECT_EQ(parse<std::vector<FunctionInfo>>(
                R"([{"name":"f","kind":"FUNCTION","x":1},["p","PROCEDURE"]])"),
            (std::vector<FunctionInfo>{{"f", "FUNCTION"}, {"p", "PROCEDURE"}}));
  struct Case {
    std::string (*reader)(std::string_view);
    std::string json;
    std::string error;
  };
  // The row with the repeated `name` goes through the text reader, because a parsed object could
  // no longer show the repetition. The other rows use the parsed-value reader.
  const Case cases[] = {
      {value_error<FunctionInfo>, "{}", "missing field `name`"},
      {value_error<FunctionInfo>, R"(["f"])",
       "invalid length 1, expected struct FunctionInfo with 2 elements"},
      {value_error<FunctionInfo>, R"(["f","k","x"])",
       "invalid length 3, expected fewer elements in array"},
      {test_support::text_message<FunctionInfo>, R"({"name":"f","name":"g","kind":"k"})",
       "duplicate field `name`"},
      {value_error<std::vector<FunctionInfo>>, R"("f")",
       R"(invalid type: string "f", expected a sequence)"},
      {value_error<std::vector<FunctionInfo>>, "[null]",
       "invalid type: null, expected struct FunctionInfo"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.json), c.error) << c.json;
}

}  // namespace
}  // namespace quorsql::records
