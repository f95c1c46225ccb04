// An exclusive lock of a lock file, which other instances of the program
// respect while they read and rewrite a stored file of the same folder.
// Held from construction to destruction (flock, so a killed holder lets go).
// Not copyable; one thread at a time.
#pragma once

#include <filesystem>

#include "core/unique_fd.hpp"

namespace quorsql::core {

class FolderLock {
 public:
  // Creates `lock_file` (0600) if missing and waits for its lock. Throws
  // Error naming the file when it cannot be opened or locked.
  explicit FolderLock(const std::filesystem::path& lock_file);

 private:
  UniqueFd fd_;
};

}  // namespace quorsql::core
