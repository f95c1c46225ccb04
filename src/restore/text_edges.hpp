// White-space trims for statement texts that can be many megabytes long:
// they look only at the bytes near each end (core's trim_unicode_space
// decodes the whole text). Unicode White_Space counts, as in the rest of
// the restore. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace quorsql::restore {

// `s` without white space at both ends.
std::string_view trim_edges(std::string_view s);
// `s` without white space at its end.
std::string_view trim_end(std::string_view s);
// `s` without white space at its start.
std::string_view trim_start(std::string_view s);

}  // namespace quorsql::restore
