// The export commands through the command table: argument reading in the
// documented order and shape, and the answers.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "export/commands.hpp"
#include "export_fixture.hpp"
#include "support/command_call.hpp"
#include "support/testenv.hpp"

namespace quorsql::exports {
namespace {

// The body's answer text, or "error: <text>".
std::string call(const std::string& name, const std::string& json) {
  const test::CommandAnswer a =
      test::answer_command(test::commands_of<register_commands>(), name, json);
  return a.ok ? a.text : "error: " + a.text;
}

TEST(ExportCommands, RowsAreTextAndArgumentsAreReadInOrder) {
  testenv::TempDir dir;
  const std::string path = (dir.path() / "r.json").string();
  const std::string opts = R"("options": {"format": "json"})";
  EXPECT_EQ(call("export_rows", R"({"columns": ["a"], "rows": [["1"], [null]], "path": ")" + path +
                                    "\", " + opts + "}"),
            "2");
  EXPECT_EQ(testing::slurp(path), "[\n  {\"a\": \"1\"},\n  {\"a\": null}\n]");
  const std::string number_cell = call(
      "export_rows", R"({"columns": ["a"], "rows": [[1]], "path": ")" + path + "\", " + opts + "}");
  EXPECT_TRUE(number_cell.starts_with("error: invalid args `rows` for command `export_rows`"))
      << number_cell;
  EXPECT_EQ(call("export_rows", R"({"rows": [], "path": "x"})"),
            "error: invalid args `columns` for command `export_rows`: command export_rows missing "
            "required key columns");
  EXPECT_EQ(call("export_rows", R"({"columns": [], "rows": [], "path": "x", "options": {}})")
                .find("error: invalid args `options`"),
            0u);
  EXPECT_EQ(call("export_query_from_cache",
                 R"({"queryId": "nope", "path": "x", "options": {"format": "csv"}})"),
            "error: Query cache not found");
  EXPECT_EQ(call("export_query_from_cache",
                 R"({"queryId": "nope", "path": "x", "options": {"format": "csv"},
                     "dbType": "oracle"})")
                .find("error: invalid args `dbType`"),
            0u);
}

TEST(ExportCommands, WholeTableAnswersThePath) {
  testenv::TempDir dir;
  const std::string db = (dir.path() / "w.db").string();
  {
    auto h = engines::sqlite::Database::open(db, engines::sqlite::OpenMode::read_write_create);
    h->execute("CREATE TABLE t (\"a b\" TEXT); INSERT INTO t VALUES ('x'), (NULL)");
  }
  const std::string path = (dir.path() / "w.xml").string();
  const std::string conn = R"({"id": "s", "name": "s", "db_type": "sqlite", "host": ")" + db +
                           R"(", "port": 0, "username": "", "password": ""})";
  EXPECT_EQ(
      call("export_table", R"({"conn": )" + conn +
                               R"(, "database": "", "table": "t", "format": "xml", "path": ")" +
                               path + "\"}"),
      R"({"path":")" + path + "\"}");
  EXPECT_EQ(testing::slurp(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n  <row>\n    <a_b>x</a_b>\n"
            "  </row>\n  <row>\n    <a_b></a_b>\n  </row>\n</rows>");
}

}  // namespace
}  // namespace quorsql::exports
