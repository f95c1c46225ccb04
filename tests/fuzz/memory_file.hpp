// One in-memory file for a fuzz target's whole run, rewritten for every
// input, so readers that take a path see each input as a file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

inline const std::string& memory_file_path() {
  static const std::string path = [] {
    const int fd = memfd_create("fuzz_input", 0);
    if (fd < 0) __builtin_trap();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

inline void rewrite_memory_file(const uint8_t* data, size_t size) {
  const std::string& path = memory_file_path();
  const int fd = std::stoi(path.substr(path.rfind('/') + 1));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    __builtin_trap();
}

}  // namespace fuzz
