// Linked into the test programs whose values must read and write the same
// under every locale: applies the user's locale at start as the desktop
// window does, so a run under LC_ALL=de_DE.UTF-8 (a decimal comma) shows
// any reading or writing of numbers that depends on it.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// A run meant for a decimal-comma locale fails when that locale is missing,
// instead of passing under the C locale unnoticed.
class UserLocale : public ::testing::Environment {
 public:
  void SetUp() override {
    std::setlocale(LC_ALL, "");
    const char* wanted = std::getenv("QUORSQL_TEST_LOCALE");
    if (wanted == nullptr) return;
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    if (numeric == nullptr || std::string(numeric) != wanted ||
        std::strcmp(std::localeconv()->decimal_point, ",") != 0)
      ADD_FAILURE() << "the locale " << wanted << " is not applied (run scripts/setup)";
  }
};

const auto* const kUserLocale = ::testing::AddGlobalTestEnvironment(new UserLocale);

}  // namespace
