/*
 * Tests the XLSX reader on workbooks built in memory and on one written by the program's own
 * exporter. The hand-made ones start as a map of part names to XML, which is zipped through a
 * temporary file and read back as bytes, the form the reader takes. From those bytes come the
 * sheet names or a grid of optional texts, and a preview then cuts headers and rows out of a grid.
 * Throughout, an absent cell must stay distinct from an empty text.
 */
#include "import/xlsx_reader.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <map>

#include "core/error.hpp"
#include "export/spreadsheet.hpp"
#include "support/testenv.hpp"

namespace quorsql::import {
namespace {

using Row = std::vector<XlsxCell>;

// The empty braces are the end-of-stream iterator, so the whole file is taken; binary mode keeps
// the ZIP bytes unaltered.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A workbook made of the given parts, as the bytes of its ZIP file.
std::string zip_parts(const std::map<std::string, std::string>& parts) {
  testenv::TempDir dir;
  const auto path = dir / "book.xlsx";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, text] : parts) {
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
    // zip_close. The texts must therefore live until then, which is why the loop binds references
    // into the map and not copies.
    zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  // Nothing is written to the path before this call, so the bytes can be read only after it.
  EXPECT_EQ(zip_close(z), 0);
  return file_bytes(path);
}

const char* kNs =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The two sheets name their targets differently, one relative to xl/ and one absolute from the
// package root, and both must resolve. Shared strings count from 0: "id", then "Rich " joined from
// two runs without its phonetic text, then an empty text. A caller may replace a part in the
// returned map before zipping it.
std::map<std::string, std::string> workbook_parts(const std::string& sheet1) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  return {
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "officeDocument\" Target=\"xl/workbook.xml\"/>"
           "</Relationships>"},
      {"xl/workbook.xml", std::string("<workbook ") + kNs +
                              "><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "<sheet name=\"Empty &amp; blank\" sheetId=\"2\" r:id=\"rId2\"/>"
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rel +
           "worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" +
           rel +
           "sharedStrings\" Target=\"sharedStrings.xml\"/>"
           "</Relationships>"},
      {"xl/sharedStrings.xml",
       std::string("<sst ") + kNs +
           "><si><t>id</t></si><si><r><t>Ri</t></r><r><t xml:space=\"preserve\">ch </t></r>"
           "<rPh><t>ignored</t></rPh></si><si><t/></si></sst>"},
      {"xl/worksheets/sheet1.xml", sheet1},
      {"xl/worksheets/sheet2.xml", std::string("<worksheet ") + kNs + "><sheetData/></worksheet>"},
  };
}

// Values from C5: shared, inline and rich strings, numbers, a date serial,
// a boolean, errors, a formula's text, and an empty cell inside the range.
std::string sample_sheet() {
  // The dimension ends at row 8 although a row 9 follows; the expected grid has all five rows, so
  // the declared range must not cut the data.
  return std::string("<worksheet ") + kNs +
         "><dimension ref=\"C5:E8\"/><sheetData>"
         "<row r=\"5\"><c r=\"C5\" t=\"s\"><v>0</v></c><c r=\"D5\" s=\"2\"/>"
         "<c r=\"E5\" t=\"inlineStr\"><is><t>name</t></is></c></row>"
         "<row r=\"6\"><c r=\"C6\"><v>3</v></c><c r=\"D6\"><v>3.5</v></c>"
         "<c r=\"E6\" t=\"s\"><v>1</v></c></row>"
         "<row r=\"7\"><c r=\"C7\"><v>1E+20</v></c><c r=\"D7\" s=\"1\"><v>45292</v></c>"
         "<c r=\"E7\" t=\"b\"><v>1</v></c></row>"
         "<row r=\"8\"><c r=\"C8\" t=\"e\"><v>#N/A</v></c><c r=\"D8\"><v>2.5E-7</v></c>"
         "<c r=\"E8\" t=\"str\"><f>A1&amp;\"x\"</f><v>O'Brien &lt;😀&gt;</v></c></row>"
         "<row r=\"9\"><c r=\"C9\" t=\"e\"><v>#DIV/0!</v></c><c r=\"D9\"><v>45292.5</v></c>"
         "<c r=\"E9\" t=\"s\"><v>2</v></c></row>"
         "</sheetData></worksheet>";
}

