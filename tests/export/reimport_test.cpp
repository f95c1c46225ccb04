// CSV and XLSX exports of a table of awkward values on MariaDB and
// PostgreSQL, read back (the CSV with python's csv module, the XLSX with
// our workbook reader) and imported with import_rows into a new table, give
// back every value, NULL kept apart from the empty text in CSV.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "catalog/sources.hpp"
#include "connections/pool_registry.hpp"
#include "core/files.hpp"
#include "export/export_commands.hpp"
#include "export_fixture.hpp"
#include "import/row_import.hpp"
#include "import/xlsx_reader.hpp"
#include "support/scratch_db.hpp"

namespace quorsql::exports {
namespace {

namespace fs = std::filesystem;
using test::MysqlScratch;
using test::PgScratch;
using Cell = std::optional<std::string>;

// The null marker of the CSV files; no value below holds it.
constexpr const char* kNullMark = "<null>";

// Position decides a value's row: element i becomes the s of the row with id i + 1, and the list's
// size, 18, is the row count both tests expect.
std::vector<Cell> hostile_values() {
  std::string long_text;
  // One turn adds 16 bytes, 13 characters, so 500 turns give 8000 bytes. That fits the TEXT column
  // s but not v, which holds 200 characters.
  for (int i = 0; i < 500; ++i) long_text += "long \xC4\x8D\xE2\x82\xAC text ";
  return {"",
          std::nullopt,
          "O'Brien",
          "say \"hi\"",
          "back\\slash \\N \\\\",
          "emoji \xF0\x9F\x98\x80 and \xC5\xBE",
          "line\nbreak",
          "crlf\r\nline",
          "tab\there",
          "comma, semicolon; pipe|",
          "  spaced  ",
          "007",
          "1E+05",
          "NULL",
          "<tag attr=\"1\">&amp;</tag>",
          "=1+2",
          "?",
          long_text};
}

// One engine behind closures, so the fixture and the comparison need no engine branch to run a
// query. The closures hold the scratch database through their captured pointer.
struct Source {
  records::Connection profile;
  std::string database;
  std::function<std::vector<std::vector<Cell>>(const std::string&)> rows;
  std::function<void(const std::string&, const std::vector<Cell>&)> exec;
  std::string id_text;        // the source's id as text
  // Sorted as text, "10" would come before "2" and the 18 rows would not line up with those of
  // src.
  std::string order_text_id;  // ORDER BY of an imported table whose id is text
  std::shared_ptr<void> keep;
};

// Turns a reader's rows into vectors of Cell, so rows of both engines compare with the same ==.
std::vector<std::vector<Cell>> to_cells(const catalog::TextRows& r) {
  std::vector<std::vector<Cell>> out;
  for (const auto& row : r.rows) out.emplace_back(row.begin(), row.end());
  return out;
}

Source make_source(const std::string& kind) {
  Source s;
  if (kind == "mariadb") {
    auto db = std::make_shared<MysqlScratch>();
    s.profile = db->profile();
    s.database = db->name();
    db->sql("CREATE TABLE src (id INT PRIMARY KEY, s TEXT, v VARCHAR(200))");
    s.rows = [db](const std::string& q) {
      return to_cells(catalog::mysql_rows(db->profile(), db->name(), q));
    };
    s.exec = [db](const std::string& q, const std::vector<Cell>& p) {
      // The parameters are bound rather than written into the statement, so quotes and backslashes
      // in the values need no escaping here.
      auto lease = connections::get_mysql_pool(db->profile(), db->name())->acquire();
      lease->execute_params(q, engines::mysql::TextParams(p.begin(), p.end()));
    };
    s.id_text = "CAST(id AS CHAR)";
    s.order_text_id = "CAST(id AS SIGNED)";
    s.keep = db;
  } else {
    auto db = std::make_shared<PgScratch>();
    s.profile = db->profile();
    s.database = db->name();
    db->sql("CREATE TABLE src (id integer PRIMARY KEY, s text, v varchar(200))");
    s.rows = [db](const std::string& q) {
      return to_cells(catalog::pg_rows(db->profile(), db->name(), q));
    };
    s.exec = [db](const std::string& q, const std::vector<Cell>& p) {
      auto lease = connections::get_pg_pool(db->profile(), db->name())->acquire();
      lease->execute_params(q, engines::postgres::TextParams(p.begin(), p.end()));
    };
    s.id_text = "id::text";
    s.order_text_id = "CAST(id AS integer)";
    s.keep = db;
  }
  return s;
}

class Reimport : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mariadb")
      QUORSQL_REQUIRE_SERVER(mysql);
    else
      QUORSQL_REQUIRE_SERVER(postgres);
    src_ = make_source(GetParam());
    // The engines spell placeholders differently. The id is passed as text, so the PostgreSQL
    // statement casts it to integer.
    const std::string insert = GetParam() == "mariadb"
                                   ? "INSERT INTO src (id, s, v) VALUES (?, ?, ?)"
                                   : "INSERT INTO src (id, s, v) VALUES ($1::integer, $2, $3)";
    const auto values = hostile_values();
    for (size_t i = 0; i < values.size(); ++i) {
      // v holds the values in the other order, so each row mixes two kinds.
      const Cell& other = values[values.size() - 1 - i];
      // Row 1 pairs "" with the long text, which is over 200 bytes and goes into v as "short". Row
      // 2 pairs NULL with "?", and row 17 the other way round.
      src_.exec(insert, {std::to_string(i + 1), values[i],
                         other && other->size() > 200 ? Cell("short") : other});
    }
  }

