// The XML/JSON import's analysis without a server: names, value tests and
// column kinds, the XML and JSON scans, the model built from them, its SQL
// per engine (SQL Server included) and the rows the readers make.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fmt/core.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>

#include "core/error.hpp"
#include "core/text.hpp"
#include "import/xml2db_ddl.hpp"
#include "import/xml2db_json.hpp"
#include "import/xml2db_names.hpp"
#include "import/xml2db_run.hpp"
#include "import/xml2db_xml.hpp"
#include "support/testenv.hpp"

namespace quorsql::import {
namespace {

using records::DbType;

// Element paths written with "/" for readability.
std::string slashed(std::string s) {
  // Works on its own copy of the path. kPathSep is an internal separator, so a result or an
  // expected value has to pass through here or through sep before it can be compared with a path
  // written with "/".
  for (char& c : s)
    if (c == kPathSep) c = '/';
  return s;
}
// The inverse of slashed: it turns a readable path into the key form that path_counts uses. A path
// of one element, such as "orders", has no separator and can be looked up as it is.
std::string sep(std::string s) {
  for (char& c : s)
    if (c == '/') c = kPathSep;
  return s;
}

class Files {
 public:
  // Writes the bytes as given and returns the path as a string. The stream is a temporary that
  // closes at the end of its statement, so the content is on disk before the path is handed to a
  // reader. Writing the same name again replaces the content.
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

