/*
 * Checks the functions that turn raw catalog rows into routines, triggers, charsets and
 * collations, using literal rows and no database. The cases concentrate on null, empty and short
 * rows, because the sources treat them differently and merging the mappers would change results.
 */
#include "catalog/row_mappers.hpp"

#include <gtest/gtest.h>

namespace quorsql::catalog {
namespace {

constexpr std::nullopt_t N = std::nullopt;

// Reduces routines to name and kind, so that the comparisons rest on these two fields alone.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<FunctionInfo>& fs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : fs) out.emplace_back(f.name, f.kind);
  return out;
}
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(RoutineRows, EdgesDifferPerSource) {
  const TextRows upper{{"ROUTINE_NAME", "ROUTINE_TYPE"},
                       {{"f", "FUNCTION"}, {"", "PROCEDURE"}, {"p", N}}};
  // The row with an empty name is skipped, while a null type is kept as an empty kind.
  EXPECT_EQ(pairs(mysql_routine_rows(upper)), (Pairs{{"f", "FUNCTION"}, {"p", ""}}));
  const TextRows lower{{"routine_name", "routine_type"}, {{"f", "FUNCTION"}, {N, "x"}}};
  EXPECT_EQ(pairs(tunnel_routine_rows(lower)), (Pairs{{"f", "FUNCTION"}}));
  // The tunnel mapper must find its columns under lower-case and upper-case headers alike.
  EXPECT_EQ(pairs(tunnel_routine_rows(upper)), (Pairs{{"f", "FUNCTION"}, {"p", ""}}));

  const TextRows pg{{"routine_name", "routine_type"}, {{"f", N}, {"", "PROCEDURE"}}};
  // The PostgreSQL mapper differs on both points: a null type becomes FUNCTION, and the empty name
  // is kept.
  EXPECT_EQ(pairs(pg_routine_rows(pg)), (Pairs{{"f", "FUNCTION"}, {"", "PROCEDURE"}}));

  // "P " carries the trailing blank of a two-character type column and must still count as a
  // procedure, as does PC. The other codes and a null type become FUNCTION, and a null name is
  // kept as an empty string.
  EXPECT_EQ(pairs(mssql_routine_rows({{"a", "P "},
                                      {"b", "PC"},
                                      {"c", "FN"},
                                      {"d", "IF"},
                                      {"e", "TF"},
                                      {"f", "FS"},
                                      {"g", "FT"},
                                      {N, N}})),
            (Pairs{{"a", "PROCEDURE"},
                   {"b", "PROCEDURE"},
                   {"c", "FUNCTION"},
                   {"d", "FUNCTION"},
                   {"e", "FUNCTION"},
                   {"f", "FUNCTION"},
                   {"g", "FUNCTION"},
                   {"", "FUNCTION"}}));
}

TEST(CatalogRows, TriggerNamesCharsetsCollations) {
  // Null and empty trigger names are both dropped.
  EXPECT_EQ(mssql_trigger_name_rows({{"t1"}, {N}, {""}, {"t2"}}),
            (std::vector<std::string>{"t1", "t2"}));
  // The second row lacks its third cell, which is filled with an empty string instead of being
  // read past the end.
  EXPECT_EQ(tunnel_charset_rows({{"utf8mb4", "UTF-8 Unicode", "utf8mb4_general_ci"}, {"a", "b"}}),
            (std::vector<CharsetRow>{{"utf8mb4", "UTF-8 Unicode", "utf8mb4_general_ci"},
                                     {"a", "b", ""}}));
  // Unlike a trigger name, a null collation row is kept, with both fields empty.
  EXPECT_EQ(tunnel_collation_rows({{"c1", "cs"}, {N}}),
            (std::vector<CollationRow>{{"c1", "cs"}, {"", ""}}));
  const auto entries = table_collation_entries({{"t", N}, {"u", "utf8mb4_bin"}});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (TableCollationInfo{"t", "", {}}));
  EXPECT_EQ(entries[1].collation, "utf8mb4_bin");
}

}  // namespace
}  // namespace quorsql::catalog
