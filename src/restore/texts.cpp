#include "restore/texts.hpp"

#include <fmt/core.h>

namespace quorsql::restore::texts {

std::string time_limit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms > 0 && ms % 60000 == 0) return fmt::format("{} min", ms / 60000);
  if (ms > 0 && ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

std::string statement_timeout(std::chrono::milliseconds limit, std::uint64_t number,
                              std::string_view statement) {
  return fmt::format("Timeout (>{}) na naredbi #{}:\n{}", time_limit(limit), number, statement);
}

}  // namespace quorsql::restore::texts