 private:
  testenv::TempDir dir_;
};

// Runs f and returns the text of the Error it throws. Any other exception type passes through and
// fails the test, and a call that does not throw gives "(no error)", so a missing refusal shows up
// as a readable mismatch.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

// Each call overwrites the same in.xml. That works because the analysis has finished with the file
// by the time the model is returned.
Xml2DbModel xml_model(Files& files, const std::string& xml, std::string_view prefix = "",
                      DbType engine = DbType::mariadb) {
  return build_xml2db_model(analyze_xml_file(files.write("in.xml", xml)), prefix, engine);
}

// "name(parent:key):col Kind,col Kind" per table, to compare whole models.
std::string describe(const Xml2DbModel& m) {
  // Tables and columns keep the model's order, so a comparison checks that order as well. The
  // generated _id and the parent key are not in t.columns: the key shows up in the parentheses and
  // _id does not appear at all.
  std::vector<std::string> out;
  for (const auto& t : m.tables) {
    std::string s = t.name;
    // parent is an optional index into m.tables, and parent_key holds a value when it is set. A
    // root table prints neither, as in "orders#1:".
    if (t.parent) s += "(" + m.tables[*t.parent].name + ":" + *t.parent_key + ")";
    s += fmt::format("#{}:", t.est_rows);
    std::vector<std::string> cols;
    for (const auto& c : t.columns) {
      // Indexed by the enumerator's value, so the order here must match ColumnKind::type. A kind
      // added to the enum needs an entry at the same position, or the lookup reads the wrong name
      // or past the end.
      static const char* kinds[] = {"Integer", "Float", "Varchar", "LongText"};
      std::string k = kinds[c.kind.type];
      // Only a Varchar carries a size worth comparing: "Varchar3" against plain "Integer" or
      // "LongText".
      if (c.kind.type == ColumnKind::Varchar) k += std::to_string(c.kind.size);
      cols.push_back(c.name + " " + k);
    }
    s += core::join(cols, ",");
    out.push_back(s);
  }
  return core::join(out, " | ");
}

TEST(Xml2DbNames, SanitizeAndPrefix) {
  // A character outside the allowed set becomes one underscore however many bytes it takes: "č" is
  // two bytes and the emoji four, yet each gives a single "_". A leading digit gets an underscore
  // in front, and an empty name becomes "x".
  const std::pair<const char*, const char*> sanitized[] = {
      {"order-line", "order_line"}, {"čas", "_as"}, {"", "x"}, {"2024", "_2024"}, {"a😀b", "a_b"}};
  for (const auto& [in, out] : sanitized) EXPECT_EQ(sanitize_identifier(in), out) << in;
  // A prefix is trimmed and ends in exactly one underscore, so "sales__" and " sales " both give
  // "sales_". Nothing but underscores falls back to "x_", while a blank prefix stays empty and
  // means no prefix at all.
  const std::pair<const char*, const char*> prefixes[] = {
      {" sales ", "sales_"}, {"sales__", "sales_"}, {"2024", "_2024_"}, {"___", "x_"}, {"  ", ""},
      {" x ", "x_"},         {"9", "_9_"}};
  for (const auto& [in, out] : prefixes) EXPECT_EQ(normalize_table_prefix(in), out) << in;
}

TEST(Xml2DbNames, UniqueWithinLimitAndScope) {
  // Seventy characters exceed MySQL's limit of 64 but not the one used for SQLite, so the same
  // name is cut in the first registry and kept whole in the second.
  const std::string long_name(70, 'a');
  unsigned char md[SHA256_DIGEST_LENGTH];
  // The expected suffix is computed here from the uncut name. Three hash bytes give six hex
  // digits, and 57 + 1 + 6 makes exactly 64 characters.
  SHA256(reinterpret_cast<const unsigned char*>(long_name.data()), long_name.size(), md);
  NameRegistry mysql(identifier_limit(DbType::mysql));
  EXPECT_EQ(unique_identifier(mysql, "", long_name),
            std::string(57, 'a') + fmt::format("_{:02x}{:02x}{:02x}", md[0], md[1], md[2]));
  NameRegistry sqlite(identifier_limit(DbType::sqlite));
  EXPECT_EQ(unique_identifier(sqlite, "", long_name), long_name);

  // The order of these calls matters, since each name is judged against those already registered
  // in its scope. The suffix goes on the spelling that was asked for, so "_ID" becomes "_ID_2"
  // after "_id" and not "_id_2".
  NameRegistry r(64);
  EXPECT_EQ(unique_identifier(r, "t", "_id"), "_id");
  EXPECT_EQ(unique_identifier(r, "t", "Name"), "Name");
  EXPECT_EQ(unique_identifier(r, "T", "name"), "name_2");  // scopes ignore case too
  EXPECT_EQ(unique_identifier(r, "t", "_ID"), "_ID_2");
  EXPECT_EQ(unique_identifier(r, "u", "name"), "name");

  // Two names that cut to the same 63 characters: the second gets "_2"
  // after 61 of them.
  NameRegistry pg(identifier_limit(DbType::postgres));
  // Both strings are exactly 63 characters, which fits PostgreSQL's limit, so no hash is added.
  // The clash alone shortens the second: 61 characters are kept, and "_2" brings it back to 63.
  const std::string a = std::string(60, 'p') + "abc", b = std::string(60, 'p') + "abc";
  EXPECT_EQ(unique_identifier(pg, "", a), a);
  EXPECT_EQ(unique_identifier(pg, "", b), std::string(60, 'p') + "a_2");
}

TEST(Xml2DbModel, ValueTestsAndKinds) {
  // Only the plain spelling of a signed 64-bit value passes, because the column has to give back
  // the text of the file: "007" or "+5" would return as 7 or 5. The lowest 64-bit value is
  // accepted, and one above the highest, 9223372036854775808, is not.
  for (const char* s : {"0", "42", "-17", "-9223372036854775808"})
    EXPECT_TRUE(passes_integer_test(s)) << s;
  for (const char* s : {"007", "+5", "-0", " 5", "5 ", "1.0", "9223372036854775808", ""})
    EXPECT_FALSE(passes_integer_test(s)) << s;
  // The float test overlaps the integer test, as "100" passes both. "-0" passes only here, since
  // an integer has no negative zero. "1.0" and "2.50" fail because their trailing zeros would be
  // lost in a number.
  for (const char* s : {"2.5", "-0.125", "0.1", "100", "-0"})
    EXPECT_TRUE(passes_float_test(s)) << s;
  for (const char* s : {"1.0", "2.50", "1e3", ".5", "5.", "+1.5", "NaN", "inf", ""})
    EXPECT_FALSE(passes_float_test(s)) << s;

  // Up to 8 characters the size is exact; above that it rounds up to one less than a power of two,
  // so 9 gives 15 and 16 gives 31. The last Varchar size is 2047, and one character more switches
  // to LongText. An empty column still gets size 1.
  const std::pair<std::uint64_t, ColumnKind> sizes[] = {
      {0, {ColumnKind::Varchar, 1}},    {8, {ColumnKind::Varchar, 8}},
      {9, {ColumnKind::Varchar, 15}},   {15, {ColumnKind::Varchar, 15}},
      {16, {ColumnKind::Varchar, 31}},  {2047, {ColumnKind::Varchar, 2047}},
      {2048, {ColumnKind::LongText, 0}}};
  for (const auto& [chars, kind] : sizes) {
    FieldStats f;
    // Both number flags are switched off so that max_chars alone decides the kind.
    f.all_int = f.all_float = false;
    f.max_chars = chars;
    EXPECT_EQ(decide_column_kind(f), kind) << chars;
  }

  // Whole columns through a scan: the kind follows every value.
  const std::pair<std::vector<const char*>, const char*> columns[] = {
      {{"1", "22", "-3"}, "Integer"},
      {{"1", "22", "007"}, "Varchar3"},
      {{"1.5", "2"}, "Float"},
      {{"1.0"}, "Varchar3"},
      {{"-0"}, "Float"},
  };
  // One value that fails a test decides for the whole column: "007" turns two good integers into
  // Varchar3, and "1.5" beside "2" gives Float because "2" passes the float test too.
  for (const auto& [values, kind] : columns) {
    // A fresh scan per column keeps the statistics apart. Values are recorded directly and no
    // element is counted, which is why the expected text says r#0.
    Xml2DbScan scan;
    scan.root = "r";
    for (const char* v : values) record_value(scan, {"r"}, "v", v);
    EXPECT_EQ(describe(build_xml2db_model(scan, "", DbType::mariadb)),
              std::string("r#0:v ") + kind);
  }
}

// Shared by the scan test and the analysis test, whose counts, names and statement totals depend
// on it: one orders, two order and three item elements.
constexpr const char* kOrders =
    "<orders><order id='1'><item>x</item><item>y</item></order>"
    "<order id='2'><item>z</item></order></orders>";

TEST(Xml2DbXmlScan, CountsRepeatsAndFieldsInDocumentOrder) {
  Files files;
  const Xml2DbScan scan = analyze_xml_file(files.write("o.xml", kOrders));
  EXPECT_EQ(scan.root, "orders");
  // Every element counts, the root included: 1 + 2 + 3.
  EXPECT_EQ(scan.elements_scanned, 6u);
  std::vector<std::string> repeated;
  for (const auto& p : scan.repeated_paths) repeated.push_back(slashed(p));
  // An item repeats because the first order holds two of them. One such parent is enough to mark
  // the path for all orders, the second one with its single item too.
  EXPECT_EQ(repeated, (std::vector<std::string>{"orders/order", "orders/order/item"}));
  EXPECT_EQ(scan.path_counts.at("orders"), 1u);
  EXPECT_EQ(scan.path_counts.at(sep("orders/order")), 2u);
  EXPECT_EQ(scan.path_counts.at(sep("orders/order/item")), 3u);
  // A field is a path plus an optional attribute, so the two id attributes are one field and the
  // three item texts another. An empty attribute marks the element's own text.
  ASSERT_EQ(scan.fields.size(), 2u);
  EXPECT_EQ(scan.fields[0].attribute, "id");
  EXPECT_EQ(scan.fields[1].attribute, std::nullopt);
  EXPECT_EQ(scan.fields[1].path.back(), "item");

  const Xml2DbModel m = build_xml2db_model(scan, "", DbType::mariadb);
  // Each repeated path becomes a table that hangs off the nearest table above it, and the text of
  // item goes to the column _text.
  EXPECT_EQ(
      describe(m),
      "orders#1: | order(orders:orders_id)#2:id Integer | item(order:order_id)#3:_text Varchar1");
  EXPECT_EQ(m.tables[1].index_name, "idx_order_1");
  EXPECT_EQ(m.tables[1].fk_name, "fk_order_1");
  // The prefix goes into the table name before other names are derived from it, so the parent key
  // becomes imp_orders_id and the index idx_imp_order_1.
  const Xml2DbModel p = build_xml2db_model(scan, "imp_", DbType::mariadb);
  EXPECT_EQ(describe(p),
            "imp_orders#1: | imp_order(imp_orders:imp_orders_id)#2:id Integer | "
            "imp_item(imp_order:imp_order_id)#3:_text Varchar1");
  EXPECT_EQ(p.tables[1].index_name, "idx_imp_order_1");
}

TEST(Xml2DbXmlScan, ShapesBecomeTables) {
  Files files;
  // An element becomes a table when some parent holds it more than once; otherwise its value is a
  // column of the nearest table above. So meta vanishes and its tags hang off r. Two tables that
  // would both be called x take their path instead, r_a_x and r_b_x, or a_x and b_x once a and b
  // are tables themselves. An attribute and a child with the same name share a scope, hence id and
  // id_2, and a source field _id yields to the generated key as _id_2.
  const std::pair<const char*, const char*> cases[] = {
      {"<a/>", "a#1:"},
      // Once under each of many parents is no repeat: flattened into p.
      {"<r><p><n>1</n></p><p><n>2</n></p></r>", "r#1: | p(r:r_id)#2:n Integer"},
      {"<r><p><n>1</n><n>3</n></p><p><n>2</n></p></r>",
       "r#1: | p(r:r_id)#2: | n(p:p_id)#3:_text Integer"},
      {"<r><a><x>1</x><x>2</x></a><b><x>3</x><x>4</x></b></r>",
       "r#1: | r_a_x(r:r_id)#2:_text Integer | r_b_x(r:r_id)#2:_text Integer"},
      {"<r><a><x>1</x><x>2</x></a><a/><b><x>3</x><x>4</x></b><b/></r>",
       "r#1: | a(r:r_id)#2: | b(r:r_id)#2: | a_x(a:a_id)#2:_text Integer | b_x(b:b_id)#2:_text "
       "Integer"},
      {"<r><meta><tag>a</tag><tag>b</tag></meta></r>", "r#1: | tag(r:r_id)#2:_text Varchar1"},
      {"<r><x id='1'><id>2</id></x><x id='3'><id>4</id></x></r>",
       "r#1: | x(r:r_id)#2:id Integer,id_2 Integer"},
      {"<p>Hello <b>big</b> world</p>", "p#1:b Varchar3,_text Varchar15"},
      // The text of an element without children is its value, spaces too.
      {"<r a=''>  </r>", "r#1:_text Varchar2"},
      {"<r><_id>5</_id><Name>a</Name><name>b</name></r>",
       "r#1:_id_2 Integer,Name Varchar1,name_2 Varchar1"},
      // Namespace prefixes go; the declaration is an attribute.
      {"<ns:list xmlns:ns='u'><ns:i/><ns:i/></ns:list>", "list#1:ns Varchar1 | i(list:list_id)#2:"},
      {"<r>&amp;<c><![CDATA[&amp;]]></c></r>", "r#1:c Varchar5,_text Varchar1"},
  };
  // In the mixed-content case b comes before _text, because the text of p is complete only at its
  // end tag. Its size of 15 is the rounded length, not the exact one. In the last case the entity
  // counts as one character, while the CDATA section keeps all five.
  for (const auto& [xml, model] : cases) EXPECT_EQ(describe(xml_model(files, xml)), model) << xml;
}

// Whole messages are compared where the import writes the text itself or the system's error text
// is fixed. Where the parser adds details, rfind(prefix, 0) == 0 checks just the beginning.
TEST(Xml2DbXmlScan, Refusals) {
  Files files;
  EXPECT_EQ(error_text([&] { analyze_xml_file(files.write("e.xml", "")); }),
            "The XML file has no root element.");
  // A declaration and a comment are well formed as far as they go, but without an element there is
  // nothing to build a table from, so the answer is the same as for an empty file.
  EXPECT_EQ(error_text(
                [&] { analyze_xml_file(files.write("e.xml", "<?xml version='1.0'?><!-- c -->")); }),
            "The XML file has no root element.");
  EXPECT_EQ(
      error_text([&] {
        analyze_xml_file((std::filesystem::temp_directory_path() / "no-such-file.xml").string());
      }),
      "Cannot open file: No such file or directory");
  // A directory needs its own case, since on Linux opening one for reading can succeed and the
  // failure then shows up only at the read.
  EXPECT_EQ(error_text([&] { analyze_xml_file(std::filesystem::temp_directory_path().string()); }),
            "Cannot open file: Is a directory");
  EXPECT_EQ(error_text([&] {
              analyze_xml_file(files.write("e.xml", "<a><b></a>"));
            }).rfind("XML error: mismatched tag", 0),
            0u);
  // XML itself predefines only amp, lt, gt, apos and quot. nbsp comes from HTML and is undefined
  // here.
  EXPECT_EQ(error_text([&] {
              analyze_xml_file(files.write("e.xml", "<a>&nbsp;</a>"));
            }).rfind("XML error: undefined entity", 0),
            0u);
  // No entity is ever expanded or fetched: a billion laughs and an external
  // entity are refused at their declaration.
  const std::string laughs =
      "<?xml version='1.0'?><!DOCTYPE l [<!ENTITY a 'haha'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d "
      "'&c;&c;&c;&c;&c;&c;&c;&c;'>]><l>&d;&d;&d;</l>";
  const std::string external = "<!DOCTYPE l [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><l>&x;</l>";
  // Expanded in full, each &d; would stand for 8 × 8 × 8 = 512 copies of the word. The second
  // document declares a single entity, so the refusal does not depend on size or nesting.
  for (const auto& doc : {laughs, external})
    EXPECT_EQ(error_text([&] { analyze_xml_file(files.write("e.xml", doc)); }),
              "The document declares entities, which are not read.");
}

TEST(Xml2DbXmlScan, EncodingsFromBomAndDeclaration) {
  Files files;
  // ISO-8859-1 by declaration: "é" is one byte in the file, two in UTF-8.
  const Xml2DbModel latin =
      xml_model(files, "<?xml version='1.0' encoding='ISO-8859-1'?><r v='\xe9t\xe9'/>");
  // The value has three characters, which are three bytes in the file and five in UTF-8. Varchar3
  // therefore shows that sizes count characters and not bytes.
  EXPECT_EQ(describe(latin), "r#1:v Varchar3");
  // UTF-16LE with a byte-order mark.
  std::string utf16 = "\xff\xfe";
  // Each ASCII character is followed by a zero byte, which is its little-endian UTF-16 form. The
  // braces build a two-character string, and since write takes a std::string the zero bytes reach
  // the file.
  for (char c : std::string("<r v='ab'/>")) utf16 += std::string{c, '\0'};
  EXPECT_EQ(describe(xml_model(files, utf16)), "r#1:v Varchar2");
}

TEST(Xml2DbJson, KindsAndRootNames) {
  // Only the last extension counts, in any case, and whatever is not a known JSON extension is
  // read as XML, data.json.gz included. A name that is nothing but ".json" has no extension, and
  // the directory's own extension plays no part.
  const std::pair<const char*, ImportFileKind> kinds[] = {
      {"data.JSON", ImportFileKind::Json},     {"/x/data.NDJSON", ImportFileKind::JsonLines},
      {"a.jsonl", ImportFileKind::JsonLines},  {"data.json.gz", ImportFileKind::Xml},
      {"data", ImportFileKind::Xml},           {"data.xml.bak", ImportFileKind::Xml},
      {"/dir.json/.json", ImportFileKind::Xml}};
  for (const auto& [path, kind] : kinds) EXPECT_EQ(import_file_kind(path), kind) << path;
  // The root table is named after the file without directory and last extension. A blank stem
  // falls back to "root", while ".json" counts as a stem and stays whole.
  EXPECT_EQ(json_root_name("/t/orders.json"), "orders");
  EXPECT_EQ(json_root_name("/t/data.jsonl"), "data");
  EXPECT_EQ(json_root_name("/t/   .json"), "root");
  EXPECT_EQ(json_root_name("/t/.json"), ".json");
}

// Covers the shapes in one document: a nested object, an array of objects, an array of plain
// values, an empty array and a null. The second record lacks the city, which must end as NULL.
constexpr const char* kOrdersJson = R"([
  {"id": 1, "customer": {"name": "Ann", "city": "Oslo"},
   "items": [{"sku": "A1", "qty": 2}, {"sku": "B2", "qty": 1}], "note": null},
  {"id": 2, "customer": {"name": "Bo"}, "items": [], "tags": ["x", "y"]}
])";

