/*
 * Checks that a scheduled task is read, refused and written in the expected form. The table of
 * cases runs each input through both readers, the one for parsed values and the one for JSON text,
 * and expects the same verdict once the position is cut off. The writing test then takes a task
 * through the single record writer and through the indented list form, and reads the list back.
 * The last test covers faults of a stored list, which is read from text only.
 */
#include "records/scheduled_task.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "records/read.hpp"
#include "records/write.hpp"
#include "test_util.hpp"

namespace quorsql::records {
namespace {

using test_support::text_message;
using test_support::value_error;

// Supplies the first five required members and leaves interval_minutes and enabled to the case.
// The fixed part ends in a comma, so members must not be empty.
std::string task_with(const std::string& members) {
  return R"({"id":"t1","name":"","conn_id":"c1","database":"shop","action":"backup",)" + members +
         "}";
}

TEST(ScheduledTaskRecord, RequiredOptionalAndTypes) {
  struct Case {
    std::string json;
    std::string error;
  };
  // An empty error means the task is accepted. The first missing field in declaration order is
  // named, so the case with only "x" reports interval_minutes and not enabled. The key connId does
  // not stand for conn_id; it is ignored and the field counts as missing. In array form all eleven
  // places are needed, with null holding those of absent optionals.
  const Case cases[] = {
      {task_with(R"("interval_minutes":60,"enabled":true)"), ""},
      {task_with(R"("interval_minutes":0,"enabled":false,"last_run_at":null,"sql":"")"), ""},
      {task_with(R"("interval_minutes":60)"), "missing field `enabled`"},
      {task_with(R"("x":1)"), "missing field `interval_minutes`"},
      {R"({"name":"","conn_id":"c","database":"d","action":"a","interval_minutes":1})",
       "missing field `id`"},
      {task_with(R"("interval_minutes":-1,"enabled":true)"),
       "invalid value: integer `-1`, expected u64"},
      {task_with(R"("interval_minutes":1.5,"enabled":true)"),
       "invalid type: floating point `1.5`, expected u64"},
      {task_with(R"("interval_minutes":60.0,"enabled":true)"),
       "invalid type: floating point `60.0`, expected u64"},
      {task_with(R"("interval_minutes":"60","enabled":true)"),
       R"(invalid type: string "60", expected u64)"},
      {task_with(R"("interval_minutes":60,"enabled":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {task_with(R"("interval_minutes":60,"enabled":true,"last_run_at":"1")"),
       R"(invalid type: string "1", expected u64)"},
      {R"({"id":"t","name":"","connId":"c","database":"d","action":"a","interval_minutes":1,)"
       R"("enabled":true})",
       "missing field `conn_id`"},
      {R"(["t","n","c","d","query","SELECT 1",null,60,null,null,true])", ""},
      {R"(["t","n","c","d","query","SELECT 1",null,60,null,null])",
       "invalid length 10, expected struct ScheduledTask with 11 elements"},
      {R"([])", "invalid length 0, expected struct ScheduledTask with 11 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct ScheduledTask"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error<ScheduledTask>(c.json), c.error) << c.json;
    // JSON text of a stored file gives the same verdict, with a position.
    EXPECT_EQ(text_message<ScheduledTask>(c.json), c.error) << c.json;
  }
}

TEST(ScheduledTaskRecord, WritesEveryKeyInFieldOrder) {
  // The keys arrive in reverse order, which the reader accepts, and the writer puts them back in
  // field order.
  const auto t = read<ScheduledTask>(boost::json::parse(
      R"({"enabled":true,"interval_minutes":60,"action":"backup","database":"shop",)"
      R"("conn_id":"c1","name":"","id":"t1"})"));
  EXPECT_EQ(scheduled_task_to_json(t),
            R"({"id":"t1","name":"","conn_id":"c1","database":"shop","action":"backup",)"
            R"("sql":null,"output_path":null,"interval_minutes":60,"last_run_at":null,)"
            R"("last_status":null,"enabled":true})");

  ScheduledTask full = t;
  // An empty statement is kept apart from an absent one: it is written as "" and not as null.
  full.sql = "";
  full.last_run_at = UINT64_MAX;
  full.last_status = "ERR: \"x\"\n";
  const std::string stored = to_json(std::vector<ScheduledTask>{full}, true);
  // The first 19 characters pin two blanks of indent per level and one blank after the colon.
  EXPECT_EQ(stored.substr(0, 19), "[\n  {\n    \"id\": \"t1");
  EXPECT_NE(stored.find("\"sql\": \"\","), std::string::npos);
  EXPECT_NE(stored.find("\"last_run_at\": 18446744073709551615,"), std::string::npos);
  EXPECT_EQ(stored.substr(stored.size() - 25), "    \"enabled\": true\n  }\n]");
  // Reading the stored text back has to restore the escaped quotes and line end of last_status and
  // the largest unsigned last_run_at unchanged.
  EXPECT_EQ(scheduled_task_list_from_json_text(stored), std::vector<ScheduledTask>{full});
}

TEST(ScheduledTaskRecord, StoredListFaults) {
  EXPECT_EQ(text_message<std::vector<ScheduledTask>>(R"({})"),
            "invalid type: map, expected a sequence");
  // This fault shows only when reading text. Boost would keep just the last of the two enabled
  // keys, so a reader of the parsed value could not see the repeat.
  EXPECT_EQ(text_message<std::vector<ScheduledTask>>(
                "[" + task_with(R"("interval_minutes":1,"enabled":true,"enabled":false)") + "]"),
            "duplicate field `enabled`");
}

}  // namespace
}  // namespace quorsql::records
