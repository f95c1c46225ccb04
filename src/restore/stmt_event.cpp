/*
 * Builds the JSON by hand in the caller's string, piece by piece: numbers go through a stack
 * buffer, texts through core's JSON escaper.
 */
#include "restore/stmt_event.hpp"

#include <charconv>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"

namespace quorsql::restore {
namespace {

constexpr std::size_t kDoneChars = 300;
constexpr std::size_t kFailedChars = 100000;

void append_uint(std::string& out, std::uint64_t n) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so to_chars cannot run
  // out of room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

void write_restore_stmt_result(std::string& out, std::uint64_t index, std::uint64_t total, bool ok,
                               std::string_view statement,
                               const std::optional<std::string>& error) {
  out.clear();
  out += R"({"index":)";
  append_uint(out, index);
  out += R"(,"total":)";
  append_uint(out, total);
  out += ok ? R"(,"ok":true,"stmt":)" : R"(,"ok":false,"stmt":)";
  // Cut before escaping, so the limit counts the statement's own characters and no escape sequence
  // is split.
  core::append_json_string(out, core::utf8_cut_chars(statement, ok ? kDoneChars : kFailedChars));
  out += R"(,"error":)";
  if (error)
    core::append_json_string(out, *error);
  else
    out += "null";
  out += '}';
}

}  // namespace quorsql::restore
