// The one error type of the program: it carries the text the user sees.
// Every failure is thrown as quorsql::Error; the command boundary catches it
// and answers its text unchanged.
#pragma once

#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace quorsql {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
  explicit Error(const char* text) : std::runtime_error(text) {}

  // Error::format("Cannot open {}: {}", path, reason)
  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  const char* text() const noexcept { return what(); }
};

}  // namespace quorsql
