/*
 * Checks that a descriptor has one owner at a time and is closed when that owner lets go, by
 * asking the system about the raw number; a last test covers UTC time text.
 */
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <type_traits>

#include <gtest/gtest.h>

#include "core/time_text.hpp"

namespace quorsql::core {
namespace {

// F_GETFD fails on a closed number. Numbers are reused, so the answer means something only while
// nothing else has been opened since the close.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);

TEST(UniqueFd, ClosesOnceWhereverItWasMoved) {
  const int raw = open_null();
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  // Assigning over a held descriptor closes the old one.
  const int first = open_null();
  // Opened while the first is still open, so the two numbers differ.
  const int second = open_null();
  UniqueFd held(first);
  held = UniqueFd(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_TRUE(is_open(second));
  held.reset();
  EXPECT_FALSE(is_open(second));
}

TEST(UniqueFd, ReleaseKeepsOpenAndCloseReports) {
  const int raw = open_null();
  int kept;
  {
    UniqueFd a(raw);
    // After release the destructor of a has nothing to close.
    kept = a.release();
  }
  EXPECT_EQ(kept, raw);
  EXPECT_TRUE(is_open(raw));
  UniqueFd b(kept);
  EXPECT_EQ(b.close(), 0);
  EXPECT_FALSE(b.valid());
  EXPECT_FALSE(is_open(raw));
  EXPECT_EQ(b.close(), 0);  // nothing held
}

TEST(TimeText, WritesUtcInTheGivenFormat) {
  EXPECT_EQ(utc_time_text(0, "%Y-%m-%d %H:%M:%S UTC"), "1970-01-01 00:00:00 UTC");
  // 1700000000 is 19675 days and 80000 seconds, and 80000 seconds are 22:13:20.
  EXPECT_EQ(utc_time_text(1700000000, "%Y-%m-%d %H:%M:%S UTC"), "2023-11-14 22:13:20 UTC");
  EXPECT_EQ(utc_time_text(1700000000, "%Y%m%d_%H%M%S"), "20231114_221320");
  EXPECT_EQ(utc_time_text_now("%Y").size(), 4u);
}

}  // namespace
}  // namespace quorsql::core
