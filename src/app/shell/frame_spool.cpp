/*
 * Appends bytes to one lazily opened temporary file and reads them back by offset. Positioned
 * reads and writes share no file cursor, so a reader cannot shift where the next append lands. The
 * first failure fills why_, which turns away later appends.
 */
#include "app/shell/frame_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/files.hpp"

namespace quorsql::app::shell {

std::optional<std::uint64_t> FrameSpool::append(const char* bytes, std::size_t n) {
  if (!why_.empty()) return std::nullopt;
  if (!fd_) {
    try {
      const auto dir = core::private_temp_dir();
      fd_.reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
      if (!fd_)
        why_ = fmt::format("A temporary file cannot be made in {} ({})", dir.string(),
                           std::strerror(errno));
    } catch (const Error& e) {
      why_ = e.text();
    }
    if (!fd_) return std::nullopt;
  }
  std::size_t done = 0;
  while (done < n) {
    // A short write continues where it stopped: with end_ 100 and n 50, 30 bytes go to 100, the
    // next 20 to 130.
    const ssize_t wrote =
        ::pwrite(fd_.get(), bytes + done, n - done, static_cast<off_t>(end_ + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // Taken first, since the folder lookup below may change errno.
      const std::string reason = wrote < 0 ? std::strerror(errno) : "nothing was written";
      std::string dir;
      try {
        dir = " " + core::private_temp_dir().string();
      } catch (const Error&) {
      }
      why_ = fmt::format("The temporary folder{} is full ({})", dir, reason);
      return std::nullopt;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // end_ moves only once all bytes are in.
  const std::uint64_t at = end_;
  end_ += n;
  return at;
}

std::size_t FrameSpool::read(std::uint64_t at, char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_.get(), out + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means end of file.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void FrameSpool::clear() {
  if (end_ == 0) return;
  end_ = 0;
  if (fd_) (void)::ftruncate(fd_.get(), 0);
}

}  // namespace quorsql::app::shell
