#include "core/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/error.hpp"

namespace quorsql::core {
namespace {

[[noreturn]] void cannot_open(const std::filesystem::path& lock_file) {
  throw Error::format("Cannot open {}: {}", lock_file.string(), std::strerror(errno));
}

// An existing lock file, or one made here. O_EXCL never follows a link, so
// a dangling link is refused rather than its target created.
UniqueFd open_or_create(const std::filesystem::path& lock_file) {
  for (int tries = 0; tries < 100; ++tries) {
    UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
    if (fd || errno != ENOENT) {
      if (!fd) cannot_open(lock_file);
      return fd;
    }
    fd.reset(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return fd;
    if (errno != EEXIST) cannot_open(lock_file);
    struct stat st {};
    if (::lstat(lock_file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      throw Error::format("Cannot open {}: it is a link to a file that does not exist",
                          lock_file.string());
    // Another process made it between the two opens: open that one.
  }
  cannot_open(lock_file);
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& lock_file)
    : FolderLock(open_or_create(lock_file), lock_file) {}

FolderLock::FolderLock(UniqueFd fd, const std::filesystem::path& lock_file) : fd_(std::move(fd)) {
  while (::flock(fd_.get(), LOCK_EX) != 0)
    if (errno != EINTR)
      throw Error::format("Cannot lock {}: {}", lock_file.string(), std::strerror(errno));
}

std::optional<FolderLock> FolderLock::existing(const std::filesystem::path& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    cannot_open(lock_file);
  }
  return FolderLock(std::move(fd), lock_file);
}

}  // namespace quorsql::core
