/*
 * Checks the ODS and XLSX writers by reading their output back with independent libraries: libzip
 * opens the package and expat parses the XML. Both formats are reduced to a Grid of short strings
 * that carry type and value, so one expected table shows how each cell was stored. ODS content is
 * also compared as raw XML where exact bytes matter. The last test goes through the export command
 * to see which writer a format value selects.
 */
#include <expat.h>
#include <zip.h>

#include <fstream>
#include <list>
#include <map>

#include <gtest/gtest.h>

#include "app/all_commands.hpp"
#include "app/files/spreadsheet.hpp"
#include "core/error.hpp"
#include "support/command_call.hpp"
#include "support/testenv.hpp"

namespace quorsql::app::files {
namespace {

namespace fs = std::filesystem;
using test::run_command;

// One package member: method is the compression it was stored with, and data holds the
// uncompressed bytes.
struct Entry {
  std::string name;
  zip_uint16_t method;
  std::string data;
};

// Reads every member in package order, which the ODS test relies on. If the file cannot be opened,
// the test is marked as failed and an empty list is returned, so callers still get a valid value.
std::vector<Entry> unzip(const fs::path& p) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) {
    ADD_FAILURE() << "not a ZIP file: " << p;
    return {};
  }
  std::vector<Entry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    // The buffer is sized from the uncompressed length, so a single read can fill it.
    Entry e{st.name, st.comp_method, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.push_back(e);
  }
  zip_close(z);
  return out;
}

// The pointer refers into the given vector and is valid only while that vector lives and is not
// changed.
const Entry* entry(const std::vector<Entry>& es, const std::string& name) {
  for (const auto& e : es)
    if (e.name == name) return &e;
  return nullptr;
}

// A parsed XML element tree, enough to read cells back.
struct Node {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
  std::list<Node> children;  // stable addresses while the parser holds them
  // Finds matching descendants at any depth, in document order, including matches nested in other
  // matches. The pointers refer into this tree, so the tree must outlive the result.
  std::vector<const Node*> all(const std::string& n) const {
    std::vector<const Node*> out;
    for (const auto& c : children) {
      if (c.name == n) out.push_back(&c);
      auto deeper = c.all(n);
      out.insert(out.end(), deeper.begin(), deeper.end());
    }
    return out;
  }
  // Puts an element's own text before that of its children, so mixed content loses its order: "a",
  // a child with "c", then "d" gives "adc". That is enough for cells, where the text sits in leaf
  // elements.
  std::string all_text() const {
    std::string t = text;
    for (const auto& c : children) t += c.all_text();
    return t;
  }
};

// Builds the tree with a stack of open elements: a start tag adds a child to the top and pushes
// it, an end tag pops it. The returned node is an unnamed root whose child is the document
// element. Malformed XML marks the test as failed and returns what was read until then.
Node parse_xml(const std::string& xml) {
  struct Ctx {
    Node root;
    std::vector<Node*> stack;
  } ctx;
  ctx.stack.push_back(&ctx.root);
  // This parser does no namespace processing, so names keep their prefix and are looked up as
  // "table:table-row".
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &ctx);
  XML_SetElementHandler(
      p,
      [](void* u, const XML_Char* name, const XML_Char** attrs) {
        auto* c = static_cast<Ctx*>(u);
        Node n;
        n.name = name;
        // Expat passes names and values alternately in one array that ends with a null pointer.
        for (int i = 0; attrs[i]; i += 2) n.attrs[attrs[i]] = attrs[i + 1];
        c->stack.back()->children.push_back(n);
        c->stack.push_back(&c->stack.back()->children.back());
      },
      [](void* u, const XML_Char*) { static_cast<Ctx*>(u)->stack.pop_back(); });
  // Expat may deliver one text in several pieces, so each piece is appended.
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) {
    static_cast<Ctx*>(u)->stack.back()->text.append(s, static_cast<size_t>(len));
  });
  if (XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_ERROR)
    ADD_FAILURE() << "malformed XML: " << XML_ErrorString(XML_GetErrorCode(p));
  XML_ParserFree(p);
  return ctx.root;
}

// One read-back cell: "s:text", "n:value|text", "" for an empty cell.
using Grid = std::vector<std::vector<std::string>>;

