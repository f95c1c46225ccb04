// The import commands through the command table: argument reading, the
// answers' JSON and how refusals come back.
#include "import/commands.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <iterator>

#include "catalog/sources.hpp"
#include "command/args.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "export/spreadsheet.hpp"
#include "records/write.hpp"
#include "support/command_call.hpp"
#include "support/scratch_db.hpp"
#include "support/testenv.hpp"

namespace quorsql::import {
namespace {

// Runs registered commands by name with arguments written as JSON text, then compares the JSON or
// error text that comes back. Successful calls go through call, and refusals through error_of,
// which turns a thrown Error into text whose beginning can be matched. One test imports into a
// scratch SQLite database and reads the rows back, while the other writes a workbook to disk and
// passes its bytes to the spreadsheet commands as a JSON array of numbers.
std::string call(const std::string& name, const std::string& args) {
  return test::call_command(test::commands_of<register_commands>(), name, args);
}

// A call that succeeds yields "no error", which matches none of the expected beginnings, so a
// missing refusal fails the check.
std::string error_of(const std::string& name, const std::string& args) {
  try {
    call(name, args);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(ImportCommands, ImportRowsReadsItsArguments) {
  test::SqliteScratch db;
  const std::string conn = records::to_json(db.profile());
  // The connection and the rows are pasted in unquoted because they are already JSON, which also
  // lets a case send cells of the wrong type.
  auto args = [&](const std::string& table, const std::string& rows, const std::string& extra) {
    return "{\"conn\":" + conn + ",\"database\":\"\",\"table\":\"" + table +
           "\",\"columns\":[\"a\",\"b\"],\"rows\":" + rows +
           ",\"onDuplicate\":\"insert\",\"createTable\":true" + extra + "}";
  };
  EXPECT_EQ(call("import_rows", args("t1", R"([["x",null],["",""]])", "")),
            R"({"inserted":2,"skipped":0,"errors":[],"not_tried":0})");
  // An explicit null for newColumns must work like leaving the argument out.
  EXPECT_EQ(call("import_rows", args("t2", R"([["y","z"]])", ",\"newColumns\":null")),
            R"({"inserted":1,"skipped":0,"errors":[],"not_tried":0})");
  const auto s = catalog::open_session(db.profile(), "");
  // Descending order puts "x" before the empty string, so null and "" are each checked in a known
  // row.
  auto rows = s->rows("SELECT a, b FROM t1 ORDER BY a DESC").rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<catalog::TextCell>{"x", std::nullopt}));
  EXPECT_EQ(rows[1], (std::vector<catalog::TextCell>{"", ""}));

  EXPECT_TRUE(error_of("import_rows", args("t3", "[[1,\"z\"]]", ""))
                  .starts_with("invalid args `rows` for command `import_rows`"));
  const std::string no_flag = "{\"conn\":" + conn +
                              ",\"database\":\"\",\"table\":\"t\",\"columns\":[],\"rows\":[],"
                              "\"onDuplicate\":\"insert\",\"createTable\":\"yes\"}";
  EXPECT_TRUE(error_of("import_rows", no_flag)
                  .starts_with("invalid args `createTable` for command `import_rows`"));
}

// Bytes are read as unsigned char so that those above 127 do not come out negative. The opening
// bracket makes the size 1, so the comma starts with the second byte: "AB" gives [65,66], and
// empty input gives [].
std::string byte_array(const std::string& bytes) {
  std::string out = "[";
  for (unsigned char c : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(c);
  return out + "]";
}

TEST(ImportCommands, SpreadsheetCommands) {
  testenv::TempDir dir;
  exports::write_xlsx_file(dir / "b.xlsx", {"id", "name"}, {true, false},
                           exports::rows_source({{"1", "a\"b"}, {"2", std::nullopt}}));
  std::ifstream in(dir / "b.xlsx", std::ios::binary);
  const std::string data = byte_array(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(call("list_xlsx_sheets", "{\"data\":" + data + "}"), R"(["Sheet1"])");
  const std::string preview = "{\"data\":" + data +
                              ",\"sheet\":\"Sheet1\",\"headerRow\":1,"
                              "\"firstDataRow\":2,\"maxRows\":1}";
  // maxRows limits the rows returned to one, yet total_rows still counts both data rows.
  EXPECT_EQ(call("parse_xlsx_preview", preview),
            R"({"headers":["id","name"],"rows":[["1","a\"b"]],"total_rows":2})");

  // 256 does not fit in a byte, so the argument itself is refused; [1,2] below is a valid argument
  // and fails only as a workbook.
  EXPECT_TRUE(
      error_of("list_xlsx_sheets", "{\"data\":[1,256]}").starts_with("invalid args `data`"));
  EXPECT_TRUE(error_of("list_xlsx_sheets", "{\"data\":[1,2]}")
                  .starts_with("The file is not a readable XLSX workbook"));
  // These bytes are no workbook either, so the expected text also shows that headerRow is checked
  // before the workbook is opened.
  EXPECT_TRUE(error_of("parse_xlsx_preview",
                       "{\"data\":[1,2],\"sheet\":\"S\",\"headerRow\":-1,"
                       "\"firstDataRow\":2,\"maxRows\":1}")
                  .starts_with("invalid args `headerRow`"));
}

}  // namespace
}  // namespace quorsql::import