TEST(Xml2DbJson, WorkedExampleScanModelAndRows) {
  Files files;
  const std::string path = files.write("orders.json", kOrdersJson);
  const Xml2DbScan scan = analyze_json_file(path, false);
  // Two records, two customer objects, two items and two tags make eight. The null note and the
  // empty items array add nothing.
  EXPECT_EQ(scan.elements_scanned, 8u);
  const Xml2DbModel m = build_xml2db_model(scan, "", DbType::postgres);
  // The customer object is flattened into customer_city and customer_name, and each array becomes
  // a child table. The note gets no column because its only value is null.
  EXPECT_EQ(describe(m),
            "orders#2:customer_city Varchar4,customer_name Varchar3,id Integer | "
            "items(orders:orders_id)#2:qty Integer,sku Varchar2 | tags(orders:orders_id)#2:_text "
            "Varchar1");

  // The rows come grouped by record and laid out after the model, so the model has to be built
  // from the same file.
  auto records = read_json_records(path, false, m);
  ASSERT_EQ(records.size(), 2u);
  auto text = [](const std::vector<JsonRecordRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      std::vector<std::string> cells;
      for (const auto& c : r.cells) cells.push_back(c.value_or("NULL"));
      out.push_back(std::to_string(r.table) + ":" + core::join(cells, ","));
    }
    return core::join(out, " ");
  };
  // Cells are the row's _id, then the parent's id in a child table, then the columns in model
  // order. "1:2,1,1,B2" is table 1, row 2, order 1, qty 1, sku B2.
  EXPECT_EQ(text(records[0]), "0:1,Oslo,Ann,1 1:1,1,2,A1 1:2,1,1,B2");
  // Ids run on across records but separately per table: this order is number 2, while its tags,
  // the first in their table, start at 1.
  EXPECT_EQ(text(records[1]), "0:2,NULL,Bo,2 2:1,2,x 2:2,2,y");
}

