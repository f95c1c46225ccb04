// The condition a page read by keyset goes on from, written without a
// server; the server's own order is checked where the pages are read
// (tests/transfer, tests/export).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engines/mysql/mysql_keyset.hpp"

namespace quorsql::engines::mysql {
namespace {

using Last = std::vector<std::optional<std::string>>;

TEST(MysqlKeyset, RowsAfterTheLastRowInEachOrder) {
  // The two flags are descending, then nullable, as the expected texts below show: the first turns
  // > into <, the second brings in the IS NULL forms.
  const KeysetColumn id{"`id`", false, false};
  const KeysetColumn id2{"`b`", false, false};
  const KeysetColumn asc_null{"`s`", false, true};
  const KeysetColumn desc_null{"`s`", true, true};
  const KeysetColumn desc{"`s`", true, false};
  struct Case {
    const char* what;
    std::vector<KeysetColumn> columns;
    // One entry per key column, in key order, written as finished SQL literals: strings carry
    // their quotes, and nullopt stands for NULL.
    Last last;
    std::string sql;
  };
  // Each column adds one level: rows past its value, or rows equal to it that pass the condition
  // on the remaining columns. After (7, 'x'), the row (7, 'y') matches through the AND branch and
  // (8, 'a') through `id` > 7. NULL needs IS NULL in place of =, because a comparison with NULL is
  // never true.
  const std::vector<Case> cases = {
      {"one key column", {id}, {"7"}, "`id` > 7"},
      {"a two-column key", {id, id2}, {"7", "'x'"}, "(`id` > 7 OR (`id` = 7 AND `b` > 'x'))"},
      {"ascending, a value: NULLs came before it",
       {asc_null, id},
       {"'m'", "3"},
       "(`s` > 'm' OR (`s` = 'm' AND `id` > 3))"},
      {"ascending, NULL: every value comes after",
       {asc_null, id},
       {std::nullopt, "3"},
       "(`s` IS NOT NULL OR (`s` IS NULL AND `id` > 3))"},
      {"descending, a value: NULLs come last",
       {desc_null, id},
       {"'m'", "3"},
       "((`s` < 'm' OR `s` IS NULL) OR (`s` = 'm' AND `id` > 3))"},
      {"descending, NULL: only the rest of the NULLs",
       {desc_null, id},
       {std::nullopt, "3"},
       "(`s` IS NULL AND `id` > 3)"},
      {"descending without NULLs", {desc, id}, {"5", "3"}, "(`s` < 5 OR (`s` = 5 AND `id` > 3))"},
      {"nothing after the last NULL of a descending column alone",
       {desc_null},
       {std::nullopt},
       "FALSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text is compared literally, so even a change of brackets or spacing that keeps the
    // meaning fails here.
    EXPECT_EQ(mysql_rows_after_sql(c.columns, c.last), c.sql);
  }
}

TEST(MysqlKeyset, PagesGoOnFromTheLastRowKept) {
  MysqlKeysetPages pages({{"`s`", true, true}, {"`id`", false, false}}, {2, 0});
  // With no row kept there is no condition, so the first page starts at the beginning of the
  // order.
  EXPECT_EQ(pages.after(), std::nullopt);
  pages.keep_literals({"'a'", "1"});
  pages.keep_literals({std::nullopt, "9"});
  // Only the row kept last counts: ('a', 1) has been replaced by (NULL, 9). As `s` is descending,
  // its NULLs come last and just those with a larger `id` remain.
  EXPECT_EQ(pages.after(), "(`s` IS NULL AND `id` > 9)");
}

TEST(MysqlKeyset, TypesWhoseOrderIsThatOfTheirLiterals) {
  for (const char* type : {"int", "bigint unsigned", "varchar(20)", "decimal(30,2)", "datetime(6)",
                           "char(3)", "varbinary(16)", "date"})
    EXPECT_TRUE(mysql_keyset_type(type)) << type;
  // ENUM and SET sort by their internal number, not their text: enum('b','a') puts 'b' before 'a',
  // while the literals compare the other way round. A FLOAT's printed text need not equal the
  // stored value, so an equality test on it could miss the row.
  for (const char* type : {"enum('b','a')", "set('x','y')", "float", "double", "point", "geometry"})
    EXPECT_FALSE(mysql_keyset_type(type)) << type;
}

// A result's column the pages go on from, by the same rule as the declared
// types: ENUM and SET come as strings with a flag of their own.
TEST(MysqlKeyset, ResultColumnsWhoseOrderIsThatOfTheirLiterals) {
  struct Case {
    enum_field_types type;
    unsigned flags;
    bool pages;
  };
  const Case cases[] = {
      {MYSQL_TYPE_LONG, 0, true},
      {MYSQL_TYPE_VAR_STRING, 0, true},
      {MYSQL_TYPE_NEWDECIMAL, 0, true},
      {MYSQL_TYPE_DATETIME, 0, true},
      {MYSQL_TYPE_STRING, ENUM_FLAG, false},
      {MYSQL_TYPE_STRING, SET_FLAG, false},
      {MYSQL_TYPE_ENUM, 0, false},
      {MYSQL_TYPE_FLOAT, 0, false},
      {MYSQL_TYPE_DOUBLE, 0, false},
      {MYSQL_TYPE_GEOMETRY, 0, false},
  };
  for (const Case& c : cases) {
    // Only the type and the flags are filled in, so the answer has to come from these two alone.
    Column column;
    column.type = c.type;
    column.flags = c.flags;
    EXPECT_EQ(mysql_keyset_column(column), c.pages) << c.type << " flags " << c.flags;
  }
}

}  // namespace
}  // namespace quorsql::engines::mysql
