// One open file descriptor, closed when its holder goes away, so no error
// path leaks it. Not copyable; moving hands the descriptor over. A holder
// is a plain value: one thread at a time.
#pragma once

#include <utility>

namespace quorsql::core {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` over; -1 holds nothing.
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // The descriptor, no longer held; the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held (its result ignored) and takes `fd` over.
  void reset(int fd = -1);
  // Closes what is held and returns ::close's result (0 when nothing was
  // held), for writers whose data is only safe once close succeeded;
  // errno tells why it failed.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace quorsql::core