// A number keeps the text the file wrote wherever a double would change its
// value; one a double holds exactly in value reads as before.
TEST(Xml2DbJson, NumbersADoubleCannotHoldKeepTheirText) {
  Files files;
  // 0.10000000000000000555 would collapse to 0.1, 1e400 overflows a double and 1E-400 drops to
  // zero, so these keep their spelling down to the capital E. 1.50 and 1e21 lose nothing in value
  // and take the usual number form. The two 64-bit limits stay exact as integers.
  const std::pair<const char*, const char*> cases[] = {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-98765432109876543210.123456789", "-98765432109876543210.123456789"},
      {"0.10000000000000000555", "0.10000000000000000555"},
      {"1e400", "1e400"},
      {"1E-400", "1E-400"},
      {"0.1", "0.1"},
      {"1.50", "1.5"},
      {"1e21", "1e+21"},
      {"-0.0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
  };
  for (const auto& [number, want] : cases) {
    const std::string path = files.write("n.json", std::string("[{\"v\": ") + number + "}]");
    const auto model = build_xml2db_model(analyze_json_file(path, false), "", DbType::postgres);
    const auto records = read_json_records(path, false, model);
    ASSERT_EQ(records.size(), 1u) << number;
    ASSERT_EQ(records[0].size(), 1u) << number;
    // The cells are the _id and the single column v, so back() is the value under test.
    EXPECT_EQ(records[0][0].cells.back(), ImportCell(want)) << number;
  }
}

TEST(Xml2DbJson, ShapesAndNumbers) {
  Files files;
  // The file is always t.json, which names the root table t. A null in an array still makes a row,
  // hence three rows for [1, 2, null], and booleans count as integers. 1.0 stays text because its
  // spelling fails the float test. In the last case v is both a plain value and an array, so it
  // becomes a column of t and also a child table with the same name.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "t#0:"},
      {"[1, 2, null]", "t#3:_text Integer"},
      {R"({"data": [{"a": 1}, {"a": 2}]})", "t#1: | data(t:t_id)#2:a Integer"},
      {R"([{"zeta": 1, "alpha": 2}])", "t#1:alpha Integer,zeta Integer"},
      {R"([{"v": 1.5}, {"v": 2}])", "t#2:v Float"},
      {R"([{"v": 1.0}, {"v": 2.0}])", "t#2:v Varchar3"},
      {R"([{"v": true}, {"v": false}])", "t#2:v Integer"},
      // a string keeps its spaces
      {R"([{"v": "  "}, {"v": ""}, {"w": "a"}])", "t#3:v Varchar2,w Varchar1"},
      // a column that holds the empty text is a text column
      {R"([{"v": ""}, {"v": 1}, {"w": 2}, {"w": ""}])", "t#4:v Varchar1,w Varchar1"},
      {R"([{"v": {"a": 1}}, {"v": [{"a": 2}]}])", "t#2: | v(t:t_id)#2:a Integer"},
      {R"([{"v": 5}, {"v": [6, 7]}])", "t#2:v Integer | v(t:t_id)#2:_text Integer"},
  };
  // A model compares as one string, so the alphabetical column order is checked too: zeta is
  // written first in its document and comes second.
  for (const auto& [doc, model] : cases)
    EXPECT_EQ(describe(build_xml2db_model(analyze_json_file(files.write("t.json", doc), false), "",
                                          DbType::sqlite)),
              model)
        << doc;

  // 127 levels are read, 128 refused.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(analyze_json_file(files.write("t.json", nested(127)), false));
  EXPECT_EQ(error_text([&] {
              analyze_json_file(files.write("t.json", nested(128)), false);
            }).rfind("JSON error: ", 0),
            0u);
  // The depth limit holds for each line of a JSON Lines file as well, and the message then names
  // the line.
  EXPECT_EQ(error_text([&] {
              analyze_json_file(files.write("t.jsonl", "1\n" + nested(128)), true);
            }).rfind("JSON error on line 2: ", 0),
            0u);
}