// Turns each direct child of a row into one entry. A cell without a value type gives "", while an
// empty string cell gives "s:", which keeps null and empty text apart. A number shows both its
// stored value and its visible text, as in "n:-350|-350".
Grid ods_grid(const std::string& content_xml) {
  Node doc = parse_xml(content_xml);
  Grid g;
  for (const Node* row : doc.all("table:table-row")) {
    std::vector<std::string> cells;
    for (const Node& c : row->children) {
      auto type = c.attrs.find("office:value-type");
      if (type == c.attrs.end()) {
        cells.push_back("");
      } else if (type->second == "float") {
        cells.push_back("n:" + c.attrs.at("office:value") + "|" + c.all_text());
      } else {
        cells.push_back("s:" + c.all_text());
      }
    }
    g.push_back(cells);
  }
  return g;
}

// Reads the first worksheet. A cell of type "s" holds an index into the shared strings, so that
// table is loaded first. If header_styled is given, it receives one flag per cell of the first
// row: whether the cell refers to a style.
Grid xlsx_grid(const std::vector<Entry>& es, std::vector<bool>* header_styled = nullptr) {
  std::vector<std::string> shared;
  if (const Entry* sst = entry(es, "xl/sharedStrings.xml")) {
    Node doc = parse_xml(sst->data);
    for (const Node* si : doc.all("si")) shared.push_back(si->all_text());
  }
  const Entry* sheet = entry(es, "xl/worksheets/sheet1.xml");
  if (sheet == nullptr) {
    ADD_FAILURE() << "no worksheet";
    return {};
  }
  Grid g;
  Node doc = parse_xml(sheet->data);
  for (const Node* row : doc.all("row")) {
    std::vector<std::string> cells;
    for (const Node& c : row->children) {
      // Column letters to a position, so gaps show as empty cells.
      std::string ref = c.attrs.at("r");
      // Reads the letters as a number in base 26 that starts at A = 1: "C4" gives 3 and "AB1"
      // gives 1 * 26 + 2 = 28. A row whose first cell is C4 therefore gets two empty entries in
      // front. Gaps at the end of a row are not filled.
      size_t col = 0, i = 0;
      for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i)
        col = col * 26 + (ref[i] - 'A' + 1);
      while (cells.size() + 1 < col) cells.push_back("");
      auto t = c.attrs.find("t");
      auto vs = c.all("v");
      std::string v = vs.empty() ? "" : vs[0]->text;
      if (t != c.attrs.end() && t->second == "s")
        cells.push_back("s:" + shared.at(std::stoul(v)));
      else if (t != c.attrs.end() && (t->second == "inlineStr" || t->second == "str"))
        cells.push_back("s:" + c.all_text());
      else
        cells.push_back("n:" + v);
      // The grid is still empty during the first row, because a row is added only after its cells
      // are read.
      if (header_styled && g.empty()) header_styled->push_back(c.attrs.count("s") != 0);
    }
    g.push_back(cells);
  }
  return g;
}

// The second name contains the characters that XML must escape.
const std::vector<std::string> kColumns = {"id", "R&D <x>", "code", "note"};
// Each column tests one decision. The first has only plain numbers and a null, so it becomes
// numeric. The others each hold something that must stay text, such as 0x10, 007 or 1e3, and this
// keeps even the plain "12" in the third column a text. The last row has six items for four
// columns.
const std::vector<Row> kRows = {
    {"12", "a \"q\" 'b'", "007", std::nullopt},
    {"-350", "", "12", "1,5"},
    {"0.5", "0x10", " 12", "1e3"},
    {std::nullopt, "tab\there\nline", "x", "y", "extra", std::nullopt},
};

