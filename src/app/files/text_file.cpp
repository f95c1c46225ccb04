/*
 * Saves text in two steps: the complete byte string is built in memory, then handed over as one
 * replacement.
 */
#include "app/files/text_file.hpp"

#include "app/files/os_files.hpp"
#include "app/files/text_encoding.hpp"

namespace quorsql::app::files {

void write_text_file(const std::string& path, std::string_view content,
                     const std::optional<std::string>& encoding) {
  const std::string bytes = encode_text(content, encoding);
  replace_file(path, bytes);
}

}  // namespace quorsql::app::files
