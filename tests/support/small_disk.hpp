// A small tmpfs mounted on a fresh folder while the object lives, for the
// cases where a disk fills under a job. Needs root (the tests run as root);
// mounted() says whether the mount took. One test thread.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/testenv.hpp"

namespace quorsql::test {

class SmallDisk {
 public:
  // `size` as mount's tmpfs option takes it ("1m", "64k").
  explicit SmallDisk(const char* size) {
    const std::string cmd = "mount -t tmpfs -o size=" + std::string(size) + ",mode=0700 tmpfs '" +
                            dir_.path().string() + "'";
    mounted_ = std::system(cmd.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount '" + dir_.path().string() + "'").c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testenv::TempDir dir_;
  bool mounted_ = false;
};

}  // namespace quorsql::test
