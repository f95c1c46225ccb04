/*
 * Checks how SQL Server cell values, names, key predicates, column types and result rows become
 * text, using values built in memory and no server. The cell table sends each value through two
 * functions, one for display text and one for a literal to put in SQL. The two forms differ in
 * quoting, in the T that joins date and time of the older datetime types, and in the digits of a
 * fraction. The tests share no state, so they can run in any order.
 */
#include "engines/mssql/mssql_values.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

namespace quorsql::engines::mssql {
namespace {

// One value with both expected forms. A null cell has no text at all (nullopt), which differs from
// an empty string, while its literal is the word NULL.
struct CellCase {
  const char* what;
  Cell cell;
  std::optional<std::string> text;
  std::string literal;
};

// Days from 0001-01-01 of a few dates.
constexpr uint32_t k20240501 = 739006;

TEST(MssqlValues, CellTextAndLiteral) {
  Guid g;
  // Byte i becomes the hex pair ii, so the expected string shows where each byte lands: the first
  // three groups come out reversed (33221100, 5544, 7766) and the last two in stored order.
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i * 17);
  // Money counts ten-thousandths, so 123400 is 12.34. DateTime holds days from 1900-01-01 and
  // ticks of 1/300 second, so tick 2 is 6.67 ms and prints .007. The second number of Time is its
  // scale: 360005 at scale 2 is 3600.05 seconds, or 01:00:00.05. A DateTimeOffset holds UTC and is
  // shifted by its minutes for output, so 23:30 with 120 prints 01:30 of the next day.
  const std::vector<CellCase> cases = {
      {"null bit", Null{}, std::nullopt, "NULL"},
      {"bit", true, "1", "1"},
      {"tinyint", uint8_t{255}, "255", "255"},
      {"negative bigint", int64_t{-9223372036854775807LL - 1}, "-9223372036854775808",
       "-9223372036854775808"},
      {"real 0.1", 0.1f, "0.1", "0.1"},
      {"float 1e20", 1e20, "100000000000000000000", "100000000000000000000"},
      {"nvarchar quote", std::string("O'Neil"), "O'Neil", "N'O''Neil'"},
      {"xml", Xml{"<a>'</a>"}, "<a>'</a>", "N'<a>''</a>'"},
      {"empty varbinary", Bytes{""}, "0x", "0x"},
      {"varbinary", Bytes{"\xAB\x01"}, "0xab01", "0xab01"},
      {"guid", g, "33221100-5544-7766-8899-aabbccddeeff", "'33221100-5544-7766-8899-aabbccddeeff'"},
      {"decimal", Decimal{12345, 2}, "123.45", "123.45"},
      {"decimal small", Decimal{5, 3}, "0.005", "0.005"},
      {"decimal negative", Decimal{-50, 2}, "-0.50", "-0.50"},
      {"decimal -0.5", Decimal{-5, 1}, "-0.5", "-0.5"},
      {"decimal scale 0", Decimal{7, 0}, "7.0", "7.0"},
      {"money 12.34", Money{123400}, "12.34", "12.34"},
      {"money 100", Money{1000000}, "100", "100"},
      {"money 0.0001", Money{1}, "0.0001", "0.0001"},
      // A float would print 922337203685477.6 here; the exact value is kept.
      {"money max", Money{INT64_MAX}, "922337203685477.5807", "922337203685477.5807"},
      {"money negative", Money{-123456}, "-12.3456", "-12.3456"},
      {"datetime last tick", DateTime{0, 25919999}, "1900-01-01 23:59:59.997",
       "'1900-01-01T23:59:59.997'"},
      {"datetime tick 1", DateTime{1, 1}, "1900-01-02 00:00:00.003", "'1900-01-02T00:00:00.003'"},
      {"datetime tick 2", DateTime{-1, 2}, "1899-12-31 00:00:00.007", "'1899-12-31T00:00:00.007'"},
      {"smalldatetime", SmallDateTime{0, 14 * 60 + 5}, "1900-01-01 14:05:00",
       "'1900-01-01T14:05:00'"},
      {"time(3)", Time{45296789, 3}, "12:34:56.789", "'12:34:56.7890000'"},
      {"time(7) trailing zero digits", Time{452967890000ull, 7}, "12:34:56.7890000",
       "'12:34:56.7890000'"},
      {"datetime2(2)", DateTime2{Date{k20240501}, Time{360005, 2}}, "2024-05-01 01:00:00.05",
       "'2024-05-01 01:00:00.0500000'"},
      {"offset with fraction", DateTimeOffset{{Date{k20240501}, Time{36001, 1}}, 0},
       "2024-05-01 01:00:00.1 +00:00", "'2024-05-01 01:00:00.1000000 +00:00'"},
      {"date", Date{k20240501}, "2024-05-01", "'2024-05-01'"},
      {"first date", Date{0}, "0001-01-01", "'0001-01-01'"},
      {"datetime2(0)", DateTime2{Date{k20240501}, Time{3600, 0}}, "2024-05-01 01:00:00",
       "'2024-05-01 01:00:00.0000000'"},
      {"offset across midnight",
       DateTimeOffset{{Date{k20240501}, Time{(23 * 60 + 30) * 60, 0}}, 120},
       "2024-05-02 01:30:00 +02:00", "'2024-05-02 01:30:00.0000000 +02:00'"},
      {"negative offset", DateTimeOffset{{Date{k20240501}, Time{3600, 0}}, -330},
       "2024-04-30 19:30:00 -05:30", "'2024-04-30 19:30:00.0000000 -05:30'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mssql_cell_text(c.cell), c.text) << c.what;
    EXPECT_EQ(mssql_value_literal(c.cell), c.literal) << c.what;
  }
}

TEST(MssqlValues, QuotingAndPredicates) {
  // The split is made at the first dot only, so later dots stay in the second part. Brackets in
  // the input count as part of the name, and each closing one is doubled.
  EXPECT_EQ(mssql_quote_name("a.b.c"), "[a].[b.c]");
  EXPECT_EQ(mssql_quote_name("Order]s"), "[Order]]s]");
  EXPECT_EQ(mssql_quote_name("[dbo].[T]"), "[[dbo]]].[[T]]]");
  EXPECT_EQ(mssql_quote_name(""), "[]");
  EXPECT_EQ(mssql_quote_name_literal("dbo.O'Neil"), "[dbo].[O''Neil]");
  // One key column gives an IN list. Several columns give one AND group per row, with parameters
  // numbered row by row, so values must be bound in that order: row 2 of (a, b) takes @P3 and @P4.
  EXPECT_EQ(mssql_key_predicate({"id"}, 3), "[id] IN (@P1, @P2, @P3)");
  EXPECT_EQ(mssql_key_predicate({"a]b"}, 1), "[a]]b] IN (@P1)");
  EXPECT_EQ(mssql_key_predicate({"a", "b"}, 2),
            "([a] = @P1 AND [b] = @P2) OR ([a] = @P3 AND [b] = @P4)");
  EXPECT_EQ(mssql_key_predicate({"a", "b"}, 1), "([a] = @P1 AND [b] = @P2)");
}

TEST(MssqlValues, TypeText) {
  // The length argument is in bytes and nvarchar uses two per character, so 100 becomes 50; -1
  // stands for max.
  EXPECT_EQ(mssql_type_text("nvarchar", 100, 0, 0), "nvarchar(50)");
  EXPECT_EQ(mssql_type_text("VARCHAR", -1, 0, 0), "VARCHAR(max)");
  EXPECT_EQ(mssql_type_text("varbinary", 16, 0, 0), "varbinary(16)");
  EXPECT_EQ(mssql_type_text("decimal", 17, 18, 2), "decimal(18, 2)");
  EXPECT_EQ(mssql_type_text("float", 8, 53, 0), "float(53)");
  EXPECT_EQ(mssql_type_text("datetime2", 8, 27, 7), "datetime2(7)");
  EXPECT_EQ(mssql_type_text("timestamp", 8, 0, 0), "rowversion");
  EXPECT_EQ(mssql_type_text("sysname", 256, 0, 0), "sysname");
  EXPECT_EQ(mssql_type_text("int", 4, 10, 0), "int");
}

TEST(MssqlValues, RowReaders) {
  auto cols = std::make_shared<Columns>(Columns{{"Level", {}}, {"MessageText", {}}});
  Row a{cols, {int32_t{16}, std::string("bad page")}};
  Row b{cols, {int32_t{10}, Null{}}};
  EXPECT_EQ(mssql_row_string(b, 1), "");
  EXPECT_EQ(mssql_first_text(Row{cols, {Null{}}}), std::nullopt);
  EXPECT_THROW(mssql_row_string(a, 0), Error);  // an int where text is read
  EXPECT_THROW(mssql_row_string(a, 5), Error);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Row a, at level 16, is reported; row b, at level 10 with a null message, adds no pair. Column
  // names are matched with case, so "messagetext" below finds nothing and the result is empty.
  EXPECT_EQ(mssql_check_message_rows({a, b}, {"Level", "MessageText"}),
            (Pairs{{"error", "bad page"}}));
  EXPECT_TRUE(mssql_check_message_rows({a}, {"Level", "messagetext"}).empty());
}

}  // namespace
}  // namespace quorsql::engines::mssql
