/*
 * Checks which addresses the URL filter accepts, then has open_with_system run a small script, set
 * through QUORSQL_SHELL_OPENER, that reports through a file whether descriptor 77 reached it.
 */
#include "app/shell/opener.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quorsql::app::shell {
namespace {

namespace fs = std::filesystem;

TEST(Opener, OnlyMailPhoneAndWebAddresses) {
  for (const char* yes : {"mailto:a@b.example", "tel:+38761000000", "http://example.com",
                          "https://example.com/docs?x=1", "HTTPS://EXAMPLE.COM"})
    EXPECT_TRUE(url_scheme_allowed(yes)) << yes;
  // "http:/etc/passwd" and "https:example.com" pin down that a web scheme without "//" is refused.
  for (const char* no : {"file:///etc/passwd", "http:/etc/passwd", "https:example.com", "ftp://x",
                         "javascript:alert(1)", "example.com", ""})
    EXPECT_FALSE(url_scheme_allowed(no)) << no;
}

// The opener child sees none of our descriptors beyond the standard three.
TEST(Opener, ChildInheritsNoDescriptors) {
  const fs::path dir = fs::temp_directory_path() / ("quorsql-opener-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "opener.sh";
  {
    // The inner scope closes the stream, so the script is complete on disk before it is run.
    std::ofstream f(script);
    // Writing to "$1.tmp" and then renaming keeps the wait below from finding a half-written
    // answer.
    f << "#!/bin/sh\nif [ -e /proc/$$/fd/77 ]; then echo inherited > \"$1.tmp\"; "
         "else echo closed > \"$1.tmp\"; fi\nmv \"$1.tmp\" \"$1\"\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  // A descriptor without close-on-exec, as a library might leave one.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // dup2 leaves close-on-exec off on the copy, and 77 is the number the script looks up.
  ASSERT_EQ(::dup2(fd, 77), 77);
  ::close(fd);
  ::setenv("QUORSQL_SHELL_OPENER", script.c_str(), 1);
  const fs::path out = dir / "seen";
  open_with_system(out.string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // If no file appears in ten seconds, seen stays empty and the comparison with "closed" fails.
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::unsetenv("QUORSQL_SHELL_OPENER");
  ::close(77);
  std::string seen;
  std::ifstream(out) >> seen;
  EXPECT_EQ(seen, "closed");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorsql::app::shell
