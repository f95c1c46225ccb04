// Stale partial files of dumps and exports: only the program's own names
// for the one target, older than the write, and not held by a write.
#include "dump_text/partial_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/testenv.hpp"

namespace quorsql::dump_text {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, fs::file_time_type when) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  std::fclose(f);
  fs::last_write_time(p, when);
}

TEST(PartialFiles, RemovesOnlyStalePartsOfTheTarget) {
  testenv::TempDir dir;
  const fs::path target = dir.path() / "out.sql";
  const auto now = fs::file_time_type::clock::now();
  const auto old = now - std::chrono::hours(1);
  struct Case {
    const char* name;
    fs::file_time_type changed;
    bool removed;
  };
  const Case cases[] = {
      {".out.sql.part-0123456789abcdef", old, true},
      {".out.sql.part-0123456789ab", old, true},
      {".out.sql.part-0123456789ABCDEF", old, false},  // not a name of ours
      {".out.sql.part-0123456789abcde", old, false},   // 15 digits
      {".out.sql.part-0123456789abcdeg", old, false},
      {"out.sql.part-0123456789abcdef", old, false},  // not hidden
      {".out.sql.x.part-0123456789abcdef", old, false},
      {".out.sq.part-0123456789abcdef", old, false},                           // another target
      {".out.sql.part-fedcba9876543210", now + std::chrono::hours(1), false},  // newer
  };
  for (const Case& c : cases) touch(dir.path() / c.name, c.changed);
  const PartialName held(target, "A dump");
  touch(held.path(), old);
  remove_stale_partials(target, now);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(held.path()));
  EXPECT_EQ(held.path().parent_path(), dir.path());
  EXPECT_TRUE(held.path().filename().string().starts_with(".out.sql.part-"));
  // A missing folder is no error.
  remove_stale_partials(dir.path() / "no" / "such.sql", now);
}

// Another process's write in progress holds its file by a lock, not by a
// name of this process: its file stays, however old, until the lock goes.
TEST(PartialFiles, AFileHeldByAnotherWriteStays) {
  testenv::TempDir dir;
  const fs::path target = dir.path() / "out.sql";
  const fs::path theirs = dir.path() / ".out.sql.part-00112233aabbccdd";
  const auto now = fs::file_time_type::clock::now();
  touch(theirs, now - std::chrono::hours(1));
  const int fd = ::open(theirs.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  hold_partial_file(fd);
  remove_stale_partials(target, now);
  EXPECT_TRUE(fs::exists(theirs));
  ::close(fd);
  remove_stale_partials(target, now);
  EXPECT_FALSE(fs::exists(theirs));
}

}  // namespace
}  // namespace quorsql::dump_text