TEST(Xml2DbJson, LinesAndTheirErrors) {
  Files files;
  // A line holding an array is one record; its last value wins.
  const std::string path = files.write("t.ndjson", "{\"a\": 1}\r\n\n  \n[{\"a\": 2}, {\"a\": 3}]");
  const Xml2DbModel m = build_xml2db_model(analyze_json_file(path, true), "", DbType::sqlite);
  EXPECT_EQ(describe(m), "t#2:a Integer");
  const auto records = read_json_records(path, true, m);
  ASSERT_EQ(records.size(), 2u);
  // The second record has _id 2, and its a is 3 from the last object in the array, not 2.
  EXPECT_EQ(records[1][0].cells, (ImportRow{"2", "3"}));

  EXPECT_EQ(error_text([&] {
              analyze_json_file(files.write("t.jsonl", "{}\n\n{\"a\" 1}\n"), true);
            }).rfind("JSON error on line 3: ", 0),
            0u);
  // The byte 0xFF never occurs in UTF-8, so the line is refused as unreadable before its JSON is
  // judged.
  EXPECT_EQ(error_text([&] { analyze_json_file(files.write("t.jsonl", "{}\n\"\xff\"\n"), true); }),
            "Cannot read line 2: stream did not contain valid UTF-8");
  // A whole-file document may hold one value only, and the stray x after it is an error. Here the
  // line is part of the parser's message and not of the prefix, so it is searched for separately.
  const std::string whole =
      error_text([&] { analyze_json_file(files.write("t.json", "{\"a\": 1}\n x"), false); });
  EXPECT_EQ(whole.rfind("JSON error: ", 0), 0u) << whole;
  EXPECT_NE(whole.find("line 2"), std::string::npos) << whole;
  // An empty file is no JSON value and is refused, unlike an empty line in a JSON Lines file,
  // which is skipped.
  EXPECT_EQ(error_text([&] {
              analyze_json_file(files.write("t.json", ""), false);
            }).rfind("JSON error: ", 0),
            0u);
}

