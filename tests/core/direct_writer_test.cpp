// Direct writes of a large file: whatever the sizes of the pieces, the file
// holds every byte in order, on a disk that takes direct I/O and on tmpfs,
// where the bytes go through the page cache.
#include "core/direct_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorsql::core {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DirectWriter, EveryLengthAndPieceSizeArrivesWhole) {
  // The folder of the test program lies on a disk; /dev/shm is tmpfs.
  std::vector<fs::path> folders = {fs::temp_directory_path()};
  if (fs::is_directory("/dev/shm")) folders.push_back("/dev/shm");
  for (const fs::path& folder : folders) {
    const fs::path file = folder / ("direct-writer-test-" + std::to_string(::getpid()));
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097},
                              size_t{1} << 20, (size_t{1} << 20) + 1, (size_t{5} << 20) - 7}) {
      for (const size_t piece : {size_t{1000}, size_t{4096}, (size_t{1} << 20) + 3}) {
        std::string expected(size, '\0');
        for (size_t i = 0; i < size; ++i)
          expected[i] = static_cast<char>('a' + (i * 31 + i / 4099) % 26);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        {
          DirectWriter writer(fd);
          for (size_t at = 0; at < size; at += piece)
            ASSERT_EQ(writer.write(std::string_view(expected).substr(at, piece)), 0);
          ASSERT_EQ(writer.finish(), 0);
        }
        ASSERT_EQ(::close(fd), 0);
        EXPECT_TRUE(slurp(file) == expected) << folder << " size " << size << " piece " << piece;
      }
    }
    fs::remove(file);
  }
}

}  // namespace
}  // namespace quorsql::core
