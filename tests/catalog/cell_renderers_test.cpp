/*
 * Checks how single values become text for four uses: SQL dump literals, grid and statistics cells
 * from SQLite, spreadsheet previews and JSON export. The dump and SQLite tests step a live
 * statement first, because their renderers read from the current row, while the others work on
 * plain values. Null stays distinct from empty text throughout: it becomes the word NULL in a
 * dump, null in JSON and an absent value elsewhere.
 */
#include "catalog/cell_renderers.hpp"

#include <gtest/gtest.h>

#include "support/scratch_db.hpp"

namespace quorsql::catalog {
namespace {

using Texts = OptionalTexts;
constexpr std::nullopt_t N = std::nullopt;

TEST(PgDumpLiterals, ArraysNullsAndQuotes) {
  QUORSQL_REQUIRE_SERVER(postgres);
  auto conn = engines::postgres::Connection::connect(test::pg_server_options());
  auto reader = conn->query("SELECT ARRAY[1,2], NULL::text, 'O''Neil'::text");
  auto row = reader.next();
  ASSERT_TRUE(row);
  // The dump needs text that can be pasted into SQL, so the quote in O'Neil is doubled again and
  // the array is written as a quoted string, while NULL stays bare.
  EXPECT_EQ(pg_dump_row_literals(*row, 0, 3),
            (std::vector<std::string>{"'{1,2}'", "NULL", "'O''Neil'"}));
}

TEST(SqliteCells, GridAndStatistics) {
  test::SqliteScratch scratch;
  auto db = engines::sqlite::Database::open(scratch.profile().host);
  auto stmt = db->prepare("SELECT 'txt', 42, 2.5, 10.0, x'01ff', x'6f6b', NULL");
  ASSERT_TRUE(stmt.step());
  // A blob that is readable as text is shown as such, so x'6f6b' gives ok, whereas x'01ff' is not
  // valid UTF-8 and gives only its size. The real 10.0 loses its fraction.
  EXPECT_EQ(grid_sqlite_cells(stmt, 0, 7),
            (Texts{"txt", "42", "2.5", "10", "<binary 2 bytes>", "ok", N}));
  // The two numbers are a start and an exclusive end, so 3 and 4 select just the fourth column,
  // 10.0.
  EXPECT_EQ(stats_sqlite_cells(stmt, 3, 4), (Texts{"10"}));
}

TEST(XlsxPreviewCells, Table) {
  using K = SheetCell::Kind;
  auto f = [](double d) { return SheetCell{K::floating, 0, d, false, ""}; };
  const std::vector<SheetCell> cells{f(42.0),
                                     f(1e15),
                                     f(0.1),
                                     f(-0.0),
                                     f(2.5),
                                     SheetCell{K::integer, -7, 0, false, ""},
                                     SheetCell{K::datetime, 0, 45292, false, ""},
                                     SheetCell{K::error, 0, 0, false, "Div0"},
                                     SheetCell{K::boolean, 0, 0, true, ""},
                                     SheetCell{K::iso_duration, 0, 0, false, "PT1H"},
                                     SheetCell{}};
  // Whole floating values print without a fraction or exponent, and negative zero loses its sign.
  // A datetime cell shows its raw serial number, an error gets the #ERR: prefix, and a
  // default-built cell yields no text.
  EXPECT_EQ(xlsx_preview_cell_text(cells), (Texts{"42", "1000000000000000", "0.1", "0", "2.5", "-7",
                                                  "45292", "#ERR:Div0", "true", "PT1H", N}));
}

TEST(JsonExport, StringsNullsAndSortedMembers) {
  const auto keys = json_export_keys({"id", "na\"me"});
  EXPECT_EQ(keys, (std::vector<std::string>{"\"id\"", "\"na\\\"me\""}));
  // The keys arrive already quoted and escaped, so members only append a value. The row has one
  // cell for two keys, and the missing one is written as null.
  EXPECT_EQ(json_export_members(keys, {"5"}),
            (std::vector<std::string>{"\"id\": \"5\"", "\"na\\\"me\": null"}));
  // Members are sorted by name and a repeated column keeps its last value: b appears with "1" and
  // "3", and "3" wins.
  EXPECT_EQ(json_export_objects({"b", "a", "b"}, {{"1", N, "3"}}),
            (std::vector<std::string>{R"({"a":null,"b":"3"})"}));
}

}  // namespace
}  // namespace quorsql::catalog
