// Clock times as text in UTC, for file headers and stamps. Pure apart from
// reading the clock; safe from any thread.
#pragma once

#include <ctime>
#include <string>

namespace quorsql::core {

// `when` in UTC, written by std::strftime with `format`
// ("%Y-%m-%d %H:%M:%S UTC"); at most 63 bytes of text.
std::string utc_time_text(std::time_t when, const char* format);
// The same for the present moment.
std::string utc_time_text_now(const char* format);

}  // namespace quorsql::core