TEST(XlsxReader, SheetNamesAndAGridFromAnywhere) {
  const std::string book = zip_parts(workbook_parts(sample_sheet()));
  EXPECT_EQ(xlsx_sheet_names(book), (std::vector<std::string>{"Data", "Empty & blank"}));
  const XlsxGrid grid = xlsx_sheet_grid(book, "Data");
  // The grid starts at the first used cell, so C5 becomes row 0, column 0. D5 has a style but no
  // value and gives NULL, while E9 names the empty shared string and gives "". Exponents are
  // written out in full: 2.5E-7 becomes 0.00000025. The date serial 45292 stays a number.
  const XlsxGrid want{
      {"id", std::nullopt, "name"},
      {"3", "3.5", "Rich "},
      {"100000000000000000000", "45292", "true"},
      {"#ERR:NA", "0.00000025", "O'Brien <😀>"},
      {"#ERR:Div0", "45292.5", ""},
  };
  EXPECT_EQ(grid, want);
  EXPECT_TRUE(xlsx_sheet_grid(book, "Empty & blank").empty());
}

TEST(XlsxReader, Failures) {
  try {
    // The text begins with a ZIP entry signature but has no central directory, so it cannot be
    // opened as an archive.
    xlsx_sheet_names("PK\x03\x04 not really");
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(std::string_view(e.text()).starts_with("The file is not a readable XLSX workbook"))
        << e.text();
  }
  const std::string book = zip_parts(workbook_parts(sample_sheet()));
  try {
    // Sheet names match by exact case: the workbook has "Data", not "data".
    xlsx_sheet_grid(book, "data");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()), "The workbook has no sheet \"data\".");
  }
  // Entity declarations are refused before anything expands.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
      "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><worksheet><sheetData><row><c t=\"str\"><v>&b;</v>"
      "</c></row></sheetData></worksheet>";
  EXPECT_THROW(xlsx_sheet_grid(zip_parts(workbook_parts(bomb)), "Data"), Error);
  // An entity that points to a local file must be refused as well, or a workbook could pull that
  // file's text into a cell.
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<worksheet><sheetData><row><c t=\"str\"><v>&x;</v></c></row></sheetData></worksheet>";
  EXPECT_THROW(xlsx_sheet_grid(zip_parts(workbook_parts(external)), "Data"), Error);
}

