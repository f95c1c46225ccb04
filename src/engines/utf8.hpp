// UTF-8 checks for cell texts. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorsql::engines {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);
// `s` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace quorsql::engines