TEST(Xml2DbXmlRows, ParentIdsAndPlacement) {
  Files files;
  // The second item has a child, so its text pieces are joined and trimmed to "y z". id2 is empty
  // wherever it occurs and b never has a value, so neither becomes a column.
  const std::string path =
      files.write("o.xml",
                  "<orders><order id='1'><item>x</item><item> y <b/>z </item></order>"
                  "<order id='2' id2=''><item><![CDATA[&lt;]]></item></order></orders>");
  const Xml2DbModel m = build_xml2db_model(analyze_xml_file(path), "", DbType::mariadb);
  std::vector<std::string> got;
  // The sink gets the table's index and the cells in column order: _id, parent id, then values.
  // The index has to refer to the same model the reader was given.
  read_xml_rows(
      path, m,
      [&](std::size_t t, ImportRow cells) {
        std::vector<std::string> c;
        for (const auto& v : cells) c.push_back(v.value_or("NULL"));
        got.push_back(m.tables[t].name + ":" + core::join(c, ","));
      },
      [] {});
  // Children reach the sink before their parents.
  EXPECT_EQ(got, (std::vector<std::string>{"item:1,1,x", "item:2,1,y z", "order:1,1,1",
                                           "item:3,2,&lt;", "order:2,1,2", "orders:1"}));
}

