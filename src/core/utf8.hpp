// UTF-8 checks and repairs. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorsql::core {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are no valid sequence (overlong forms, surrogates, truncation and
// anything above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// `s` with each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view s);
// `s` without Unicode white space (White_Space property) at both ends.
// REQUIRES: `s` is valid UTF-8.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace quorsql::core
