/*
 * Receives the rows of a grid page cell by cell and turns them into a QueryResult or directly into
 * JSON text. Two further sinks sit in front of such a sink, take the helper columns off the end of
 * each row and pass the rest on. The columns must be set before the first row, and each row is
 * begin_row, its cells from left to right, then end_row. Positions come from counting the cells as
 * they arrive, so a skipped cell would shift all that follow it in the row.
 */
#include "grid/page_sinks.hpp"

#include <algorithm>
#include <charconv>

#include "core/error.hpp"
#include "core/text.hpp"
#include "records/write.hpp"

namespace quorsql::grid {
namespace {

// A page of 500 rows of ten columns is some 200 KB: room for that at once
// spares the writer three doublings and their copies.
constexpr size_t kPageBytes = 256 * 1024;

// "<binary {n} bytes>" on the stack, as engines::bytes_size_text writes it.
struct BytesText {
  // Eight characters of head, at most 20 digits of a 64-bit size and seven of tail make 35, so 48
  // always has room.
  char text[48];
  size_t size;
  explicit BytesText(size_t n) {
    constexpr std::string_view head = "<binary ", tail = " bytes>";
    char* at = head.copy(text, head.size()) + text;
    at = std::to_chars(at, text + sizeof text - tail.size(), n).ptr;
    at += tail.copy(at, tail.size());
    size = static_cast<size_t>(at - text);
  }
  std::string_view view() const { return {text, size}; }
};

}  // namespace

void ResultPageSink::set_columns(std::vector<std::string> names, std::vector<std::string> types) {
  // The first call wins; a later one leaves the names alone.
  if (has_columns()) return;
  out_.columns = std::move(names);
  out_.column_types = std::move(types);
}

void ResultPageSink::begin_row() { out_.rows.emplace_back().reserve(out_.columns.size()); }

void ResultPageSink::cell(std::optional<std::string_view> text) {
  out_.rows.back().emplace_back(text ? std::optional<std::string>(*text) : std::nullopt);
}

void ResultPageSink::bytes_cell(size_t n) {
  if (!out_.binary_cells) out_.binary_cells.emplace();
  // Recorded before the cell is appended, while the row's length still equals the cell's index:
  // the third cell of the first row gives {0, 2, n}.
  out_.binary_cells->push_back({out_.rows.size() - 1, out_.rows.back().size(), n});
  out_.rows.back().emplace_back(engines::bytes_size_text(n));
}

JsonPageSink::JsonPageSink() { w_.reserve(kPageBytes); }

void JsonPageSink::set_columns(std::vector<std::string> names, std::vector<std::string> types) {
  if (named_) return;
  names_ = std::move(names);
  types_ = std::move(types);
  named_ = true;
}

// Leaves the "rows" array open for begin_row to add to; finish closes it. Names set after this has
// run would not reach the text.
void JsonPageSink::write_head() {
  head_ = true;
  w_.begin_object();
  w_.key("columns");
  w_.begin_array();
  for (const auto& n : names_) w_.value(n);
  w_.end_array();
  w_.key("column_types");
  w_.begin_array();
  for (const auto& t : types_) w_.value(t);
  w_.end_array();
  w_.key("rows");
  w_.begin_array();
}

void JsonPageSink::begin_row() {
  if (!head_) write_head();
  w_.begin_array();
  col_ = 0;
}

void JsonPageSink::cell(std::optional<std::string_view> text) {
  if (text)
    w_.value(*text);
  else
    w_.null();
  ++col_;
}

void JsonPageSink::bytes_cell(size_t n) {
  // Must come before cell(), which moves col_ on. rows_ counts finished rows, so it is also the
  // index of the row being written.
  binary_.push_back({rows_, col_, n});
  cell(BytesText(n).view());
}

void JsonPageSink::end_row() {
  w_.end_array();
  ++rows_;
}

std::string JsonPageSink::finish(const PageEnd& end) {
  // A page without rows gets its head here, so the answer still has all its keys.
  if (!head_) write_head();
  w_.end_array();
  w_.key("rows_total");
  w_.value(end.rows_total);
  w_.key("execution_ms");
  w_.value(end.execution_ms);
  w_.key("truncated");
  w_.value(end.truncated);
  if (!binary_.empty()) {
    w_.key("binary_cells");
    w_.begin_array();
    for (const auto& b : binary_) {
      w_.begin_array();
      // Each mark becomes [row, column, size], such as [0, 2, 16].
      for (uint64_t v : b) w_.value(v);
      w_.end_array();
    }
    w_.end_array();
  }
  if (!end.key_bytes.empty()) {
    w_.key("key_bytes");
    w_.raw(records::to_json(end.key_bytes));
  }
  w_.end_object();
  return w_.take();
}

void KeyHexColumnsSink::set_columns(std::vector<std::string> names,
                                    std::vector<std::string> types) {
  // Also keeps the subtraction below from wrapping around.
  if (names.size() < keys_.size() || names.size() != types.size())
    throw Error("The page came without the key columns it was asked with.");
  shown_ = names.size() - keys_.size();
  names.resize(shown_);
  types.resize(shown_);
  at_.clear();
  // With five names and two keys, shown_ is 3 and the keys are looked up among the first three. A
  // key not found there gets position shown_, which sized_ never holds, so its digits are dropped.
  for (const std::string& k : keys_)
    at_.push_back(static_cast<size_t>(std::find(names.begin(), names.end(), k) - names.begin()));
  rows_.set_columns(std::move(names), std::move(types));
}

void KeyHexColumnsSink::begin_row() {
  col_ = 0;
  // Holds for one row only: the same column may hold bytes in one row and text in the next.
  sized_.clear();
  rows_.begin_row();
}

void KeyHexColumnsSink::cell(std::optional<std::string_view> text) {
  const size_t at = col_++;
  if (at < shown_) return rows_.cell(text);
  // With three shown columns, cell 4 is the second key's digits and at_[1] says which column they
  // belong to. The shown cells come first, so sized_ is complete by now.
  const size_t column = at_.at(at - shown_);
  if (!text || std::find(sized_.begin(), sized_.end(), column) == sized_.end()) return;
  kept_.push_back({row_, column, core::ascii_lower(*text)});
}

void KeyHexColumnsSink::bytes_cell(size_t n) {
  const size_t at = col_++;
  if (at >= shown_) throw Error("The page's key digits came as bytes.");
  sized_.push_back(at);
  rows_.bytes_cell(n);
}

void KeyHexColumnsSink::bytes_text_cell(std::string_view text) {
  const size_t at = col_++;
  if (at >= shown_) throw Error("The page's key digits came as bytes.");
  sized_.push_back(at);
  rows_.bytes_text_cell(text);
}

void KeyHexColumnsSink::end_row() {
  rows_.end_row();
  ++row_;
}

void CountColumnSink::set_columns(std::vector<std::string> names, std::vector<std::string> types) {
  if (names.empty() || names.size() != types.size())
    throw Error("The page came without the count column it was asked with.");
  columns_ = names.size();
  names.pop_back();
  types.pop_back();
  rows_.set_columns(std::move(names), std::move(types));
}

void CountColumnSink::begin_row() {
  col_ = 0;
  rows_.begin_row();
}

void CountColumnSink::cell(std::optional<std::string_view> text) {
  // Counts before comparing: of four columns, cells one to three pass and the fourth is the count.
  if (++col_ < columns_) return rows_.cell(text);
  // Only the first row sets the total. A null or unreadable count becomes 0, which still counts as
  // set.
  if (!total_) total_ = text ? core::parse_integer<int64_t>(*text).value_or(0) : 0;
}

void CountColumnSink::bytes_cell(size_t n) {
  if (++col_ < columns_) return rows_.bytes_cell(n);
  throw Error("The page's count column came as bytes.");
}

void CountColumnSink::bytes_text_cell(std::string_view text) {
  if (++col_ < columns_) return rows_.bytes_text_cell(text);
  throw Error("The page's count column came as bytes.");
}

void CountColumnSink::end_row() { rows_.end_row(); }

}  // namespace quorsql::grid
