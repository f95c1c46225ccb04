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

std::string connection_lost(std::uint64_t number, std::uint64_t total, std::uint64_t done,
                            bool one_transaction, std::string_view why) {
  const auto statements = [](std::uint64_t n) {
    return fmt::format("{} statement{}", n, n == 1 ? "" : "s");
  };
  const std::uint64_t after = total - number;
  const std::string not_run =
      fmt::format("{} after it {} not run.", statements(after), after == 1 ? "was" : "were");
  const std::string head =
      fmt::format("The connection to the server was lost at statement {} of {} ({}). ", number,
                  total, why);
  if (one_transaction)
    return head +
           "The run was one transaction, which the server rolled back with the connection; " +
           not_run;
  return head +
         fmt::format("Before it, {} ran and {}; whether statement {} took effect cannot be known; ",
                     statements(done), done == 1 ? "stays" : "stay", number) +
         not_run;
}

}  // namespace quorsql::restore::texts
