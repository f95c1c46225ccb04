/*
 * Closes a held descriptor on replacement or on request; a negative number means none.
 */
#include "core/unique_fd.hpp"

#include <unistd.h>

namespace quorsql::core {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  return ::close(release());
}

}  // namespace quorsql::core
