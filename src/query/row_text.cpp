#include "query/row_text.hpp"

#include <boost/json/parse.hpp>

#include "core/error.hpp"
#include "core/json_writer.hpp"

namespace quorsql::query {

void append_row_text(std::string& out, const Row& cells) {
  out.push_back('[');
  bool first = true;
  for (const Cell& c : cells) {
    if (!first) out.push_back(',');
    first = false;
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

}  // namespace quorsql::query
