/*
 * Checks a table of optional text cells against plain vectors of rows, in which nullopt stands for
 * NULL and differs from empty text. The tests build tables whole, by rows or cell by cell, then
 * extend, shrink or clear them. After each step expect_holds compares the size, cells and byte
 * counts with the expected rows.
 */
#include "core/text_table.hpp"

#include <gtest/gtest.h>

namespace quorsql::core {
namespace {

using Row = TextTable::Row;
using Rows = std::vector<Row>;

// Every way of reading the table agrees with the rows it was built from.
void expect_holds(const TextTable& t, const Rows& rows, const std::string& what) {
  // ASSERT returns from this function on a mismatch, which keeps the loops below from indexing
  // rows or cells that are not there.
  ASSERT_EQ(t.rows(), rows.size()) << what;
  EXPECT_EQ(t.empty(), rows.empty()) << what;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(t.width(r), rows[r].size()) << what << " row " << r;
    EXPECT_EQ(t.row(r), rows[r]) << what << " row " << r;
    std::size_t bytes = 0;
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const auto cell = t.cell(r, c);
      // Must hold before the cell is read: the expected optional is dereferenced below on the
      // strength of the table's own answer.
      ASSERT_EQ(cell.has_value(), rows[r][c].has_value()) << what << " " << r << "," << c;
      if (cell) {
        EXPECT_EQ(*cell, *rows[r][c]) << what << " " << r << "," << c;
      }
      // NULL adds no bytes, just like empty text, so {"d", "", NULL, "efg"} counts 4.
      bytes += rows[r][c] ? rows[r][c]->size() : 0;
    }
    EXPECT_EQ(t.row_bytes(r), bytes) << what << " row " << r;
  }
}

TEST(TextTable, HoldsTheRowsItIsBuiltFrom) {
  const std::string big(3 << 20, 'b');
  const struct {
    const char* what;
    Rows rows;
  } cases[] = {
      {"no rows", {}},
      {"NULL and empty text differ", {{std::nullopt, "", "a", std::nullopt}}},
      {"only NULLs", {{std::nullopt}, {std::nullopt, std::nullopt}}},
      {"rows of differing width",
       {{"a", "bc"}, {}, {std::nullopt}, {"d", "", std::nullopt, "efg"}}},
      {"empty rows only", {{}, {}}},
      {"bytes of every kind", {{std::string("a\0b", 3), "\xc3\xa9\t\n\\\""}}},
      {"large cells", {{big, std::nullopt, "x"}, {std::string(70000, '\0')}, {"", big}}},
  };
  for (const auto& c : cases) {
    expect_holds(TextTable(c.rows), c.rows, c.what);
    TextTable built;
    for (const Row& row : c.rows) {
      // Opens a row that the following cells join. A row given no cells must still count, with
      // width 0.
      built.start_row();
      for (const auto& cell : row) {
        if (cell)
          built.add_cell(*cell);
        else
          built.add_null();
      }
    }
    expect_holds(built, c.rows, std::string(c.what) + " cell by cell");
  }
}

TEST(TextTable, ExtendCellGrowsTheCellJustAdded) {
  TextTable t;
  t.start_row();
  t.add_cell("ab");
  t.extend_cell("cd");
  t.add_null();
  t.add_cell("");
  t.extend_cell("");  // still empty text, not NULL
  t.add_cell("");
  t.extend_cell("e");
  t.start_row();
  t.add_null();
  t.add_cell(std::string(1 << 20, 'x'));
  // The cell grows from 1 MiB to 4 MiB in three steps, and its earlier bytes must survive each
  // one.
  for (int i = 0; i < 3; ++i) t.extend_cell(std::string(1 << 20, 'y'));
  t.start_row();
  t.add_cell("z");
  expect_holds(t,
               {{"abcd", std::nullopt, "", "e"},
                {std::nullopt, std::string(1 << 20, 'x') + std::string(3 << 20, 'y')},
                {"z"}},
               "extended");
}

TEST(TextTable, ShrinkCellKeepsTheOtherCells) {
  const std::string big(1 << 20, 'q');
  const Rows start = {{"hello", std::nullopt, "world", ""}, {"next", big, "end"}};
  const struct {
    const char* what;
    std::size_t row, column;
    std::string value;
  } cases[] = {
      {"first cell", 0, 0, "hi"},
      {"to empty text", 0, 0, ""},
      {"same size", 0, 0, "HELLO"},
      {"cell after a NULL", 0, 2, "w"},
      {"last row's first cell", 1, 0, "n"},
      {"large cell by half", 1, 1, big.substr(0, big.size() / 2)},
      {"large cell to a byte", 1, 1, "Q"},
      {"last cell", 1, 2, "e"},
  };
  for (const auto& c : cases) {
    // shrink_cell changes the table in place, so each case starts afresh. No new value is longer
    // than the old one; "HELLO" for "hello" is the limit of equal size.
    TextTable t(start);
    t.shrink_cell(c.row, c.column, c.value);
    Rows want = start;
    want[c.row][c.column] = c.value;
    expect_holds(t, want, c.what);
    // Rows added afterwards are whole.
    t.add_row({"later", std::nullopt});
    // An added row would expose a wrong end position left behind by the shrinking.
    want.push_back({"later", std::nullopt});
    expect_holds(t, want, std::string(c.what) + ", then a row");
  }
}

TEST(TextTable, ClearEmptiesIt) {
  TextTable t{{"a", std::nullopt}, {"b"}};
  t.clear();
  expect_holds(t, {}, "cleared");
  // Row numbers start again at 0 after clearing, with nothing of the old rows showing.
  t.add_row({"c"});
  expect_holds(t, {{"c"}}, "refilled");
}

}  // namespace
}  // namespace quorsql::core
