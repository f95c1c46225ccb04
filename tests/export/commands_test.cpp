// The export commands through the command table: argument reading in the
// documented order and shape, and the answers.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <boost/json/parse.hpp>

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "engines/sqlite/sqlite_db.hpp"
#include "export/commands.hpp"
#include "export/export_commands.hpp"
#include "export/export_writer.hpp"
#include "export_fixture.hpp"
#include "support/command_call.hpp"
#include "support/testenv.hpp"

namespace quorsql::exports {
namespace {

// The body's answer text, or "error: <text>".
std::string call(const std::string& name, const std::string& json) {
  // The prefix lets one comparison check both the outcome and the text.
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
  // The "2" above counts data rows. The cell "1" stays a JSON string and null stays null, as no
  // column types were given.
  EXPECT_EQ(testing::slurp(path), "[\n  {\"a\": \"1\"},\n  {\"a\": null}\n]");
  // A bare number is no cell: only strings and null are accepted, and the error names the whole
  // `rows` argument.
  const std::string number_cell = call(
      "export_rows", R"({"columns": ["a"], "rows": [[1]], "path": ")" + path + "\", " + opts + "}");
  EXPECT_TRUE(number_cell.starts_with("error: invalid args `rows` for command `export_rows`"))
      << number_cell;
  // Both `columns` and `options` are absent; the error names `columns`, which shows that it is
  // read first.
  EXPECT_EQ(call("export_rows", R"({"rows": [], "path": "x"})"),
            "error: invalid args `columns` for command `export_rows`: command export_rows missing "
            "required key columns");
  EXPECT_EQ(call("export_rows", R"({"columns": [], "rows": [], "path": "x", "options": {}})")
                .find("error: invalid args `options`"),
            0u);
  EXPECT_EQ(call("export_query_from_cache",
                 R"({"queryId": "nope", "path": "x", "options": {"format": "csv"}})"),
            "error: Query cache not found");
  // The id is as unknown as in the call before, yet the error is about `dbType`: all arguments are
  // read before the cache is looked up.
  EXPECT_EQ(call("export_query_from_cache",
                 R"({"queryId": "nope", "path": "x", "options": {"format": "csv"},
                     "dbType": "oracle"})")
                .find("error: invalid args `dbType`"),
            0u);
}

// Given rows are read by the marks sent with them: a marked cell holds only
// a size and is refused, an unmarked one is data even in a byte column.
// Without marks the size text of a byte column stands for a size.
TEST(ExportCommands, GivenRowsAreReadByTheirMarks) {
  testenv::TempDir dir;
  const std::string path = (dir.path() / "m.csv").string();
  // The text stops before the closing brace so that each case can add its marks. Inside the raw
  // string \n is a JSON escape, which the command reads as a line feed.
  const std::string head = R"({"columns": ["n", "b"], "columnTypes": ["INT", "BLOB"],
      "rows": [["1", "<binary 3 bytes>"], ["2", "<binary 4 bytes>"]], "path": ")" +
                           path + R"(", "options": {"format": "csv", "rowDelimiter": "\n"})";
  const std::string refused = "error: " + fmt::format(kBytesNotKept, 1, "b");
  // A mark is [row, column, size] counted from 0, while messages count rows from 1: [1, 1, 4] is
  // refused as row 2, column b. A mark of two numbers fails on its shape. In the third case [5, 0,
  // 1] points past the two rows, and the answer is still the refusal of row 1. An empty list is
  // not the same as no list: it says that no cell is marked, so both texts are written as data.
  const struct {
    const char* marks;
    std::string answer;
    const char* file;
  } cases[] = {
      {R"(, "binaryCells": [[1, 1, 4]])", "error: " + fmt::format(kBytesNotKept, 2, "b"), nullptr},
      {R"(, "binaryCells": [[0, 1]])", std::string("error: ") + kByteMarkShape, nullptr},
      {R"(, "binaryCells": [[0, 1, 3], [5, 0, 1]])", refused, nullptr},
      {"", refused, nullptr},
      {R"(, "binaryCells": [])", "2", "n,b\n1,<binary 3 bytes>\n2,<binary 4 bytes>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marks);
    EXPECT_EQ(call("export_rows", head + c.marks + "}"), c.answer);
    if (c.file) {
      EXPECT_EQ(testing::slurp(path), c.file);
    } else {
      // The cases share one path, so the case that writes a file has to stay last; placed earlier,
      // its file would fail this check for the refused ones.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST(ExportCommands, WholeTableAnswersThePath) {
  testenv::TempDir dir;
  const std::string db = (dir.path() / "w.db").string();
  {
    // The inner block closes the database before the export opens the same file.
    auto h = engines::sqlite::Database::open(db, engines::sqlite::OpenMode::read_write_create);
    h->execute("CREATE TABLE t (\"a b\" TEXT); INSERT INTO t VALUES ('x'), (NULL)");
  }
  const std::string path = (dir.path() / "w.xml").string();
  // For SQLite the `host` field carries the path of the database file; port, user and password are
  // left blank.
  const std::string conn = R"({"id": "s", "name": "s", "db_type": "sqlite", "host": ")" + db +
                           R"(", "port": 0, "username": "", "password": ""})";
  EXPECT_EQ(
      call("export_table", R"({"conn": )" + conn +
                               R"(, "database": "", "table": "t", "format": "xml", "path": ")" +
                               path + "\"}"),
      R"({"path":")" + path + "\"}");
  // A space cannot stand in an XML element name, so "a b" becomes a_b. A NULL is an empty element
  // here, whereas export_rows marks it with null="true".
  EXPECT_EQ(testing::slurp(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n  <row>\n    <a_b>x</a_b>\n"
            "  </row>\n  <row>\n    <a_b></a_b>\n  </row>\n</rows>");
}

}  // namespace
}  // namespace quorsql::exports
