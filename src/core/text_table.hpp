// Rows of optional texts held compactly: every cell's bytes in one buffer,
// a 4-byte end mark per cell and two positions per row, so a million rows
// of short values cost little more than their text (a vector of optional
// strings costs 40 bytes and often an allocation per cell). Rows may differ
// in width. Built by appending; read by row and column.
// Not synchronised: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorsql::core {

class TextTable {
 public:
  using Row = std::vector<std::optional<std::string>>;

  TextTable() = default;
  TextTable(std::initializer_list<Row> rows);
  TextTable(const std::vector<Row>& rows);  // NOLINT: a list of rows is a table

  // Room for a table read from about `bytes` bytes of text.
  void reserve_for(std::size_t bytes);

  // Building: start_row, then per cell add_cell (extend_cell appends more
  // text to the cell just added) or add_null. A row holds less than 2 GiB
  // of text; past that add_cell and extend_cell throw quorsql::Error.
  void start_row();
  void add_cell(std::string_view text);
  void extend_cell(std::string_view more);
  void add_null();
  void add_row(const Row& row);

  std::size_t rows() const { return row_bytes_.size(); }
  // The bytes of every cell's text.
  std::size_t text_bytes() const { return bytes_.size(); }
  bool empty() const { return row_bytes_.empty(); }
  std::size_t width(std::size_t row) const { return cell_end(row) - row_cells_[row]; }
  // None for NULL. REQUIRES row < rows(), column < width(row).
  std::optional<std::string_view> cell(std::size_t row, std::size_t column) const;
  // The bytes of the row's cells, NULL cells counting none.
  std::size_t row_bytes(std::size_t row) const;
  Row row(std::size_t row) const;

  // Puts `value` in place of a cell that is not NULL.
  // REQUIRES value.size() <= the cell's size.
  void shrink_cell(std::size_t row, std::size_t column, std::string_view value);

  // Removes the last row. REQUIRES !empty().
  void drop_last_row();
  void clear();
  // Removes every row but keeps the buffers' room, for rows that fill the
  // table again without allocating.
  void clear_keeping_room();
  // The bytes the buffers hold room for, filled or not.
  std::size_t room_bytes() const;

 private:
  static constexpr std::uint32_t kNull = 0x80000000u;
  std::size_t cell_end(std::size_t row) const {
    return row + 1 < row_cells_.size() ? row_cells_[row + 1] : ends_.size();
  }
  // The end mark of the current row's text grown by `more` bytes; throws
  // quorsql::Error past what a mark can hold.
  std::uint32_t row_end_after(std::size_t more) const;
  std::uint32_t start_of(std::size_t cell_index, std::size_t first) const {
    return cell_index == first ? 0 : ends_[cell_index - 1] & ~kNull;
  }

  std::string bytes_;
  // Per cell: its end within its row's bytes, kNull set for NULL.
  std::vector<std::uint32_t> ends_;
  std::vector<std::uint64_t> row_bytes_;  // per row: where its bytes start
  std::vector<std::uint64_t> row_cells_;  // per row: its first cell
};

}  // namespace quorsql::core