  // Imports the rows into a new text table `table` and checks that it
  // holds what `src` holds.
  void import_and_compare(const std::string& table, const std::vector<std::string>& columns,
                          std::vector<import::ImportRow> rows) {
    import::ImportRowsRequest r;
    r.conn = src_.profile;
    r.database = src_.database;
    r.table = table;
    r.columns = columns;
    r.rows = std::move(rows);
    r.on_duplicate = "insert";
    // Nothing creates the table beforehand, so the import has to.
    r.create_table = true;
    const auto res = import::import_rows_run(std::move(r));
    // The message after << is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(res.errors.empty()) << res.errors.front();
    EXPECT_EQ(res.inserted, hostile_values().size());
    // The qualified src.id matters: PostgreSQL names the output of id::text "id" as well, and a
    // bare ORDER BY id would sort by that text, putting 10 before 2.
    auto want = src_.rows("SELECT " + src_.id_text + ", s, v FROM src ORDER BY src.id");
    const auto got = src_.rows("SELECT id, s, v FROM " + table + " ORDER BY " + src_.order_text_id);
    // The loops below index got by the positions of want, so a differing row count has to stop
    // here.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      for (size_t k = 0; k < want[i].size(); ++k)
        EXPECT_TRUE(got[i][k] == want[i][k])
            << table << " row " << i + 1 << " column " << k + 1 << ": "
            << (got[i][k] ? got[i][k]->substr(0, 40) : "NULL") << " for "
            << (want[i][k] ? want[i][k]->substr(0, 40) : "NULL");
  }

  Source src_;
};

TEST_P(Reimport, CsvExportComesBackWhole) {
  testing::OwnTempFolder tmp;
  testenv::TempDir dir;
  const fs::path csv = dir.path() / "src.csv";
  records::ExportOptions o = testing::options_for("csv");
  // A CSV reader hands back plain text for each field, so NULL has to travel as a text of its own
  // to stay apart from "".
  o.null_value = kNullMark;
  ASSERT_EQ(
      export_table_view(src_.profile, src_.database, "src", std::nullopt, std::nullopt, {}, csv, o),
      hostile_values().size());
  // newline='' keeps the line breaks inside quoted fields as they were written. json.dumps escapes
  // non-ASCII characters, so the values pass through the command's output as plain ASCII.
  const auto parsed = boost::json::parse(testing::python(
      "import csv, json, sys\n"
      "print(json.dumps(list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))))",
      testing::shell_quote(csv.string())));
  const auto& lines = parsed.as_array();
  // The first line is the header, so 18 values make 19 lines.
  ASSERT_EQ(lines.size(), hostile_values().size() + 1);
  std::vector<std::string> columns;
  for (const auto& c : lines[0].as_array()) columns.emplace_back(c.as_string());
  std::vector<import::ImportRow> rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    import::ImportRow row;
    for (const auto& c : lines[i].as_array()) {
      const std::string text(c.as_string());
      // The marker alone turns into NULL. An empty field stays "", and the value "NULL" stays a
      // four-letter text.
      row.push_back(text == kNullMark ? Cell() : Cell(text));
    }
    rows.push_back(std::move(row));
  }
  import_and_compare("back_csv", columns, std::move(rows));
}

TEST_P(Reimport, XlsxExportComesBackWhole) {
  testing::OwnTempFolder tmp;
  testenv::TempDir dir;
  const fs::path xlsx = dir.path() / "src.xlsx";
  ASSERT_EQ(export_table_view(src_.profile, src_.database, "src", std::nullopt, std::nullopt, {},
                              xlsx, testing::options_for("xlsx")),
            hostile_values().size());
  const std::string bytes = core::read_file(xlsx);
  auto preview = import::xlsx_preview(import::xlsx_sheet_grid(bytes, "Sheet1"), 1, 2, 1000);
  // The preview's own rows are what gets imported, so a short preview is caught here and not as a
  // mismatch later.
  ASSERT_EQ(preview.rows.size(), hostile_values().size());
  import_and_compare("back_xlsx", preview.headers, std::move(preview.rows));
}

// These strings pick the engine: SetUp and make_source test for "mariadb" and treat any other name
// as PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, Reimport, ::testing::Values("mariadb", "postgres"));

}  // namespace
}  // namespace quorsql::exports
