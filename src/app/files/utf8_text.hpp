// Small UTF-8 steps of the file commands. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorsql::app::files {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are no valid sequence (overlong forms and surrogates included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// Each invalid part replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// `s` without Unicode white space (White_Space property) at both ends.
// REQUIRES: `s` is valid UTF-8.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace quorsql::app::files
