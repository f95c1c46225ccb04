/*
 * Marks hex text with a leading 0x on writing and requires that mark on reading.
 */
#include "core/file_forms.hpp"

#include "core/codec.hpp"

namespace quorsql::core {

std::string file_hex_text(std::string_view bytes) { return "0x" + hex_encode(bytes); }

void append_file_hex_text(std::string& out, std::string_view bytes) {
  out += "0x";
  append_hex_encode(out, bytes);
}

// The prefix match is case-sensitive: "0X41" gives nullopt without reaching hex_decode.
std::optional<std::string> file_hex_bytes(std::string_view text) {
  if (!text.starts_with("0x")) return std::nullopt;
  return hex_decode(text.substr(2));
}

}  // namespace quorsql::core