TEST(Spreadsheet, OdsBody) {
  std::string xml = ods_content_xml(kColumns, kRows);
  // Finding the text at position 0 makes this a comparison of the beginning only, including the
  // exact namespace declarations.
  EXPECT_EQ(
      xml.rfind(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
          "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
          "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
          "office:version=\"1.2\">"
          "<office:body><office:spreadsheet><table:table table:name=\"Sheet1\"><table:table-row>"
          "<table:table-cell office:value-type=\"string\"><text:p>id</text:p></table:table-cell>",
          0),
      0u);
  EXPECT_NE(xml.find("<text:p>R&amp;D &lt;x&gt;</text:p>"), std::string::npos);
  // Double quotes are escaped, single quotes are left as they are.
  EXPECT_NE(xml.find("<text:p>a &quot;q&quot; 'b'</text:p>"), std::string::npos);
  EXPECT_NE(xml.find("<table:table-cell office:value-type=\"float\" "
                     "office:value=\"-350\"><text:p>-350</text:p>"),
            std::string::npos);
  EXPECT_TRUE(
      xml.ends_with("</table:table></office:spreadsheet></office:body></office:document-content>"));

  // The row with too many items keeps its extra text and its trailing null as cells here, unlike
  // in the XLSX output.
  Grid want = {
      {"s:id", "s:R&D <x>", "s:code", "s:note"},
      // "id" holds only exact numbers; every other column keeps its texts
      {"n:12|12", "s:a \"q\" 'b'", "s:007", ""},
      {"n:-350|-350", "s:", "s:12", "s:1,5"},
      {"n:0.5|0.5", "s:0x10", "s: 12", "s:1e3"},
      {"", "s:tab\there\nline", "s:x", "s:y", "s:extra", ""},
  };
  EXPECT_EQ(ods_grid(xml), want);
}

TEST(Spreadsheet, OdsStaysWellFormedWithControlCharacters) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would be
  // the single character 0x1B. The last three bytes are U+FFFE, which XML 1.0 does not allow
  // either.
  std::string xml = ods_content_xml({"c"}, {{std::string("a\x01"
                                                         "b\x1F"
                                                         "\xEF\xBF\xBE")},
                                            {std::string("cr\r\nlf")}});
  // Row 0 is the header, so the data starts at index 1. Each forbidden character comes back as
  // U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(ods_grid(xml)[1][0],
            "s:a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  // A raw CR would read back as LF.
  EXPECT_EQ(ods_grid(xml)[2][0], "s:cr\r\nlf");
}

