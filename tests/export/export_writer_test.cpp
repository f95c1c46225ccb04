// The export writer's files, byte for byte, for each format and the options
// that change them; the spool and the cache road; the output sink's
// encodings; and the spreadsheets read back with independent readers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/files.hpp"
#include "dump_text/dump_text.hpp"
#include "engines/number_text.hpp"
#include "export/export_commands.hpp"
#include "export/export_sink.hpp"
#include "export/export_writer.hpp"
#include "export/spreadsheet.hpp"
#include "export_fixture.hpp"
#include "query/result_cache.hpp"
#include "support/testenv.hpp"

namespace quorsql::exports {
namespace {

namespace fs = std::filesystem;
using records::DbType;
using testing::options_for;
using testing::slurp;
using Rows = std::vector<query::Row>;

// kColumns and kTypes run in parallel, index by index. The type decides how SQL writes a value: an
// id of type INT appears as a bare 1, a VARCHAR in quotes.
const std::vector<std::string> kColumns = {"id", "name", "note"};
const std::vector<std::string> kTypes = {"INT", "VARCHAR", "TEXT"};

// Each value meets a writing rule: a comma inside a cell, quotes together with a line break, a
// two-byte character (U+010D), a NULL and a row that is too short.
Rows sample_rows() {
  return {{std::string("1"), std::string("a,b"), std::nullopt},
          {std::string("2"), std::string("say \"hi\"\nnext"), std::string("\xC4\x8D")},
          {std::string("3")}};  // shorter than the columns: the rest is NULL
}

// Exports into a fresh folder and answers the file's bytes, which are read before the folder goes
// away. The row count is checked on each call, so the tests need not repeat it. "t" is the table
// name SQL falls back on when the options name none.
std::string export_text(const records::ExportOptions& o, const Rows& rows = sample_rows(),
                        DbType engine = DbType::mysql,
                        const std::vector<std::string>& types = kTypes) {
  testenv::TempDir dir;
  const fs::path out = dir.path() / "out";
  const uint64_t n = export_rows(kColumns, types, rows, out, o, engine, "t");
  EXPECT_EQ(n, rows.size());
  return slurp(out);
}

// Tells something about this test only while an OwnTempFolder lives; otherwise spools of other
// test processes could be seen too.
bool spools_left() {
  for (const auto& e : fs::directory_iterator(core::private_temp_dir()))
    if (e.path().filename().string().starts_with("quorsql_export_")) return true;
  return false;
}

TEST(ExportWriter, DelimitedTextGoldenFiles) {
  testing::OwnTempFolder tmp;
  auto o = options_for("csv");
  // Rows are separated by CRLF, with none after the last one. NULL is an empty field, so the short
  // third row ends as "3,,".
  EXPECT_EQ(export_text(o),
            "id,name,note\r\n1,\"a,b\",\r\n2,\"say \"\"hi\"\"\nnext\",\xC4\x8D\r\n3,,");
  o.format = "tsv";
  o.include_headers = false;
  o.null_value = "NULL";
  o.row_delimiter = "\n";
  // With a tab as delimiter the comma in a,b needs no quotes, while a quote or a line break still
  // does.
  EXPECT_EQ(export_text(o), "1\ta,b\tNULL\n2\t\"say \"\"hi\"\"\nnext\"\t\xC4\x8D\n3\tNULL\tNULL");
  o.format = "tsv";
  o.delimiter = ";";
  o.null_value = "a;b";
  // A given delimiter wins over the one of the format. The text for NULL is quoted by the same
  // rule as data: a;b holds the delimiter and becomes "a;b".
  EXPECT_EQ(export_text(o, {{std::string("x"), std::nullopt}}), "x;\"a;b\";\"a;b\"");
  o.format = "CSV";
  o.delimiter = ",";
  // The format's name is matched without regard to case. The options still carry the NULL text
  // a;b, which needs no quotes once the delimiter is a comma.
  EXPECT_EQ(export_text(o, {{std::string("x")}}), "x,a;b,a;b");
  o = options_for("csv");
  EXPECT_EQ(export_text(o, {}), "id,name,note");
  o.include_headers = false;
  EXPECT_EQ(export_text(o, {}), "");
  EXPECT_FALSE(spools_left());
}

TEST(ExportWriter, JsonAndXmlGoldenFiles) {
  EXPECT_EQ(export_text(options_for("json"), {}), "[]");
  // JSON keeps every value as a string, the INT column too, and fills the short row with null.
  EXPECT_EQ(export_text(options_for("json")),
            "[\n  {\"id\": \"1\", \"name\": \"a,b\", \"note\": null},\n"
            "  {\"id\": \"2\", \"name\": \"say \\\"hi\\\"\\nnext\", \"note\": \"\xC4\x8D\"},\n"
            "  {\"id\": \"3\", \"name\": null, \"note\": null}\n]");
  EXPECT_EQ(export_text(options_for("xml"), {}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n</rows>\n");
  // U+0001 cannot stand in XML 1.0 even as a reference, so the whole value goes out as base64: the
  // bytes 61 01 26 62 give YQEmYg==. Its & is therefore not escaped, unlike the < and > of the
  // first cell.
  EXPECT_EQ(export_text(options_for("xml"), {{std::string("<1>"), std::string("a\x01&b")}}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n  <row>\n    <id>&lt;1&gt;</id>\n"
            "    <name encoding=\"base64\">YQEmYg==</name>\n    <note null=\"true\"/>\n  </row>\n"
            "</rows>\n");
}

// A result or the grid keeps a byte value only as "<binary {n} bytes>":
// written out, the placeholder would stand where the bytes were, so such an
// export is refused naming the cell; the same text in a text column is data.
TEST(ExportWriter, SizeOnlyBytesAreRefusedNotWritten) {
  // Row 1 holds the placeholder twice, in a TEXT and in a BLOB column. The refusal must name
  // `note`, which shows that the TEXT cell before it was let through.
  const Rows rows{
      {std::string("1"), std::string("<binary 2 bytes>"), std::string("<binary 2 bytes>")},
      {std::string("2"), std::nullopt, std::string("0x00ff")}};
  const std::vector<std::string> types{"INT", "TEXT", "BLOB"};
  testenv::TempDir dir;
  for (const char* format : {"csv", "xlsx", "sql"}) {
    try {
      export_rows(kColumns, types, rows, dir.path() / (std::string("b.") + format),
                  options_for(format), DbType::mysql, "t");
      FAIL() << format << " wrote the placeholder";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.text()),
                "Row 1, column note: this result keeps only the size of the bytes, not the bytes; "
                "export the table's rows instead to write them in full.");
    }
    EXPECT_FALSE(fs::exists(dir.path() / (std::string("b.") + format))) << format;
  }
  // The very row refused above is written once `note` is a text column: the column type decides,
  // not the text alone.
  EXPECT_EQ(export_text(options_for("csv"), {rows[0]}, DbType::mysql, {"INT", "TEXT", "TEXT"}),
            "id,name,note\r\n1,<binary 2 bytes>,<binary 2 bytes>");
}

TEST(ExportWriter, SqlGoldenFilesAndStatementSizes) {
  std::string sql = export_text(options_for("sql"));
  ASSERT_TRUE(sql.starts_with("-- QuorSQL export\n-- Generated: ")) << sql;
  // The head carries the time of the export, so the comparison starts after the first blank line.
  sql = sql.substr(sql.find("\n\n") + 2);
  // The rows between the session settings a dump of the engine makes.
  EXPECT_EQ(sql, dump_text::script_prologue(DbType::mysql) +
                     "INSERT INTO `t` (`id`, `name`, `note`) VALUES\n  (1, 'a,b', NULL),\n"
                     "  (2, 'say \"hi\"\nnext', '\xC4\x8D'),\n  (3, NULL, NULL);\n" +
                     dump_text::script_epilogue(DbType::mysql));

  auto o = options_for("sql");
  o.sql_table = " x ";
  // With UTF-16 in force the searches for plain text below would find nothing.
  o.encoding = "utf-16le";  // SQL is always UTF-8
  sql = export_text(o, {{std::string("4"), std::string("it's")}}, DbType::sqlite);
  // A table name with blanks around it is kept as given, blanks included; only one made of blanks
  // alone falls back to "t", as the next export shows.
  EXPECT_NE(sql.find("INSERT INTO \" x \" (\"id\", \"name\", \"note\") VALUES\n  (4, 'it''s', "
                     "NULL);\n"),
            std::string::npos)
      << sql;
  o.sql_table = "   ";
  // Without column types a value is quoted: '4' and not 4. For SQLite the two rows become two
  // statements, where the three MySQL rows above share one.
  sql = export_text(o, {{std::string("4")}, {std::string("5")}}, DbType::sqlite, {});
  EXPECT_NE(sql.find("INSERT INTO \"t\" (\"id\", \"name\", \"note\") VALUES\n  ('4', NULL, "
                     "NULL);\nINSERT INTO \"t\""),
            std::string::npos)
      << sql;

  // 501 rows need two statements: the first takes 500, and the ending checked below shows a last
  // statement with a single row.
  Rows many(501, query::Row{std::string("7")});
  sql = export_text(options_for("sql"), many);
  size_t statements = 0;
  for (size_t p = sql.find("INSERT INTO"); p != std::string::npos;
       p = sql.find("INSERT INTO", p + 1))
    ++statements;
  EXPECT_EQ(statements, 2u);
  EXPECT_TRUE(
      sql.ends_with("VALUES\n  (7, NULL, NULL);\n" + dump_text::script_epilogue(DbType::mysql)))
      << sql.substr(sql.size() - 80);

  // Without rows no INSERT is written, but the session settings still open and close the script.
  sql = export_text(options_for("sql"), {});
  EXPECT_TRUE(sql.ends_with(" UTC\n\n" + dump_text::script_prologue(DbType::mysql) +
                            dump_text::script_epilogue(DbType::mysql)))
      << sql;
}

TEST(ExportSink, EncodingsAndByteOrderMarks) {
  testenv::TempDir dir;
  const fs::path p = dir.path() / "enc";
  // Each call opens a new sink on the same path and replaces what the last one wrote. The file is
  // read only after finish(), which completes it.
  auto write = [&](const std::string& label, const std::string& text) {
    ExportSink sink(p, label);
    sink.write(text);
    sink.finish();
    return slurp(p);
  };
  // Latin-2 has č as the byte E8 but no euro sign; a character the encoding lacks becomes a
  // decimal reference, U+20AC being 8364.
  EXPECT_EQ(write("latin2", "\xC4\x8D\xE2\x82\xAC"), "\xE8&#8364;");
  // U+1F600 becomes the surrogates D83D DE00, low byte first, after the mark FF FE. The length 6
  // is given because the text holds a zero byte.
  EXPECT_EQ(write("utf-16le", "\xF0\x9F\x98\x80"), std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6));
  EXPECT_EQ(write("utf-8-bom", ""), "\xEF\xBB\xBF");
  EXPECT_EQ(write("UTF-8", "\xC4\x8D"), "\xC4\x8D");
  // The bare label utf-16 gives UTF-8 without a mark; only the form naming the byte order gives
  // UTF-16 here.
  EXPECT_EQ(write("utf-16", "\xC4\x8D"), "\xC4\x8D");
  // Blanks around a label and its case do not matter.
  EXPECT_EQ(write(" Windows-1250 ", "\xC4\x8D"), "\xE8");
  // A large text goes out in several conversions without splitting a character.
  std::string big;
  while (big.size() < 3 * kSinkTextBuffer) big += "\xC4\x8Dx";
  // Three UTF-8 bytes (two for č, one for x) become two in Latin-2. A č cut at the edge of a
  // conversion would change the total.
  EXPECT_EQ(write("latin2", big).size(), big.size() / 3 * 2);

  // The label is checked in the constructor, before the target is touched: the earlier text stays,
  // and the count of one file below shows that no part was left beside it.
  core::write_file_atomic(p, "earlier");
  try {
    ExportSink sink(p, "ebcdic");
    FAIL() << "an unknown label was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Nepoznato enkodiranje: ebcdic");
  }
  EXPECT_EQ(slurp(p), "earlier");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

// UTF-8 text passes through a small buffer into the writer's larger ones:
// pieces of every size, appended in place or written, small ones that
// cross either buffer's edge and ones larger than either, reach the file
// whole and in order, after the mark.
TEST(ExportSink, Utf8PiecesOfEverySizeReachTheFileInOrder) {
  testenv::TempDir dir;
  const fs::path p = dir.path() / "pieces";
  for (const std::string label : {"utf-8", "utf-8-bom"}) {
    std::string expected = label == "utf-8" ? "" : "\xEF\xBB\xBF";
    ExportSink sink(p, label);
    // One byte below, at and above the small buffer's size, and the larger buffer's size with a
    // little more. The odd sizes 1, 700 and 13 shift the fill level, so the later rounds meet the
    // edges at other offsets.
    const std::vector<size_t> sizes = {1,
                                       700,
                                       kSinkStage - 1,
                                       kSinkStage,
                                       kSinkStage + 1,
                                       3 * kSinkStage,
                                       kSinkTextBuffer,
                                       kSinkTextBuffer + 5,
                                       13};
    size_t n = 0;
    for (int round = 0; round < 3; ++round)
      for (size_t size : sizes) {
        // Each piece's bytes tell where it came from, so a piece lost,
        // doubled or moved shows.
        std::string piece;
        while (piece.size() < size) {
          // The counter runs on across pieces, so the text reads 0,1,2,3,4,5,6, then a line break
          // after the 6, then 7, and so on.
          piece += std::to_string(n);
          piece += ++n % 7 == 0 ? "\r\n" : ",";
        }
        piece.resize(size);
        expected += piece;
        // The counter's parity picks the road, so both are mixed within one file. The first piece
        // takes "0,", is cut to "0" and leaves n at 1, so it is appended in place; such an append
        // has to be followed by filled().
        if (n % 2 == 0) {
          sink.write(piece);
        } else {
          sink.buffer() += piece;
          sink.filled();
        }
      }
    sink.finish();
    const std::string got = slurp(p);
    // The sizes are compared first and the texts through a plain bool, so a failure does not print
    // both whole texts.
    ASSERT_EQ(got.size(), expected.size()) << label;
    EXPECT_TRUE(got == expected) << label << ": the file differs from the pieces";
  }
}

TEST(ExportWriter, FailedExportLeavesTheEarlierFileAndNoSpool) {
  // Has to stand before the exports, so that their spools land in the folder that spools_left()
  // looks through at the end.
  testing::OwnTempFolder tmp;
  testenv::TempDir dir;
  const fs::path out = dir.path() / "keep.csv";
  core::write_file_atomic(out, "earlier");
  auto o = options_for("csv");
  o.encoding = "no-such-encoding";
  EXPECT_THROW(export_rows(kColumns, kTypes, sample_rows(), out, o, DbType::mysql, "t"), Error);
  EXPECT_EQ(slurp(out), "earlier");
  // The second kind of failure: the options are good, but the target's folder does not exist.
  EXPECT_THROW(export_rows(kColumns, kTypes, sample_rows(), dir.path() / "no" / "dir.csv",
                           options_for("csv"), DbType::mysql, "t"),
               Error);
  EXPECT_FALSE(spools_left());
}

// An export killed half-way left its part: the next export of the target
// removes it.
TEST(ExportWriter, TheNextExportRemovesAStalePart) {
  testenv::TempDir dir;
  const fs::path out = dir.path() / "t.csv";
  // A part is named after its target: a dot, the file name, ".part-" and twelve hex digits. It
  // lies beside the target, not in the temporary folder.
  const fs::path stale = dir.path() / ".t.csv.part-0123456789ab";
  core::write_file_atomic(stale, "half");
  // Dated an hour back, so the test vouches for the removal of an old part only and says nothing
  // of one just written.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(
      export_rows(kColumns, kTypes, sample_rows(), out, options_for("csv"), DbType::mysql, "t"),
      3u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(slurp(out).starts_with("id,name,note")) << slurp(out);
}

// A result cache registered as execute_query registers one.
struct RegisteredCache {
  // `id` has to be declared before `path`: members are initialised in this order, and the path is
  // made from the id.
  std::string id = query::new_cache_id();
  fs::path path = query::cache_file_path(id);
  // Takes each row as the text of a JSON array with cells for the fixed columns k (TEXT) and v
  // (INT). The rows are stored before the result is registered, so the id cannot be found while
  // its cache is still empty.
  explicit RegisteredCache(const std::vector<std::string>& rows) {
    auto pool = query::result_cache_open(path);
    query::result_cache_insert_batch(*pool, rows);
    query::register_cached_result(id, {path, {"k", "v"}, {"TEXT", "INT"}, rows.size()});
  }
  // Closing takes the id out of use, so no result outlives its test; AClosedCacheIsNotFound relies
  // on this.
  ~RegisteredCache() { query::close_query(id); }
};

TEST(ExportQueryFromCache, FindsByExactIdAndSortsOnRequest) {
  // The keys differ in case and include a NULL; the values mix one and two digits, a negative
  // number and a text that is no number.
  RegisteredCache cache({R"(["b","10"])", R"(["a","9"])", R"([null,"x"])", R"(["B","-1"])"});
  testenv::TempDir dir;
  const fs::path out = dir.path() / "q.csv";
  auto o = options_for("csv");
  o.include_headers = false;
  o.row_delimiter = "\n";
  EXPECT_EQ(export_query_from_cache(cache.id, out, o, std::nullopt, DbType::mysql), 4u);
  EXPECT_EQ(slurp(out), "b,10\na,9\n,x\nB,-1");
  // `false` sorts upwards. The values compare as numbers, -1, 9, 10, where a comparison as text
  // would put 10 before 9; the x, which is no number, comes last.
  export_query_from_cache(cache.id, out, o, records::CacheSort{1, false}, DbType::mysql);
  EXPECT_EQ(slurp(out), "B,-1\na,9\nb,10\n,x");
  // `true` sorts downwards. Both b and B stand before a, so letters compare without case; by byte
  // value B would come after a. The NULL stays last in this direction too.
  export_query_from_cache(cache.id, out, o, records::CacheSort{0, true}, DbType::mysql);
  EXPECT_EQ(slurp(out), "b,10\nB,-1\na,9\n,x");

  std::string upper = cache.id;
  // The cast matters because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  try {
    export_query_from_cache(upper, out, o, std::nullopt, DbType::mysql);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Query cache not found");
  }
  // The cache is untouched and still pages.
  EXPECT_EQ(query::fetch_query_rows(cache.id, 0, 10).size(), 4u);

