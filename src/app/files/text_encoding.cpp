#include "app/files/text_encoding.hpp"

#include "core/error.hpp"
#include "export/text_encoding.hpp"

namespace quorsql::app::files {

// One encoder for the whole program: the export's.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  return exports::encoding_for_label(label);
}

std::string encode_text(std::string_view content, const std::optional<std::string>& encoding) {
  if (!encoding) return std::string(content);
  // A file written by the shell names its encoding; an empty label is not one.
  if (encoding->empty()) throw Error("Nepoznato enkodiranje: ");
  exports::TextEncoder encoder = exports::TextEncoder::for_label(*encoding);
  std::string out = encoder.bom();
  encoder.encode(content, out);
  return out;
}

}  // namespace quorsql::app::files
