/*
 * Turns a row of cells into one JSON array text and back, and a row's byte marks into a list of
 * column:bytes pairs and back. The result cache joins row texts with commas inside a larger JSON
 * array, so each must stay a complete JSON value. Both parsers throw Error on malformed text
 * instead of returning what they had read so far.
 */
#include "query/row_text.hpp"

#include <charconv>

#include <boost/json/parse.hpp>

#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace quorsql::query {

void append_row_text(std::string& out, const Row& cells) {
  out.push_back('[');
  bool first = true;
  for (const Cell& c : cells) {
    if (!first) out.push_back(',');
    first = false;
    // An empty optional becomes null and an empty string becomes "", so the two stay distinct when
    // read back.
    if (c)
      core::append_json_string(out, *c);
    else
      out.append("null");
  }
  out.push_back(']');
}

std::string row_text(const Row& cells) {
  std::string out;
  append_row_text(out, cells);
  return out;
}

Row parse_row_text(std::string_view text) {
  boost::json::parse_options opts;
  // A cell is stored with the bytes the engine gave; reading it back must not
  // lose a row over one bad byte.
  opts.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, {}, opts);
  if (ec) throw Error(ec.message());
  const auto* arr = v.if_array();
  if (arr == nullptr) throw Error("stored row is not a JSON array");
  Row row;
  row.reserve(arr->size());
  for (const auto& e : *arr) {
    if (e.is_null())
      row.emplace_back(std::nullopt);
    else if (const auto* s = e.if_string())
      row.emplace_back(std::string(s->data(), s->size()));
    else
      throw Error("stored row holds a value that is neither a string nor null");
  }
  return row;
}

void append_byte_mark(std::string& out, uint64_t col, uint64_t bytes) {
  // Two 64-bit numbers take at most 20 digits each, and with ',' and ':' that is 42 characters, so
  // to_chars cannot run out of room.
  char digits[48];
  char* at = digits;
  if (!out.empty()) *at++ = ',';
  at = std::to_chars(at, digits + sizeof digits, col).ptr;
  *at++ = ':';
  at = std::to_chars(at, digits + sizeof digits, bytes).ptr;
  out.append(digits, at);
}

// "2:16,5:300" gives {2, 16} and {5, 300}; an empty text gives no marks.
std::vector<ByteMark> parse_byte_marks(std::string_view text) {
  std::vector<ByteMark> marks;
  while (!text.empty()) {
    const size_t end = std::min(text.find(','), text.size());
    const std::string_view pair = text.substr(0, end);
    const size_t colon = pair.find(':');
    const auto col = core::parse_digits<uint64_t>(pair.substr(0, colon));
    const auto bytes = colon == std::string_view::npos
                           ? std::nullopt
                           : core::parse_digits<uint64_t>(pair.substr(colon + 1));
    if (!col || !bytes) throw Error("stored byte marks are not a list of column:bytes pairs");
    marks.push_back({*col, *bytes});
    if (end == text.size()) break;
    text.remove_prefix(end + 1);
    // Without this check "2:16," would end the loop and pass as one mark.
    if (text.empty()) throw Error("stored byte marks end with a ','");
  }
  return marks;
}

}  // namespace quorsql::query
