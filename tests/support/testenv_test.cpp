/*
 * Checks the helpers the server tests stand on: which variables a missing server is reported by,
 * when a run counts as CI, and what a temporary directory is while it lives and after it. The
 * cases about variables change the real process environment through scoped guards and then ask the
 * helper, so a guard has to stand before the call it is meant for. As the guards share that one
 * environment, they depend on being undone in reverse order.
 */
#include "support/testenv.hpp"

#include <gtest/gtest-spi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace quorsql::testenv {
namespace {

// Restores one environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // gave.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TestEnv, MissingAndEmptyVariablesAreReported) {
  ScopedEnv url("QUORSQL_TEST_PHP_URL", nullptr);
  ScopedEnv dir("QUORSQL_TEST_PHP_DIR", "");
  EXPECT_EQ(missing_variables(ServerKind::php),
            (std::vector<std::string>{"QUORSQL_TEST_PHP_URL", "QUORSQL_TEST_PHP_DIR"}));
  const std::string text = missing_message(ServerKind::php, missing_variables(ServerKind::php));
  EXPECT_NE(text.find("QUORSQL_TEST_PHP_URL"), std::string::npos) << text;

  // These guards nest over the first pair: they go first and put back unset and empty, then the
  // first pair restores what the run began with.
  ScopedEnv url2("QUORSQL_TEST_PHP_URL", "http://127.0.0.1:1");
  ScopedEnv dir2("QUORSQL_TEST_PHP_DIR", "/tmp");
  EXPECT_TRUE(missing_variables(ServerKind::php).empty());
}

TEST(TestEnv, CiMeansExactlyTrue) {
  for (const auto& [value, expected] : std::vector<std::pair<const char*, bool>>{
           {"true", true}, {"1", false}, {"", false}, {nullptr, false}}) {
    ScopedEnv ci("CI", value);
    EXPECT_EQ(in_ci(), expected) << (value ? value : "(unset)");
  }
}

void require_php() { QUORSQL_REQUIRE_SERVER(php); }

TEST(TestEnv, MissingServerFailsUnderCi) {
  ScopedEnv ci("CI", "true");
  ScopedEnv url("QUORSQL_TEST_PHP_URL", nullptr);
  EXPECT_FATAL_FAILURE(require_php(), "QUORSQL_TEST_PHP_URL");
}

TEST(TestEnv, TempDirIsPrivateFreshAndRemoved) {
  std::filesystem::path kept;
  {
    TempDir a;
    TempDir b;
    EXPECT_NE(a.path(), b.path());
    struct stat st {};
    ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(a.path().filename().string().find("TempDirIsPrivateFreshAndRemoved"),
              std::string::npos);
    std::filesystem::create_directories(a / "sub");
    std::ofstream(a / "sub" / "f.txt") << "x";
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace quorsql::testenv
