// The file a dump streams into: blocks written on its own thread arrive in
// order, a failed write surfaces as the system's text, and nothing but a
// commit replaces the target.
#include "dump_text/dump_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "core/error.hpp"

namespace quorsql::dump_text {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path dir;
  Folder() {
    dir = fs::temp_directory_path() / ("dump-file-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Folder() { fs::remove_all(dir); }
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
  }
};

std::string slurp(const fs::path& p) {
  std::string out;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Pieces of every size around the block size, numbered so that a lost,
// doubled or reordered block shows.
std::string pieces(DumpFile& file) {
  std::string expected;
  for (size_t i = 0; i < 400; ++i) {
    const std::string piece =
        std::to_string(i) + ":" + std::string((i * 7919) % 40000, 'a' + i % 26) + "\n";
    file.write(piece);
    expected += piece;
  }
  return expected;
}

TEST(DumpFile, CommitReplacesTheTargetWithEveryPieceInOrder) {
  Folder folder;
  const fs::path target = folder.dir / "out.sql";
  {
    std::FILE* f = std::fopen(target.c_str(), "wb");
    std::fputs("earlier", f);
    std::fclose(f);
  }
  std::string expected;
  {
    DumpFile file(target);
    expected = pieces(file);
    EXPECT_EQ(slurp(target), "earlier");
    file.commit();
  }
  EXPECT_EQ(slurp(target), expected);
  EXPECT_EQ(folder.entries(), 1u);
}

// A head known only at the end goes in front of every piece; the copy
// behind it is the only file left.
TEST(DumpFile, CommitWithAHeadPutsItInFront) {
  Folder folder;
  const fs::path target = folder.dir / "out.sql";
  for (const bool empty : {false, true}) {
    std::string expected;
    {
      DumpFile file(target);
      if (!empty) expected = pieces(file);
      file.commit("-- counted " + std::to_string(expected.size()) + "\n");
    }
    EXPECT_EQ(slurp(target), "-- counted " + std::to_string(expected.size()) + "\n" + expected);
    EXPECT_EQ(folder.entries(), 1u);
  }
}

// Files that end on a block or sector boundary, or just past one, and the
// empty file: the short tail and the whole blocks must join up exactly.
TEST(DumpFile, EveryLengthAroundTheBlockAndSectorSizes) {
  Folder folder;
  const fs::path target = folder.dir / "out.sql";
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{1} << 20,
                            (size_t{1} << 20) + 1, (size_t{3} << 20) - 7, size_t{9} << 20}) {
    std::string expected(size, '\0');
    for (size_t i = 0; i < size; ++i)
      expected[i] = static_cast<char>('a' + (i * 31 + i / 4099) % 26);
    {
      DumpFile file(target);
      // Pieces of an odd size, so writes straddle every boundary.
      for (size_t at = 0; at < size; at += 777)
        file.write(std::string_view(expected).substr(at, 777));
      file.commit();
    }
    EXPECT_EQ(slurp(target), expected) << size;
  }
  EXPECT_EQ(folder.entries(), 1u);
}

TEST(DumpFile, WithoutCommitTheEarlierFileStaysAndNoPartIsLeft) {
  Folder folder;
  const fs::path target = folder.dir / "out.sql";
  {
    DumpFile file(target);
    pieces(file);
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(folder.entries(), 0u);
}

// A dump killed half-way left its part behind: the next dump of the same
// target removes it, but not the part of a dump of the target still
// running beside it, however long that one has been quiet.
TEST(DumpFile, TheNextDumpRemovesStalePartsButNotARunningOne) {
  Folder folder;
  const fs::path target = folder.dir / "out.sql";
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const fs::path stale = folder.dir / ".out.sql.part-00c0ffee00c0ffee";
  const fs::path other = folder.dir / ".other.sql.part-00c0ffee00c0ffee";
  for (const fs::path& p : {stale, other}) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fclose(f);
    fs::last_write_time(p, hour_ago);
  }
  DumpFile running(target);
  fs::path running_part;
  for (const auto& e : fs::directory_iterator(folder.dir))
    if (e.path() != stale && e.path() != other) running_part = e.path();
  ASSERT_FALSE(running_part.empty());
  fs::last_write_time(running_part, hour_ago);
  {
    DumpFile next(target);
    next.write("next");
    next.commit();
  }
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(running_part));
  running.write("running");
  running.commit();
  EXPECT_EQ(slurp(target), "running");
  EXPECT_EQ(folder.entries(), 2u);  // the target and the other target's part
}

// A file-size limit makes the disk "full" for this process: the failure
// must reach the caller, never a committed short file.
TEST(DumpFile, AFailedWriteIsTheSystemsTextAndReplacesNothing) {
  Folder folder;
  const fs::path target = folder.dir / "out.sql";
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 3 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string failure;
  try {
    DumpFile file(target);
    pieces(file);
    file.commit();
  } catch (const Error& e) {
    failure = e.text();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failure, std::strerror(EFBIG));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(folder.entries(), 0u);
}

}  // namespace
}  // namespace quorsql::dump_text
