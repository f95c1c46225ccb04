/*
 * Checks that doubles and floats are written in plain decimal notation, however large or small,
 * with just enough digits to identify the value, and that finite doubles parse back unchanged.
 */
#include "engines/number_text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace quorsql::engines {
namespace {

TEST(PlainNumberText, ShortestDigitsWithoutExponent) {
  const std::pair<double, const char*> doubles[] = {
      {0.1, "0.1"},
      {1.0000000001, "1.0000000001"},
      {3.0, "3"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (auto [v, text] : doubles) {
    EXPECT_EQ(plain_double_text(v), text);
    // NaN compares unequal even to itself, so the round trip is left to finite values.
    if (std::isfinite(v)) {
      EXPECT_EQ(core::parse_double(plain_double_text(v)), v) << text;
    }
  }
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(plain_double_text(5e-324), "0." + std::string(323, '0') + "5");
  // Widened to double, 0.1f is 0.10000000149011612, so the digits must be chosen at float
  // precision.
  EXPECT_EQ(plain_float_text(0.1f), "0.1");
  EXPECT_EQ(plain_float_text(1e30f), "1000000000000000000000000000000");
  EXPECT_EQ(plain_float_text(16777216.0f), "16777216");
}

}  // namespace
}  // namespace quorsql::engines