TEST(Spreadsheet, OdsPackage) {
  testenv::TempDir dir;
  fs::path p = dir / "out.ods";
  write_ods_package(p.string(), kColumns, kRows);
  auto es = unzip(p);
  ASSERT_EQ(es.size(), 3u);
  // OpenDocument wants the mimetype member first and uncompressed, so that a program can recognise
  // the file from its first bytes without unpacking it.
  EXPECT_EQ(es[0].name, "mimetype");
  EXPECT_EQ(es[0].method, ZIP_CM_STORE);
  EXPECT_EQ(es[0].data, "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(es[1].name, "META-INF/manifest.xml");
  EXPECT_EQ(es[1].method, ZIP_CM_DEFLATE);
  Node manifest = parse_xml(es[1].data);
  auto files = manifest.all("manifest:file-entry");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->attrs.at("manifest:full-path"), "/");
  EXPECT_EQ(files[0]->attrs.at("manifest:media-type"),
            "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(files[1]->attrs.at("manifest:full-path"), "content.xml");
  EXPECT_EQ(files[1]->attrs.at("manifest:media-type"), "text/xml");
  // The version belongs to the manifest itself, not to the package's entry.
  EXPECT_EQ(files[0]->attrs.count("manifest:version"), 0u);
  // The exact text is compared as well, since the parsed tree would not show differences in layout
  // or attribute order.
  EXPECT_EQ(
      es[1].data,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
      "manifest:version=\"1.2\">\n"
      "  <manifest:file-entry manifest:full-path=\"/\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
      "  <manifest:file-entry manifest:full-path=\"content.xml\" "
      "manifest:media-type=\"text/xml\"/>\n"
      "</manifest:manifest>");
  EXPECT_EQ(es[2].name, "content.xml");
  EXPECT_EQ(es[2].method, ZIP_CM_DEFLATE);
  // Ties the package to the body checked in the other tests, so cell rules need no second check
  // here.
  EXPECT_EQ(es[2].data, ods_content_xml(kColumns, kRows));
}

TEST(Spreadsheet, XlsxWorkbook) {
  testenv::TempDir dir;
  fs::path p = dir / "out.xlsx";
  write_xlsx_file(p.string(), kColumns, kRows);
  std::vector<bool> header_styled;
  // A null writes no cell at all. At the end of a row that makes the row shorter, as in the second
  // one; at the start the reader fills the gap with "".
  Grid want = {
      {"s:id", "s:R&D <x>", "s:code", "s:note"},
      {"n:12", "s:a \"q\" 'b'", "s:007"},
      // an empty text is a blank cell in the Text format: a cell with no value
      {"n:-350", "n:", "s:12", "s:1,5"},
      {"n:0.5", "s:0x10", "s: 12", "s:1e3"},
      {"", "s:tab\there\nline", "s:x", "s:y"},  // items beyond the column count are not written
  };
  EXPECT_EQ(xlsx_grid(unzip(p), &header_styled), want);
  EXPECT_EQ(header_styled, std::vector<bool>(4, true)) << "the header row is formatted (bold)";
}

TEST(Spreadsheet, XlsxLimitsRefuseInsteadOfCutting) {
  testenv::TempDir dir;
  fs::path p = dir / "keep.xlsx";
  { std::ofstream(p) << "earlier file"; }
  // An XLSX cell holds at most 32767 characters, so this text fits exactly and one more character
  // does not.
  std::string long_text(32767, 'x');
  write_xlsx_file((dir / "ok.xlsx").string(), {"c"}, {{long_text}});  // at the limit: written whole
  EXPECT_EQ(xlsx_grid(unzip(dir / "ok.xlsx"))[1][0], "s:" + long_text);

  try {
    // The header takes row 1 and "fine" row 2, which makes the long text row 3 in the message.
    write_xlsx_file(p.string(), {"c"}, {{"fine"}, {long_text + "y"}});
    ADD_FAILURE() << "an over-long cell must be refused";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "An XLSX cell holds at most 32767 characters; the text in row 3, column 1 is longer");
  }
  // One column more than the 16384 that an XLSX sheet can have.
  EXPECT_THROW(write_xlsx_file(p.string(), std::vector<std::string>(16385, "c"), {}), Error);
  // Both refused writes aimed at this path, so its old content shows that a failure leaves an
  // existing file alone.
  std::ifstream in(p);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier file");
  int files = 0;
  for (auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  // The two files are keep.xlsx and ok.xlsx.
  EXPECT_EQ(files, 2) << "no temporary file stays behind";
}

TEST(ExportQueryResult, FormatChoosesTheWriter) {
  testenv::TempDir dir;
  struct Case {
    std::string format;  // JSON text of the member, empty: absent
    bool ods;
  };
  // Only the exact lower-case "ods" selects ODS. Another name, other letter case, null and a
  // missing member all give XLSX.
  const Case cases[] = {{R"("ods")", true},  {R"("xlsx")", false}, {R"("csv")", false},
                        {R"("ODS")", false}, {"null", false},      {"", false}};
  int i = 0;
  for (const Case& c : cases) {
    // The path has no extension, so the format member alone can decide. A counter gives each case
    // its own file.
    fs::path p = dir / ("f" + std::to_string(i++));
    std::string args = R"({"columns":["a","b"],"rows":[["1",null],["2","x","more"]],"path":")" +
                       p.string() + "\"" + (c.format.empty() ? "" : ",\"format\":" + c.format) +
                       "}";
    auto out = run_command(app_command_table(), "export_query_result", args);
    ASSERT_EQ(out.answer.text, "null") << args;
    auto es = unzip(p);
    // Each format is recognised by a member that the other lacks, which catches a wrong writer
    // behind a successful answer.
    EXPECT_EQ(entry(es, "mimetype") != nullptr, c.ods) << c.format;
    EXPECT_EQ(entry(es, "xl/workbook.xml") != nullptr, !c.ods) << c.format;
  }
  // Cells must be strings or null; a bare number is rejected while the arguments are read.
  auto out = run_command(app_command_table(), "export_query_result",
                         R"({"columns":["a"],"rows":[[1]],"path":"/x"})");
  EXPECT_EQ(out.answer.text,
            "invalid args `rows` for command `export_query_result`: invalid type: integer `1`, "
            "expected a string");
  // The folder "no" does not exist, and the export reports a failure instead of creating it.
  out = run_command(app_command_table(), "export_query_result",
                    R"({"columns":["a"],"rows":[],"path":")" + (dir / "no" / "x.ods").string() +
                        "\",\"format\":\"ods\"}");
  EXPECT_FALSE(out.answer.ok);
}

}  // namespace
}  // namespace quorsql::app::files