  // No table name is given, so the statement uses "query_result". The types registered with the
  // cache decide the quoting: k is text and 'b' is quoted, v is INT and 10 is bare.
  auto sql = options_for("sql");
  export_query_from_cache(cache.id, out, sql, std::nullopt, DbType::postgres);
  EXPECT_NE(slurp(out).find("INSERT INTO \"query_result\" (\"k\", \"v\") VALUES\n  ('b', 10)"),
            std::string::npos);
}

TEST(ExportQueryFromCache, RowTextsInAnyJsonSpellingAndBadRows) {
  RegisteredCache cache({R"([ "a\u00e9\ud83d\ude00" , null ])", R"(["\u0001\/\t",""])"});
  testenv::TempDir dir;
  const fs::path out = dir.path() / "q.json";
  EXPECT_EQ(
      export_query_from_cache(cache.id, out, options_for("json"), std::nullopt, DbType::mysql), 2u);
  // Values are decoded and written anew, not copied: é and the emoji come out as UTF-8, \/ as a
  // plain slash, and only the control characters are escaped again. An empty string stays "" and
  // does not become null.
  EXPECT_EQ(slurp(out),
            "[\n  {\"k\": \"a\xC3\xA9\xF0\x9F\x98\x80\", \"v\": null},\n"
            "  {\"k\": \"\\u0001/\\t\", \"v\": \"\"}\n]");
  // The first row has one cell for two columns, the second a bare number as a cell. The test asks
  // only that the export as a whole fails, not which row stops it.
  RegisteredCache bad({R"(["x"])", R"(["a",1])"});
  EXPECT_THROW(
      export_query_from_cache(bad.id, out, options_for("csv"), std::nullopt, DbType::mysql), Error);
  EXPECT_NE(slurp(out).find("\\u0001"), std::string::npos);  // the earlier file stays
}

TEST(ExportQueryFromCache, AClosedCacheIsNotFound) {
  std::string id;
  {
    // The cache is closed at the end of this block; the copied id lives on and now names nothing.
    RegisteredCache cache({R"(["x","1"])"});
    id = cache.id;
  }
  testenv::TempDir dir;
  EXPECT_THROW(export_query_from_cache(id, dir.path() / "x", options_for("csv"), std::nullopt,
                                       DbType::mysql),
               Error);
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

// The column types as the readers name them: a YEAR and SQL Server's wire
// types are numbers; a TINYTEXT or a range keeps its text, leading zeros too.
TEST(Spreadsheets, NumericColumnsByTheReadersTypeNames) {
  testenv::TempDir dir;
  const std::vector<std::string> cols = {"y", "t", "r", "i", "m"};
  // INT4RANGE begins like INT and TINYTEXT like TINYINT, so a match on the start of a name would
  // take them for numbers. Intn and Money4 show that SQL Server's spelling counts as numeric as
  // well.
  const std::vector<std::string> types = {"YEAR", "TINYTEXT", "INT4RANGE", "Intn", "Money4"};
  const Rows rows = {{std::string("2024"), std::string("0012"), std::string("5"), std::string("7"),
                      std::string("1.25")}};
  const fs::path x = dir.path() / "y.xlsx";
  EXPECT_EQ(export_rows(cols, types, rows, x, options_for("xlsx"), DbType::mssql, "t"), 1u);
  // 5 under the range column stays a string although it reads as a number; 0012 would lose its
  // zeros as one.
  EXPECT_EQ(testing::xlsx_cells(x), "s:y|s:t|s:r|s:i|s:m\nn:2024|s:0012|s:5|n:7|n:1.25\n");
}

TEST(Spreadsheets, TextCellsStayTextAndNumbersOnlyInNumericColumns) {
  testenv::TempDir dir;
  const std::vector<std::string> cols = {"n", "code", "d", "big"};
  const std::vector<std::string> types = {"INT", "VARCHAR", "DOUBLE", "DECIMAL"};
  // A number cell needs both a numeric column and a text that a double holds exactly. 42 under
  // VARCHAR fails the first condition; 1E+05, the twenty-digit number and NaN fail the second and
  // stay text.
  const Rows rows = {
      {std::string("42"), std::string("007"), std::string("1E+05"),
       std::string("12345678901234567890")},
      {std::string("-3.5"), std::string("42"), std::string("0.25"), std::string("1.50")},
      {std::nullopt, std::string("ctl\x01\x02<&>\"'"), std::string("NaN")},
  };
  const fs::path x = dir.path() / "t.xlsx";
  auto o = options_for("xlsx");
  o.include_headers = false;  // the sheet keeps its header anyway
  EXPECT_EQ(export_rows(cols, types, rows, x, o, DbType::mysql, "t"), 3u);
  // The NULL that opens the last row has no cell at all in XLSX, so its line starts with the
  // second column. The control characters come back because the reader decodes their _xHHHH_ form.
  EXPECT_EQ(testing::xlsx_cells(x),
            "s:n|s:code|s:d|s:big\n"
            "n:42|s:007|s:1E+05|s:12345678901234567890\n"
            "n:-3.5|s:42|n:0.25|n:1.5\n"
            "s:ctl\\x01\\x02<&>\"'|s:NaN\n");

  const fs::path p = dir.path() / "t.ods";
  EXPECT_EQ(export_rows(cols, types, rows, p, options_for("ods"), DbType::mysql, "t"), 3u);
  // OpenDocument wants the mimetype entry first and uncompressed, hence method 0 before the
  // deflated 8. Unlike XLSX, a NULL keeps its place as an empty cell, 1.50 keeps its shown text
  // beside the value 1.5, and control characters turn into U+FFFD.
  EXPECT_EQ(testing::ods_cells(p),
            "mimetype 0\nMETA-INF/manifest.xml 8\ncontent.xml 8\n"
            "b'application/vnd.oasis.opendocument.spreadsheet'\n"
            "s:n|s:code|s:d|s:big\n"
            "f:42=42|s:007|s:1E+05|s:12345678901234567890\n"
            "f:-3.5=-3.5|s:42|f:0.25=0.25|f:1.5=1.50\n"
            "e:|s:ctl\\ufffd\\ufffd<&>\"'|s:NaN\n");
  EXPECT_EQ(testing::ods_content_lint(p), "");
  // No columns and no rows: still a package with an empty header row.
  EXPECT_EQ(export_rows({}, {}, {}, p, options_for("ods"), DbType::mysql, "t"), 0u);
  EXPECT_EQ(testing::ods_content_lint(p), "");
  EXPECT_EQ(export_rows({}, {}, {}, x, options_for("xlsx"), DbType::mysql, "t"), 0u);
  // The reader prints one line per row, so "" means that the sheet holds no row, not even a
  // header.
  EXPECT_EQ(testing::xlsx_cells(x), "");
}

}  // namespace
}  // namespace quorsql::exports

