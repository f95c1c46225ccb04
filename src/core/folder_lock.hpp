// An exclusive lock of a lock file, which other instances of the program
// respect while they read and rewrite a stored file of the same folder.
// Held from construction to destruction (flock, so a killed holder lets go).
// Not copyable; one thread at a time.
#pragma once

#include <filesystem>
#include <optional>

#include "core/unique_fd.hpp"

namespace quorsql::core {

class FolderLock {
 public:
  // Creates `lock_file` (0600) if missing and waits for its lock. A link
  // there is followed only to a file that exists: a dangling one is refused,
  // so its target is never created. Throws Error naming the file when it
  // cannot be opened or locked.
  explicit FolderLock(const std::filesystem::path& lock_file);

  // The lock of an existing `lock_file` opened for reading only, for a
  // folder this process cannot write; nullopt when there is no lock file
  // (then no process can be changing the folder's files through one).
  // Throws Error as the constructor does.
  static std::optional<FolderLock> existing(const std::filesystem::path& lock_file);

 private:
  FolderLock(UniqueFd fd, const std::filesystem::path& lock_file);
  UniqueFd fd_;
};

}  // namespace quorsql::core
