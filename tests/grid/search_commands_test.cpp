/*
 * Runs grid commands by name with JSON text as arguments and compares the exact JSON text they
 * answer, so key order and the choice between number and string are pinned too. Each call
 * registers the commands in a fresh table; what carries over between calls is the scratch database
 * and the installed dialog provider. The calls that empty and drop the table therefore come after
 * those that read its rows.
 */
#include "grid/search_commands.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "../catalog/scratch.hpp"
#include "command/args.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "records/write.hpp"

namespace quorsql::grid {
namespace {

// A thrown Error comes back as text after "error: ", so a refusal can be compared like an answer.
// Malformed JSON is not turned into text: the parse stands outside the try, and its exception
// leaves the function.
std::string call(const std::string& name, const std::string& json) {
  command::CommandTable table;
  register_grid2_commands(table);
  const auto* cmd = table.find(name);
  if (cmd == nullptr) return "missing command";
  const std::optional<boost::json::value> payload = boost::json::parse(json);
  command::Args args(name, payload);
  try {
    return cmd->body(args);
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(Grid2Commands, ArgumentsAndAnswers) {
  catalog::testing::SqliteScratch db;
  db.sql(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB);"
      "INSERT INTO t VALUES (1, 'needle', X'89504E470D0A1A0A00'), (2, NULL, NULL)");
  const std::string conn = records::to_json(db.profile());
  // `rest` is pasted in after a comma, so it must hold at least one member or the JSON is
  // malformed; a call with nothing to add still passes a filler such as `"x":1`.
  auto with = [&](const std::string& rest) {
    return "{\"conn\":" + conn + ",\"database\":\"x\"," + rest + "}";
  };
  EXPECT_EQ(
      call("fetch_cell_bytes", with("\"table\":\"t\",\"column\":\"b\",\"keyColumns\":[\"id\"],"
                                    "\"keyValues\":[\"1\"]")),
      "{\"data_b64\":\"iVBORw0KGgoA\",\"total_bytes\":9,\"truncated\":false,\"mime\":"
      "\"image/png\"}");
  EXPECT_EQ(call("aggregate_column",
                 with("\"table\":\"t\",\"column\":\"id\",\"colType\":\"INTEGER\",\"filter\":null")),
            "{\"rows_total\":2,\"non_null\":2,\"distinct\":2,\"sum\":\"3\",\"avg\":\"1.5\",\"min\":"
            "\"1\",\"max\":\"2\",\"numeric\":true}");
  EXPECT_EQ(
      call("search_database", with("\"tables\":[\"t\"],\"term\":\"eed\",\"limit\":5,"
                                   "\"includeNonText\":false")),
      "[{\"table\":\"t\",\"columns\":[\"id\",\"v\",\"b\"],\"rows\":[[\"1\",\"needle\",\"<binary "
      "9 bytes>\"]],\"searched_columns\":[\"v\"],\"error\":null}]");
  EXPECT_EQ(call("list_versioned_tables", with("\"x\":1")), "[]");
  EXPECT_EQ(call("search_cancel", "{}"), "null");
  EXPECT_EQ(call("clear_tables", with("\"tables\":[\"t\"],\"op\":\"empty\"")), "1");
  EXPECT_EQ(call("table_operation", with("\"table\":\"t\",\"op\":\"drop\"")), "0");

  // Sizes are whole unsigned numbers; an ill-typed value runs nothing.
  EXPECT_EQ(call("query_table_history", with("\"table\":\"t\",\"limit\":-1,\"offset\":0"))
                .rfind("error: invalid args `limit` for command `query_table_history`", 0),
            0u);
  // Searching backwards from position 0 gives 0 only if the text starts with the prefix, so the
  // rest of the message is not pinned. Table t is already dropped here; the refusal comes from the
  // arguments.
  EXPECT_EQ(call("search_database", with("\"tables\":[1],\"term\":\"a\",\"limit\":1,"
                                         "\"includeNonText\":false"))
                .rfind("error: invalid args `tables`", 0),
            0u);
}

TEST(Grid2Commands, SaveDialogTitleAndCancel) {
  core::FileDialogRequest seen;
  // Answering nullopt plays a dialog closed without a choice, which the command answers as JSON
  // null.
  core::set_dialog_provider([&](const core::FileDialogRequest& r) -> std::optional<std::string> {
    seen = r;
    if (r.default_name == "cancel.bin") return std::nullopt;
    return "/tmp/" + r.default_name;
  });
  EXPECT_EQ(call("pick_save_binary_file", "{\"suggested\":\"cell.bin\",\"title\":null}"),
            "\"/tmp/cell.bin\"");
  EXPECT_EQ(seen.title, "Save cell contents");
  EXPECT_EQ(seen.kind, core::FileDialogRequest::Kind::save_file);
  EXPECT_TRUE(seen.filters.empty());
  EXPECT_EQ(call("pick_save_binary_file", "{\"suggested\":\"cancel.bin\",\"title\":\"Pick\"}"),
            "null");
  EXPECT_EQ(seen.title, "Pick");
  // The provider refers to the local `seen`, so it must be removed before the test returns.
  core::set_dialog_provider(nullptr);
}

}  // namespace
}  // namespace quorsql::grid