namespace quorsql::exports {
namespace {

TEST(Spreadsheets, ExactNumberTexts) {
  // Up to 15 significant digits count as exact, the number a double is sure to keep. Zeros in
  // front are not counted: 0.000000000000001 has one significant digit.
  for (const char* yes :
       {"0", "12", "-350", "0.5", "1.50", "123456789012345", "0.000000000000001", "-0.25"})
    EXPECT_TRUE(is_exact_number_text(yes)) << yes;
  // Refused are texts that a number cell would not give back, such as 007 or +5, forms with an
  // exponent or blanks, and numbers of 16 digits or more. 1.0000000000000001 has 17.
  for (const char* no :
       {"", "007", "+5", "1e3", "-3.5e2", "1,5", "0x10", " 12", "12 ", ".5", "5.", "inf", "nan",
        "-0", "1234567890123456", "12345678901234567890", "1.0000000000000001", "-"})
    EXPECT_FALSE(is_exact_number_text(no)) << no;
  // The plain form has no exponent, however large the number: 1e21 is written as a 1 with 21
  // zeros.
  EXPECT_EQ(engines::plain_double_text(1e21), "1000000000000000000000");
  EXPECT_EQ(engines::plain_double_text(0.1), "0.1");
  EXPECT_EQ(engines::plain_double_text(-350), "-350");
}

TEST(Spreadsheets, XlsxRefusesWhatItCannotHoldAndWritesNothing) {
  testenv::TempDir dir;
  const fs::path x = dir.path() / "big.xlsx";
  size_t n = 0;
  // Rows are made one at a time in the caller's row, so the limit is reached without holding them
  // all in memory. The source gives kXlsxMaxRows data rows; the header takes one row of the sheet,
  // so the last one no longer fits.
  RowSource too_many = [&](Row& row) {
    if (n == kXlsxMaxRows) return false;  // one data row more than the sheet holds
    ++n;
    row = {std::string("1")};
    return true;
  };
  try {
    write_xlsx_file(x, {"a"}, {true}, too_many);
    FAIL() << "the row limit was not enforced";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), kXlsxRowLimit);
  }
  EXPECT_FALSE(fs::exists(x));
  const std::vector<Row> long_text = {{std::string(kXlsxMaxCellChars + 1, 'x')}};
  // One character over the limit for a cell refuses the whole file; the text is not cut short.
  EXPECT_THROW(write_xlsx_file(x, {"a"}, {}, rows_source(long_text)), Error);
  EXPECT_FALSE(fs::exists(x));
  // A text of exactly the limit in two-byte characters fits.
  std::string wide;
  // The text takes twice the limit in bytes, so its acceptance shows that the limit counts
  // characters.
  for (size_t i = 0; i < kXlsxMaxCellChars; ++i) wide += "\xC4\x8D";
  write_xlsx_file(x, {"a"}, {}, rows_source({{wide}}));
  EXPECT_EQ(testing::xlsx_cells(x).size(),
            std::string("s:a\ns:").size() + 6 * kXlsxMaxCellChars + 1);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // Only the last, accepted file is there: the two refused ones left neither a target nor a part
  // behind.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace quorsql::exports
