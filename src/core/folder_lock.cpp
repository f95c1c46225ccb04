#include "core/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "core/error.hpp"

namespace quorsql::core {

FolderLock::FolderLock(const std::filesystem::path& lock_file)
    : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (!fd_) throw Error::format("Cannot open {}: {}", lock_file.string(), std::strerror(errno));
  while (::flock(fd_.get(), LOCK_EX) != 0)
    if (errno != EINTR)
      throw Error::format("Cannot lock {}: {}", lock_file.string(), std::strerror(errno));
}

}  // namespace quorsql::core
