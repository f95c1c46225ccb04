/*
 * Stores cell text in one run of bytes, with end marks counted from the start of each row, so a
 * cell starts where the one before it ends. Building appends to the last row, which start_row()
 * must have opened; cell() returns a view into the buffer, which later changes to the table can
 * make invalid. The NULL flag shares the mark, so it is masked off wherever a mark serves as a
 * position.
 */
#include "core/text_table.hpp"

#include <cstring>

#include "core/error.hpp"

namespace quorsql::core {

TextTable::TextTable(std::initializer_list<Row> rows) {
  for (const auto& r : rows) add_row(r);
}

TextTable::TextTable(const std::vector<Row>& rows) {
  for (const auto& r : rows) add_row(r);
}

void TextTable::reserve_for(std::size_t bytes) {
  bytes_.reserve(bytes);
  // A JSON cell takes at least three bytes ("",); pages never written are
  // never resident, so the guess costs address space only.
  ends_.reserve(bytes / 3);
}

void TextTable::start_row() {
  row_bytes_.push_back(bytes_.size());
  row_cells_.push_back(ends_.size());
}

std::uint32_t TextTable::row_end_after(std::size_t more) const {
  const std::size_t end = bytes_.size() - row_bytes_.back() + more;
  // The top bit of an end mark is the NULL flag.
  if (end >= kNull) throw Error("a row holds more than 2 GiB of text");
  return static_cast<std::uint32_t>(end);
}

void TextTable::add_cell(std::string_view text) {
  // Checked before appending, so a row that is too long throws with the table unchanged.
  const std::uint32_t end = row_end_after(text.size());
  bytes_.append(text);
  ends_.push_back(end);
}

// Needs a cell in the current row already; a NULL one becomes text.
void TextTable::extend_cell(std::string_view more) {
  const std::uint32_t end = row_end_after(more.size());
  bytes_.append(more);
  ends_.back() = end;
}

void TextTable::add_null() {
  // A NULL repeats the end before it, so the next cell starts in the right place: "ab", NULL, "c"
  // have the ends 2, 2 and 3.
  const std::uint32_t end = ends_.size() == row_cells_.back() ? 0 : (ends_.back() & ~kNull);
  ends_.push_back(end | kNull);
}

void TextTable::add_row(const Row& row) {
  start_row();
  for (const auto& c : row) {
    if (c)
      add_cell(*c);
    else
      add_null();
  }
}

std::optional<std::string_view> TextTable::cell(std::size_t row, std::size_t column) const {
  const std::size_t first = row_cells_[row];
  const std::uint32_t end = ends_[first + column];
  if (end & kNull) return std::nullopt;
  const std::uint32_t start = start_of(first + column, first);
  return std::string_view(bytes_).substr(row_bytes_[row] + start, end - start);
}

std::size_t TextTable::row_bytes(std::size_t row) const {
  const std::size_t first = row_cells_[row], end = cell_end(row);
  // The last mark without its flag is the length of the whole row, even when that cell is NULL.
  return end == first ? 0 : (ends_[end - 1] & ~kNull);
}

TextTable::Row TextTable::row(std::size_t r) const {
  Row out;
  out.reserve(width(r));
  for (std::size_t c = 0; c < width(r); ++c) {
    const auto v = cell(r, c);
    out.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
  }
  return out;
}

void TextTable::shrink_cell(std::size_t row, std::size_t column, std::string_view value) {
  const std::size_t first = row_cells_[row], index = first + column, last = cell_end(row);
  const std::uint32_t start = start_of(index, first), end = ends_[index] & ~kNull;
  // With the cells "hello" and "yz" and the value "hi" for the first, cut is 3 and the ends 5 and
  // 7 become 2 and 4.
  const std::uint32_t cut = end - start - static_cast<std::uint32_t>(value.size());
  char* base = bytes_.data() + row_bytes_[row];
  // memmove allows value to be a view into this same cell.
  std::memmove(base + start, value.data(), value.size());
  // The row's later cells move down over the freed bytes.
  const std::uint32_t row_end = row_bytes(row);
  std::memmove(base + end - cut, base + end, row_end - end);
  // Each of these positions is at least cut, so the subtraction never reaches the NULL flag.
  for (std::size_t i = index; i < last; ++i) ends_[i] -= cut;
}

void TextTable::drop_last_row() {
  bytes_.resize(row_bytes_.back());
  ends_.resize(row_cells_.back());
  row_bytes_.pop_back();
  row_cells_.pop_back();
}

void TextTable::clear_keeping_room() {
  bytes_.clear();
  ends_.clear();
  row_bytes_.clear();
  row_cells_.clear();
}

std::size_t TextTable::room_bytes() const {
  return bytes_.capacity() + ends_.capacity() * sizeof(std::uint32_t) +
         (row_bytes_.capacity() + row_cells_.capacity()) * sizeof(std::uint64_t);
}

void TextTable::clear() {
  // Swapping with an empty container releases the memory, which a plain clear() would keep.
  std::string().swap(bytes_);
  std::vector<std::uint32_t>().swap(ends_);
  std::vector<std::uint64_t>().swap(row_bytes_);
  std::vector<std::uint64_t>().swap(row_cells_);
}

}  // namespace quorsql::core
