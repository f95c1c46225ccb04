// The field and name rules of the export files, as tables of cases.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "export/export_writer.hpp"
#include "export/small_sql.hpp"
#include "export/value_format.hpp"

namespace quorsql::exports {
namespace {

// Pins the exact text that the field, literal, name and number rules produce, by comparing each
// result with a hand-written or locally built expectation. The cases share no state and can run in
// any order. Delimited fields are checked through two forms, one returning a string and one
// appending to a buffer, which must agree. The later cases cover SQL literals by engine, numeric
// column flags, XML names and text, the cache's ORDER BY, and the parsing of integers and key
// values.
TEST(ValueFormat, DelimitedFieldQuotesOnlyWhenNeeded) {
  struct Case {
    std::string value, delimiter, quote, expected;
  } cases[] = {
      {"a,b", ",", "\"", "\"a,b\""},
      {"say \"hi\"", ",", "\"", "\"say \"\"hi\"\"\""},
      {"cr\ronly", ",", "\"", "\"cr\ronly\""},
      {"line\nbreak", ",", "\"", "\"line\nbreak\""},
      {"plain", ",", "\"", "plain"},
      {"a,b", ",", "", "a,b"},
      {"a;b", "", "'", "a;b"},
      {"it's", "", "'", "'it''s'"},
      {"x||y", "||", "\"", "\"x||y\""},
      {"x|y", "||", "\"", "x|y"},
  };
  // An empty quote turns quoting off, so a,b stays bare even though it holds the delimiter. An
  // empty delimiter leaves the quote character and line breaks as triggers. A delimiter of several
  // bytes counts only as a whole: x|y is not quoted for "||".
  for (const auto& c : cases)
    EXPECT_EQ(delimited_field(c.value, c.delimiter, c.quote), c.expected) << c.value;
}

// Fields are scanned thirty-two, sixteen and eight bytes at a time: a
// special byte must be found at every position of every length, and bytes
// that only resemble one (UTF-8, 0x80 and up, neighbours of the special
// bytes) must never cause quoting. The one-byte form the writers use for
// the usual options answers the same.
TEST(ValueFormat, DelimitedFieldFindsASpecialByteAnywhere) {
  const auto one_byte = [](std::string_view v, char delimiter, char quote) {
    std::string out;
    append_delimited_field(out, v, delimiter, quote);
    return out;
  };
  for (const std::string delimiter : {",", ";", ""}) {
    std::string specials = "\"\n\r" + delimiter;
    // Lengths up to 100 reach every mix of block sizes and leftover bytes: 63, for example, is 32
    // + 16 + 8 and a tail of 7.
    for (size_t len = 1; len <= 100; ++len)
      for (size_t at = 0; at < len; ++at)
        for (char special : specials) {
          std::string v(len, 'x');
          v[at] = special;
          // Only the quote character is doubled; a delimiter or line break goes out once, inside
          // the quotes.
          const std::string doubled = special == '"' ? "\"\"" : std::string(1, special);
          const std::string quoted = "\"" + v.substr(0, at) + doubled + v.substr(at + 1) + "\"";
          EXPECT_EQ(delimited_field(v, delimiter, "\""), quoted)
              << len << " " << at << " " << int(special);
          if (delimiter.size() == 1) {
            EXPECT_EQ(one_byte(v, delimiter[0], '"'), quoted)
                << len << " " << at << " " << int(special);
          }
        }
    // The literal is split after \x3A because a hex escape takes in every hex digit that follows,
    // and the letters a to f would join it.
    std::string plain =
        "\xC4\x8D\x80\xFF!#+-\x0B\x0C\x0E\x21\x2D\x3A"
        "abcdefghijkl\x01";
    while (plain.size() < 100) plain += plain;
    // The 27 bytes double to 54 and then 108, so prefixes from empty to 108 bytes are tried.
    for (size_t len = 0; len <= plain.size(); ++len) {
      EXPECT_EQ(delimited_field(plain.substr(0, len), delimiter, "\""), plain.substr(0, len));
      if (delimiter.size() == 1) {
        EXPECT_EQ(one_byte(plain.substr(0, len), delimiter[0], '"'), plain.substr(0, len));
      }
    }
  }
  EXPECT_EQ(one_byte("it's, \"so\"", ',', '\''), "'it''s, \"so\"'");
  EXPECT_EQ(one_byte("tab\there", '\t', '"'), "\"tab\there\"");
}

TEST(ValueFormat, SqlLiteralsByEngineAndNumericFlag) {
  using records::DbType;
  for (const char* bare : {"-12.50", "0", "1E+05", "3e-2"})
    EXPECT_EQ(export_sql_literal(DbType::mysql, std::string(bare), true), bare);
  // The numeric flag alone does not make a value bare; its text must also be a plain number. Left
  // bare, 1-2 would be evaluated as a subtraction and NaN read as a name.
  for (const char* quoted : {"1.", ".5", "+1", "1e", "0x1F", " 7", "", "NaN", "Infinity", "1-2"})
    EXPECT_EQ(export_sql_literal(DbType::postgres, std::string(quoted), true),
              "'" + std::string(quoted) + "'");
  EXPECT_EQ(export_sql_literal(DbType::mysql, std::string("42"), false), "'42'");
  EXPECT_EQ(export_sql_literal(DbType::mysql, std::nullopt, true), "NULL");
  const std::string tricky = "a\\'b";
  // The value is four characters: a, backslash, apostrophe, b. MariaDB reads a backslash in a
  // literal as an escape, so it is doubled there along with the apostrophe; the other engines here
  // double only the apostrophe.
  EXPECT_EQ(export_sql_literal(DbType::mariadb, tricky, false), "'a\\\\''b'");
  EXPECT_EQ(export_sql_literal(DbType::postgres, tricky, false), "'a\\''b'");
  EXPECT_EQ(export_sql_literal(DbType::sqlite, tricky, false), "'a\\''b'");
  EXPECT_EQ(export_sql_literal(DbType::mssql, tricky, false), "N'a\\''b'");
  // A line's closing CR, which the stock clients drop, stays in the value.
  const std::string lines = "a\r\nb";
  EXPECT_EQ(export_sql_literal(DbType::mysql, lines, false), "'a\\r\nb'");
  // SQLite literals have no backslash escapes, so the CR is joined on as char(13).
  EXPECT_EQ(export_sql_literal(DbType::sqlite, lines, false), "'a'||char(13)||'\nb'");
  EXPECT_EQ(export_sql_literal(DbType::postgres, lines, false), "'a\r\nb'");
}

// The type names the readers hand over (catalog words, PostgreSQL's result
// names, SQL Server's wire names): only numeric ones become spreadsheet
// numbers; a text or range whose name holds "tiny" or "int" stays text.
TEST(ValueFormat, NumericColumnsOfAnExport) {
  const std::vector<std::string> numbers = {"DOUBLE PRECISION",
                                            "TINYINT UNSIGNED",
                                            "bigint",
                                            "DECIMAL",
                                            "smallmoney",
                                            "INT4",
                                            "YEAR",
                                            "serial",
                                            "Intn",
                                            "Money4",
                                            "Decimaln",
                                            "Floatn"};
  const std::vector<std::string> texts = {"tinytext",   "TINYBLOB",  "INTERVAL", "POINT",
                                          "multipoint", "INT4RANGE", "INT4[]",   "varchar(20)",
                                          "DATE",       "Datetimen", ""};
  std::vector<std::string> types = numbers;
  types.insert(types.end(), texts.begin(), texts.end());
  // One column more than there are type names: it has none.
  const std::vector<bool> numeric = numeric_flags(types, types.size() + 1);
  ASSERT_EQ(numeric.size(), types.size() + 1);
  // The numeric names were put first, so an index below their count is the expected flag.
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(numeric[i], i < numbers.size()) << types[i];
  EXPECT_FALSE(numeric.back());
}

TEST(ValueFormat, XmlEncodingNameMatchesTheBytesWritten) {
  // The match is case-sensitive: only the lower-case utf-16le gives UTF-16, while the same name in
  // capitals falls back to UTF-8.
  EXPECT_EQ(xml_encoding_name("utf-16le"), "UTF-16");
  EXPECT_EQ(xml_encoding_name("UTF-16LE"), "UTF-8");
  EXPECT_EQ(xml_encoding_name("utf-16"), "UTF-8");
  EXPECT_EQ(xml_encoding_name("latin2"), "LATIN2");
  EXPECT_EQ(xml_encoding_name("windows-1250"), "WINDOWS-1250");
  EXPECT_EQ(xml_encoding_name(""), "UTF-8");
  EXPECT_EQ(xml_encoding_name("utf-8-bom"), "UTF-8");
}

TEST(ValueFormat, XmlElementNamesAreValidNames) {
  struct Case {
    std::string column, expected;
  } cases[] = {
      {"first name", "first_name"},
      {"xml_id", "_xml_id"},
      {"\xC4\x8Dvor", "\xC4\x8Dvor"},
      {"", "_"},
      {"2024", "_2024"},
      {"XmlData", "_XmlData"},
      {"a<b>&c", "a_b__c"},
      {"-x", "_-x"},
      {"x\xC2\xB2", "x_"},
      {"\xFF", "_"},
      {"ok.v-1", "ok.v-1"},
  };
  // A bad character becomes one underscore however many bytes it has: the two-byte superscript in
  // x² gives x_. A name that starts with a digit, a hyphen or "xml" in any case, which XML
  // reserves, gets an underscore in front.
  for (const auto& c : cases) EXPECT_EQ(xml_element_name(c.column), c.expected) << c.column;
}

TEST(ValueFormat, XmlTextNeverBreaksTheDocument) {
  // The explicit length keeps the embedded NUL, and 8 also takes in the literal's own terminator.
  // Both NULs and the form feed are dropped; the tab is legal in XML and stays.
  EXPECT_EQ(xml_text_escape(std::string("a\0b\fc\td", 8)), "abc\td");
  EXPECT_EQ(xml_text_escape("a<b&c>\"'"), "a&lt;b&amp;c&gt;\"'");
  // A parser turns a raw CR into a line feed, so only the character reference brings it back
  // unchanged.
  EXPECT_EQ(xml_text_escape("cr\r"), "cr&#13;");
  EXPECT_EQ(xml_text_escape("bad\xFF"), "bad\xEF\xBF\xBD");
  // These bytes are well-formed UTF-8 for U+FFFF, which XML forbids, so they are dropped and not
  // replaced like the invalid byte above.
  EXPECT_EQ(xml_text_escape("\xEF\xBF\xBF"), "");
  EXPECT_EQ(xml_escape_all("<&>\"'"), "&lt;&amp;&gt;&quot;&apos;");
}

TEST(ValueFormat, CacheSortOrderBy) {
  EXPECT_EQ(cache_sort_order_by(std::nullopt), "_row_id");
  const std::string v = "json_extract(data, '$[3]')";
  // Empty values rank 0, numeric-looking ones 1 and other text 2. Within rank 1 the REAL cast puts
  // 9 before 10, which text order would reverse; _row_id settles ties.
  EXPECT_EQ(cache_sort_order_by(records::CacheSort{3, false}),
            "CASE WHEN " + v + " IS NULL OR " + v + " = '' THEN 0 WHEN ltrim(" + v +
                ", '-') GLOB '[0-9]*' AND ltrim(" + v + ", '-') NOT GLOB '*[^0-9.]*' THEN 1 " +
                "ELSE 2 END ASC, CAST(" + v + " AS REAL) ASC, " + v +
                " COLLATE NOCASE ASC, _row_id");
}

TEST(ValueFormat, HeaderTimeIsUtc) {
  const std::string t = export_header_time();
  // Nineteen characters of date and time plus " UTC" make 23. Stopping here on a short string
  // keeps substr(19) from throwing.
  ASSERT_EQ(t.size(), 23u) << t;
  EXPECT_EQ(t.substr(4, 1), "-");
  EXPECT_EQ(t.substr(19), " UTC");
}

TEST(SmallSql, TrimmedIntegersAndKeyValues) {
  EXPECT_EQ(parse_trimmed_i64("+7"), 7);
  EXPECT_EQ(parse_trimmed_i64(" \xC2\xA0-9223372036854775808\t"), INT64_MIN);
  // One past INT64_MAX gives no value, though the same digits with a minus sign are INT64_MIN and
  // parse.
  EXPECT_EQ(parse_trimmed_i64("9223372036854775808"), std::nullopt);
  for (const char* bad : {"", "-", "1.5", "1 2", "+-1", "4x"})
    EXPECT_EQ(parse_trimmed_i64(bad), std::nullopt) << bad;
  // No key columns, a null key value and fewer values than columns are each refused.
  EXPECT_THROW(require_pk_values({}, {}), Error);
  EXPECT_THROW(require_pk_values({"a", "b"}, {std::string("1"), std::nullopt}), Error);
  EXPECT_THROW(require_pk_values({"a", "b"}, {std::string("1")}), Error);
  EXPECT_EQ(require_pk_values({"a"}, {std::string("x")}), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace quorsql::exports
