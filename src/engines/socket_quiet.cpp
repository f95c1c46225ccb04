/*
 * Polls the descriptor once with a zero timeout; an event and a failed poll both give false.
 */
#include "engines/socket_quiet.hpp"

#include <poll.h>

namespace quorsql::engines {

bool socket_quiet(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, static_cast<short>(POLLIN | POLLPRI | POLLRDHUP), 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace quorsql::engines
