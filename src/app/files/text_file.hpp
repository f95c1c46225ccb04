// write_text_file: a text saved to a file in the encoding the user chose.
// Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorsql::app::files {

// Encodes `content` as encode_text does, then replaces the file at `path`
// as replace_file does. An unknown encoding throws before the file is
// touched.
void write_text_file(const std::string& path, std::string_view content,
                     const std::optional<std::string>& encoding);

}  // namespace quorsql::app::files