TEST(XlsxReader, CellTexts) {
  struct Case {
    const char* type;
    const char* value;
    const char* text;
  };
  // An empty type is read as a number, like "n". Negative zero loses its sign and 1e15 becomes
  // plain digits, while a "d" value passes through as it stands.
  const Case cases[] = {
      {"", "-0", "0"},
      {"n", "-12", "-12"},
      {"", "0.1", "0.1"},
      {"", "1e15", "1000000000000000"},
      {"", "123456.789", "123456.789"},
      {"b", "0", "false"},
      {"e", "#NAME?", "#ERR:Name"},
      {"e", "#NULL!", "#ERR:Null"},
      {"e", "#NUM!", "#ERR:Num"},
      {"e", "#REF!", "#ERR:Ref"},
      {"e", "#VALUE!", "#ERR:Value"},
      {"e", "#GETTING_DATA", "#ERR:GettingData"},
      {"d", "2024-01-01T12:00:00", "2024-01-01T12:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx_cell_text(c.type, c.value), c.text) << c.value;
}

TEST(XlsxReader, ReadsTheExportersWorkbook) {
  testenv::TempDir dir;
  const auto path = dir / "export.xlsx";
  // The empty text comes back apart from NULL.
  const std::vector<exports::Row> rows{{"1", "O'Brien 😀", "3.5"},
                                       {"2", std::nullopt, "-7"},
                                       {"3", "007", std::nullopt},
                                       {"4", "", std::nullopt}};
  // The flags run parallel to the headers. The name column has false, and its "007" must come back
  // with the zeros.
  exports::write_xlsx_file(path, {"id", "name", "amount"}, {true, false, true},
                           exports::rows_source(rows));
  const std::string book = file_bytes(path);
  EXPECT_EQ(xlsx_sheet_names(book), std::vector<std::string>{"Sheet1"});
  // Row 1 gives the headers and the data starts at row 2, so the total of 4 leaves the header out.
  auto p = xlsx_preview(xlsx_sheet_grid(book, "Sheet1"), 1, 2, 50);
  EXPECT_EQ(p.headers, (std::vector<std::string>{"id", "name", "amount"}));
  EXPECT_EQ(p.total_rows, 4u);
  EXPECT_EQ(p.rows, (XlsxGrid{{"1", "O'Brien 😀", "3.5"},
                              {"2", std::nullopt, "-7"},
                              {"3", "007", std::nullopt},
                              {"4", "", std::nullopt}}));
}

// A small file whose cells all name one long shared string would be copied
// once per cell; the reader counts what it would copy as it reads and stops.
TEST(XlsxReader, SharedStringBombStopsAtTheTextLimit) {
  std::string sheet = std::string("<worksheet ") + kNs + "><sheetData><row r=\"1\">";
  // Each cell costs only a few bytes here but refers to string 3, the 32767-character one set
  // below: 20000 * 32767 = 655,340,000 bytes if all were copied.
  for (int i = 0; i < 20000; ++i) sheet += "<c t=\"s\"><v>3</v></c>";
  sheet += "</row></sheetData></worksheet>";
  auto parts = workbook_parts(sheet);
  parts["xl/sharedStrings.xml"] = std::string("<sst ") + kNs +
                                  "><si><t>id</t></si><si><t>a</t></si><si><t/></si><si><t>" +
                                  std::string(32767, 'x') + "</t></si></sst>";
  const std::string book = zip_parts(parts);
  // The file stays under 1 MiB, so its size alone gives no hint of the text it would unfold to.
  EXPECT_LT(book.size(), 1u << 20);
  try {
    xlsx_sheet_grid(book, "Data");
    FAIL() << "read a grid of 655 MB of copies";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.text()),
              "The sheet's cells hold more than 512 MB of text; it is too large to read.");
  }
}

TEST(XlsxReader, PreviewCuts) {
  XlsxGrid grid;
  for (int i = 1; i <= 120; ++i) grid.push_back({std::to_string(i), std::nullopt});
  // Row 1 becomes the header; any other row n still holds the text n, which lets first_cell show
  // where a cut began.
  grid[0] = {"id", std::nullopt};
  struct Case {
    std::uint32_t header, first, max;
    std::vector<std::string> headers;
    std::size_t rows;
    std::uint64_t total;
    const char* first_cell;
  };
  // Rows count from 1. Header 0 means no header row, and a column without a header text is named
  // by position, as "col2". First 0 acts like 1. The total counts from the first row to the end
  // whatever the maximum: from row 2 of 120 it is 119, even with a maximum of 0 or with header row
  // 3 inside that range. A header or first row past the end gives empty results.
  const Case cases[] = {
      {1, 2, 50, {"id", "col2"}, 50, 119, "2"},  {0, 0, 5, {"col1", "col2"}, 5, 120, "id"},
      {0, 1, 5, {"col1", "col2"}, 5, 120, "id"}, {3, 2, 0, {"3", "col2"}, 0, 119, nullptr},
      {121, 200, 9999999, {}, 0, 0, nullptr},    {1, 120, 9999999, {"id", "col2"}, 1, 1, "120"},
  };
  for (const auto& c : cases) {
    auto p = xlsx_preview(grid, c.header, c.first, c.max);
    EXPECT_EQ(p.headers, c.headers) << c.header << "/" << c.first;
    // This has to stop the test on a mismatch, since rows[0] is read below.
    ASSERT_EQ(p.rows.size(), c.rows) << c.header << "/" << c.first;
    EXPECT_EQ(p.total_rows, c.total);
    if (c.first_cell) {
      EXPECT_EQ(p.rows[0][0], c.first_cell);
    }
  }
  // With no rows there are no columns to name, so even header 0 makes no "col1".
  auto empty = xlsx_preview({}, 0, 2, 50);
  EXPECT_TRUE(empty.headers.empty());
  EXPECT_EQ(empty.total_rows, 0u);
}

}  // namespace
}  // namespace quorsql::import
