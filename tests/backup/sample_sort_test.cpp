// The order of sample rows: key literals compared as numbers or texts, a
// strict weak order for any mix of them (std::stable_sort relies on it),
// and each key collected once. Also built under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "backup/sample_rows.hpp"

namespace quorsql::backup {
namespace {

TEST(SampleKeys, CompareKeyValues) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"9", "10", -1},      {"'9'", "'10'", -1},      {"10a", "9a", -1},
      {"N'x'", "'x'", 0},   {"NULL", "NULL", 0},      {"NULL", "NULM", -1},
      {"-1.5", "1e-3", -1}, {"1", "1.0", 0},          {"-0", "0", 0},
      {"+2", "'2'", 0},     {"inf", "1e308", 1},      {"-Infinity", "-1e308", -1},
      {"nan", "NaN", 0},    {"nan", "inf", 1},        {"NaN", "abc", -1},
      {"9", "9a", -1},      {"'a''b'", "'a''c'", -1}, {"'", "''", 1},
      {"''", "'x'", -1},    {"1e999", "inf", 0},      {"1.", ".5", 1},
      {"1e", "1", 1},       {" 1", "1", 1},           {"nan(1)", "0", 1},
      {"'10'", "abc", -1},  {"abc", "abd", -1},       {"ab", "abc", -1},
  };
  for (const auto& c : cases) {
    const int ab = compare_key_values(c.a, c.b), ba = compare_key_values(c.b, c.a);
    EXPECT_EQ((ab > 0) - (ab < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ((ba > 0) - (ba < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

// Irreflexive, transitive, and equivalence transitive over a pool that
// mixes every kind of key: what the spelled-out rule "numbers by value,
// otherwise bytes" broke (9 < 10 < 1a < 9).
TEST(SampleKeys, ComparatorIsAStrictWeakOrder) {
  const std::vector<std::string> pool = {
      "9",   "10",  "1a",   "9a",  "'10'", "N'9'", "abc", "",    "'",  "NULL", "nan",
      "NaN", "inf", "-inf", "0",   "-0",   "1.0",  "1",   "1e3", "x",  "'x'",  "N'x'",
      "1e",  ".5",  "0.5",  "+.5", "''",   "'1a'", "Z",   "z",   "-1", "-10"};
  auto less = [](const std::string& a, const std::string& b) {
    return compare_key_values(a, b) < 0;
  };
  auto equiv = [&](const std::string& a, const std::string& b) {
    return !less(a, b) && !less(b, a);
  };
  for (const auto& a : pool) {
    EXPECT_FALSE(less(a, a)) << a;
    for (const auto& b : pool)
      for (const auto& c : pool) {
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c)) << a << " < " << b << " < " << c;
        }
        if (equiv(a, b) && equiv(b, c)) {
          EXPECT_TRUE(equiv(a, c)) << a << " ~ " << b << " ~ " << c;
        }
      }
  }
}

SampleTable keyed(std::vector<size_t> positions) {
  SampleTable t;
  t.key_positions = std::move(positions);
  return t;
}

TEST(SampleKeys, RowsOncePerKeyThenSortedStably) {
  SampleTable t = keyed({1, 0});
  EXPECT_TRUE(add_sample_row(t, {"1", "'b'", "first"}));
  EXPECT_FALSE(add_sample_row(t, {"1", "'b'", "other values, same key"}));
  EXPECT_TRUE(add_sample_row(t, {"10", "'a'", "x"}));
  EXPECT_TRUE(add_sample_row(t, {"9", "'a'", "y"}));
  EXPECT_TRUE(add_sample_row(t, {"2", "N'b'", "z"}));
  EXPECT_TRUE(add_sample_row(t, {"5", "'b'", "'5' and 5 are different keys"}));
  EXPECT_TRUE(add_sample_row(t, {"'5'", "'b'", "w"}));
  sort_rows_by_key(t);
  std::vector<std::string> third;
  for (const auto& r : t.rows) third.push_back(r[2]);
  EXPECT_EQ(third, (std::vector<std::string>{"y", "x", "first", "z", "'5' and 5 are different keys",
                                             "w"}));

  // Without a key the whole row is the key and the order stays as added.
  SampleTable plain = keyed({});
  EXPECT_TRUE(add_sample_row(plain, {"2", "b"}));
  EXPECT_TRUE(add_sample_row(plain, {"1", "a"}));
  EXPECT_FALSE(add_sample_row(plain, {"2", "b"}));
  sort_rows_by_key(plain);
  EXPECT_EQ(plain.rows, (std::vector<dump_text::ValueRow>{{"2", "b"}, {"1", "a"}}));
  EXPECT_EQ(project_row({"a", "b", "c"}, {2, 0}), (KeyTuple{"c", "a"}));
}

// Many rows of mixed keys: the sort must neither crash nor lose a row,
// and rows with equal keys keep the order they were added in.
TEST(SampleKeys, LargeMixedSortKeepsEveryRowInStableOrder) {
  const std::vector<std::string> kinds = {"7",   "'7'", "N'7'", "7a",   "abc", "nan", "-inf",
                                          "1e3", "",    "'x'",  "NULL", "0.5", "10",  "9"};
  std::mt19937 rng(42);
  // The first column repeats; the second keeps every row's key unique.
  SampleTable t = keyed({0, 1});
  for (int i = 0; i < 20000; ++i)
    add_sample_row(t, {kinds[rng() % kinds.size()], std::to_string(i)});
  ASSERT_EQ(t.rows.size(), 20000u);
  SampleTable by_first = t;
  by_first.key_positions = {0};
  sort_rows_by_key(by_first);
  ASSERT_EQ(by_first.rows.size(), 20000u);
  for (size_t i = 1; i < by_first.rows.size(); ++i) {
    const auto& a = by_first.rows[i - 1];
    const auto& b = by_first.rows[i];
    const int c = compare_key_values(a[0], b[0]);
    ASSERT_LE(c, 0) << a[0] << " before " << b[0];
    if (c == 0) {
      ASSERT_LT(std::stoi(a[1]), std::stoi(b[1])) << "equal keys out of order";
    }
  }
}

}  // namespace
}  // namespace quorsql::backup
