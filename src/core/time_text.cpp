/*
 * Formats a time in UTC through a fixed buffer; text that does not fit comes back empty, as
 * strftime then returns 0.
 */
#include "core/time_text.hpp"

#include <array>

namespace quorsql::core {

std::string utc_time_text(std::time_t when, const char* format) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  std::array<char, 64> buf{};
  const size_t n = std::strftime(buf.data(), buf.size(), format, &tm);
  return std::string(buf.data(), n);
}

std::string utc_time_text_now(const char* format) {
  return utc_time_text(std::time(nullptr), format);
}

}  // namespace quorsql::core
