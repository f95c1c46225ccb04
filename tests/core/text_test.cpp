/*
 * Checks the ASCII text helpers and the strict number parsers: folding and comparing letters,
 * trimming, and reading integers and floating-point text. Larger sets of inputs run through a loop
 * that prints the failing input. Refused text comes back as std::nullopt, which keeps it apart
 * from a parsed zero. The tests share no state, so their order does not matter.
 */
#include "core/text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace quorsql::core {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // C3 84 and C3 A4 are Ä and ä in UTF-8; a fold that knew more than ASCII would turn one into the
  // other.
  EXPECT_EQ(ascii_lower("SELECT Ab_9 \xC3\x84"), "select ab_9 \xC3\x84");
  EXPECT_EQ(ascii_upper("select ab_9 \xC3\xA4"), "SELECT AB_9 \xC3\xA4");
  // The bytes next to the letter ranges stay as they are.
  EXPECT_EQ(ascii_lower("@[`{"), "@[`{");
  EXPECT_EQ(ascii_upper("@[`{"), "@[`{");
}

TEST(AsciiCase, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    bool equals, starts, contains;
  };
  // The order matters for the last two answers: they ask whether a starts with or contains b, so
  // an empty b matches. In the final row '@' (0x40) and '`' (0x60) differ only by the bit that
  // separates letter cases, so folding by that bit alone would wrongly call them equal.
  const Case cases[] = {
      {"NO_ACTION", "no_action", true, true, true},
      {"MariaDB-log", "mariadb", false, true, true},
      {"10.11.6-MariaDB", "mariadb", false, false, true},
      {"abc", "abcd", false, false, false},
      {"", "", true, true, true},
      {"abc", "", false, true, true},
      {"\xC3\x84", "\xC3\xA4", false, false, false},  // no Unicode folding
      {"a@", "A`", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iequals_ascii(c.a, c.b), c.equals) << c.a << " / " << c.b;
    EXPECT_EQ(istarts_with_ascii(c.a, c.b), c.starts) << c.a << " / " << c.b;
    EXPECT_EQ(icontains_ascii(c.a, c.b), c.contains) << c.a << " / " << c.b;
  }
}

TEST(TrimAscii, CutsTheBlankSetAtBothEnds) {
  EXPECT_EQ(trim_ascii(" \t\r\n\v\fvalue x\f\v\n\r\t "), "value x");
  EXPECT_EQ(trim_ascii(" \t "), "");
  EXPECT_EQ(trim_ascii(""), "");
  // No-break space is no ASCII space.
  EXPECT_EQ(trim_ascii("\xC2\xA0x "), "\xC2\xA0x");
  // kWebAsciiSpace leaves out the vertical tab, which the default set cuts.
  EXPECT_EQ(trim_ascii("\vutf-8\v", kWebAsciiSpace), "\vutf-8\v");
  EXPECT_EQ(trim_ascii("\f utf-8\r\n", kWebAsciiSpace), "utf-8");
  // With a set of its own, trimming stops at the '\r', so the blank before it stays too.
  EXPECT_EQ(trim_ascii("\t 127.0.0.1:8 \r", " \t"), "127.0.0.1:8 \r");
}

TEST(ParseInteger, AcceptsOnlySignAndDigitsInRange) {
  EXPECT_EQ(parse_integer<int64_t>("+12"), 12);
  EXPECT_EQ(parse_integer<int64_t>("-3"), -3);
  EXPECT_EQ(parse_integer<int64_t>("007"), 7);
  EXPECT_EQ(parse_integer<int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_integer<int64_t>("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", "12a", " 1", "1 ", "+-3", "-+3", "--3", "0x10", "1e3",
                          "9223372036854775808", "-9223372036854775809", "99999999999999999999"})
    EXPECT_EQ(parse_integer<int64_t>(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_integer<uint32_t>("+7"), 7u);
  EXPECT_EQ(parse_integer<uint32_t>("4294967295"), 4294967295u);
  // Even "-0" is refused for an unsigned type, though its value would fit.
  for (const char* bad : {"-1", "-0", "4294967296", "ab", ""})
    EXPECT_EQ(parse_integer<uint32_t>(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_integer<int>("-07"), -7);
}

TEST(ParseDigits, TakesNoSign) {
  EXPECT_EQ(parse_digits<uint32_t>("4096"), 4096u);
  EXPECT_EQ(parse_digits<uint16_t>("65535"), 65535u);
  for (const char* bad : {"+5", "-5", "", "5x", "65536"})
    EXPECT_EQ(parse_digits<uint16_t>(bad), std::nullopt) << bad;
}

TEST(FloatingText, ReadsServerFormsWhateverTheLocale) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Numbers out of range are not refused: 1e400 becomes infinity and -1e-400 becomes negative
  // zero.
  const Case cases[] = {
      {"0.5", 0.5},          {"-0.5", -0.5},       {"+1.5", 1.5},          {"1e3", 1000.0},
      {"2.5E-3", 0.0025},    {"Infinity", inf},    {"-inf", -inf},         {"1e400", inf},
      {"-1.5e400", -inf},    {"1e-400", 0.0},      {"-1e-400", -0.0},      {"0.000001e-400", 0.0},
      {"0,5", std::nullopt}, {"", std::nullopt},   {"+", std::nullopt},    {"+-1", std::nullopt},
      {" 1", std::nullopt},  {"1 ", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = parse_double(c.text);
    // A mismatch must end the test here, because both optionals are dereferenced below.
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (!v) continue;
    EXPECT_EQ(*v, *c.value) << c.text;
    // -0.0 == 0.0 holds, so only the sign bit tells them apart.
    EXPECT_EQ(std::signbit(*v), std::signbit(*c.value)) << c.text;
  }
  // NaN is unequal to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(*parse_double("NaN")));
  EXPECT_EQ(parse_float("0.1"), 0.1f);
  EXPECT_EQ(parse_float("1e39"), std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace quorsql::core