TEST(Xml2DbDdl, StatementsPerEngine) {
  Files files;
  // Gives a root without columns and a child with one column each of Integer, Varchar3 and Float;
  // "2" fits the float column beside "1.5".
  const Xml2DbModel m = xml_model(files, "<r><c n='1' t='abc' f='1.5'/><c n='2' t='x' f='2'/></r>");
  // The MySQL family gets the index inside CREATE TABLE, and a given database name qualifies the
  // table.
  EXPECT_EQ(
      import_create_table_sql(m, 1, DbType::mariadb, true, "db"),
      "CREATE TABLE `db`.`c` (\n  `_id` BIGINT UNSIGNED NOT NULL,\n  `r_id` BIGINT UNSIGNED "
      "DEFAULT NULL,\n"
      "  `n` BIGINT DEFAULT NULL,\n  `t` VARCHAR(3) DEFAULT NULL,\n  `f` DOUBLE DEFAULT NULL,\n"
      "  PRIMARY KEY (`_id`),\n  KEY `idx_c_1` (`r_id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  EXPECT_EQ(import_create_table_sql(m, 0, DbType::mariadb, true),
            "CREATE TABLE `r` (\n  `_id` BIGINT UNSIGNED NOT NULL,\n  PRIMARY KEY (`_id`)\n) "
            "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  // SQLite cannot add a foreign key to an existing table, so the reference has to stand in CREATE
  // TABLE itself. The Varchar size is dropped, as the column is plain TEXT.
  EXPECT_EQ(import_create_table_sql(m, 1, DbType::sqlite, true),
            "CREATE TABLE \"c\" (\n  \"_id\" INTEGER NOT NULL,\n  \"r_id\" INTEGER DEFAULT "
            "NULL REFERENCES \"r\"(\"_id\"),\n"
            "  \"n\" INTEGER DEFAULT NULL,\n  \"t\" TEXT DEFAULT NULL,\n  \"f\" REAL DEFAULT "
            "NULL,\n  PRIMARY KEY (\"_id\")\n)");
  EXPECT_EQ(
      import_create_table_sql(m, 1, DbType::mssql, false),
      "CREATE TABLE [c] (\n  [_id] BIGINT NOT NULL,\n  [r_id] BIGINT DEFAULT NULL,\n  [n] BIGINT "
      "DEFAULT NULL,\n"
      "  [t] NVARCHAR(3) DEFAULT NULL,\n  [f] FLOAT(53) DEFAULT NULL,\n  PRIMARY KEY ([_id])\n)");

  // A root table has no parent and gets no statements even with relations on. With relations off,
  // the next call shows the same for a child.
  EXPECT_EQ(import_relation_statements(m, 0, DbType::postgres, true), std::vector<std::string>{});
  EXPECT_EQ(import_relation_statements(m, 1, DbType::mariadb, false), std::vector<std::string>{});
  EXPECT_EQ(
      import_relation_statements(m, 1, DbType::mariadb, true, "db"),
      std::vector<std::string>{"ALTER TABLE `db`.`c` ADD CONSTRAINT `fk_c_1` FOREIGN KEY (`r_id`) "
                               "REFERENCES `db`.`r`(`_id`) ON DELETE RESTRICT ON UPDATE RESTRICT"});
  // PostgreSQL has no index clause in CREATE TABLE, so the index is a statement of its own and
  // comes before the foreign key.
  EXPECT_EQ(
      import_relation_statements(m, 1, DbType::postgres, true, "s"),
      (std::vector<std::string>{
          "CREATE INDEX \"idx_c_1\" ON \"s\".\"c\" (\"r_id\")",
          "ALTER TABLE \"s\".\"c\" ADD CONSTRAINT \"fk_c_1\" FOREIGN KEY (\"r_id\") REFERENCES "
          "\"s\".\"r\"(\"_id\") ON DELETE RESTRICT ON UPDATE RESTRICT"}));
  // Only the index is left to do here, because the reference is already part of the SQLite table.
  EXPECT_EQ(import_relation_statements(m, 1, DbType::sqlite, true),
            std::vector<std::string>{"CREATE INDEX \"idx_c_1\" ON \"c\" (\"r_id\")"});
  // SQL Server has no RESTRICT, so NO ACTION takes its place.
  EXPECT_EQ(import_relation_statements(m, 1, DbType::mssql, true),
            (std::vector<std::string>{
                "CREATE INDEX [idx_c_1] ON [c] ([r_id])",
                "ALTER TABLE [c] ADD CONSTRAINT [fk_c_1] FOREIGN KEY ([r_id]) REFERENCES "
                "[r]([_id]) ON DELETE NO ACTION ON UPDATE NO ACTION"}));
  EXPECT_EQ(import_drop_table_sql(m, 1, DbType::mssql),
            "IF OBJECT_ID(N'[c]', N'U') IS NOT NULL DROP TABLE [c]");
  // The name stands in two places with different quoting: in the string literal the apostrophe is
  // doubled, and in the bracketed identifier the closing bracket is.
  EXPECT_EQ(import_create_database_sql(DbType::mssql, "o'b]x"),
            "IF DB_ID(N'o''b]x') IS NULL CREATE DATABASE [o'b]]x]");
  EXPECT_EQ(import_create_database_sql(DbType::mariadb, "a`b"),
            "CREATE DATABASE IF NOT EXISTS `a``b` DEFAULT CHARSET utf8mb4");

  Xml2DbColumn longtext{"l", {ColumnKind::LongText, 0}};
  EXPECT_EQ(import_column_type(longtext, DbType::mysql), "LONGTEXT");
  EXPECT_EQ(import_column_type(longtext, DbType::postgres), "TEXT");
  EXPECT_EQ(import_column_type(longtext, DbType::mssql), "NVARCHAR(MAX)");
}

TEST(Xml2DbDdl, AnalysisAnswerWithPreviewAndSummaries) {
  Files files;
  const std::string path = files.write("o.xml", kOrders);
  records::Xml2DbOptions options;
  const auto answer = boost::json::parse(xml2db_analyze(path, DbType::postgres, options));
  // The columns listed here include the generated key and the parent key, which the model keeps
  // apart from its own columns.
  EXPECT_EQ(
      boost::json::serialize(answer.at("tables").at(0)),
      R"({"name":"orders","parent":null,"est_rows":1,"columns":[{"name":"_id","col_type":"BIGINT PK","is_fk":false}]})");
  // The second and third pieces need different raw string delimiters: the text VARCHAR(1) is
  // followed by a quote, which would end a plain R"(...)" early.
  EXPECT_EQ(
      boost::json::serialize(answer.at("tables").at(2)),
      R"({"name":"item","parent":"order","est_rows":3,"columns":[{"name":"_id","col_type":"BIGINT PK","is_fk":false},)"
      R"j({"name":"order_id","col_type":"BIGINT","is_fk":true},{"name":"_text","col_type":"VARCHAR(1)","is_fk":false}]})j");
  EXPECT_EQ(answer.at("root"), "orders");
  EXPECT_EQ(answer.at("elements_scanned"), 6);
  const std::string ddl(answer.at("ddl").as_string());
  // Statements are separated by an empty line, while the lines inside a CREATE TABLE are separated
  // by a single break. That makes the double break a reliable place to split.
  EXPECT_EQ(ddl.substr(0, ddl.find("\n\n")), "DROP TABLE IF EXISTS \"orders\";");
  EXPECT_EQ(
      ddl.substr(ddl.rfind("\n\n") + 2),
      "ALTER TABLE \"item\" ADD CONSTRAINT \"fk_item_1\" FOREIGN KEY (\"order_id\") REFERENCES "
      "\"order\"(\"_id\") ON DELETE RESTRICT ON UPDATE RESTRICT;");
  // 3 drops, 3 creates, 2 indexes and 2 foreign keys.
  std::size_t statements = 1;
  // Counts separators, of which there is one fewer than statements, so the count starts at 1.
  // Moving on by 2 steps over the separator just found.
  for (std::size_t at = ddl.find("\n\n"); at != std::string::npos; at = ddl.find("\n\n", at + 2))
    ++statements;
  EXPECT_EQ(statements, 10u);
  options.drop_existing = false;
  options.relations = false;
  const std::string bare(
      boost::json::parse(xml2db_analyze(path, DbType::mariadb, options)).at("ddl").as_string());
  EXPECT_EQ(bare.find("DROP"), std::string::npos);
  EXPECT_EQ(bare.find("ALTER"), std::string::npos);
  // With relations off, the foreign keys go but the MySQL family still gets its index, since that
  // is part of CREATE TABLE.
  EXPECT_NE(bare.find("KEY `idx_item_1` (`order_id`)"), std::string::npos);
}

TEST(Xml2DbDdl, SqlServerInsertsOf200LiteralRows) {
  Files files;
  const Xml2DbModel m = xml_model(files, "<r><c n='a'/><c n='b'/></r>", "", DbType::mssql);
  std::vector<ImportRow> rows;
  // 450 rows make two full statements of 200 and a last one of 50. Only the first row has a text,
  // with an apostrophe in it; the others have NULL there.
  for (int i = 1; i <= 450; ++i)
    rows.push_back({std::to_string(i), "1", i == 1 ? ImportCell("O'Brien") : std::nullopt});
  const auto statements = mssql_insert_statements(m, 1, rows);
  ASSERT_EQ(statements.size(), 3u);
  // Numbers are written as text literals too, an apostrophe is doubled, and NULL stands without
  // quotes.
  EXPECT_EQ(statements[0].rfind("INSERT INTO [c] ([_id], [r_id], [n]) VALUES (N'1', N'1', "
                                "N'O''Brien'), (N'2', N'1', NULL), ",
                                0),
            0u);
  // The separator is four characters long; moving on by three keeps the opening parenthesis of the
  // last row.
  EXPECT_EQ(statements[2].substr(statements[2].rfind("), (") + 3), "(N'450', N'1', NULL)");
  // One parenthesis opens the column list and 200 open the rows.
  EXPECT_EQ(std::count(statements[1].begin(), statements[1].end(), '('), 201);
}

}  // namespace
}  // namespace quorsql::import
