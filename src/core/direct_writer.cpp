#include "core/direct_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace quorsql::core {
namespace {

// Direct writes start at, and are sized in, whole sectors of this size,
// from memory aligned to it.
constexpr size_t kAlign = 4096;
constexpr size_t kBlock = 1 << 20;
// How many bytes written through the cache gather before their writeback
// is started.
constexpr uint64_t kWritebackChunk = 8u << 20;

}  // namespace

DirectWriter::DirectWriter(int fd) : fd_(fd) {
  void* p = nullptr;
  if (::posix_memalign(&p, kAlign, kBlock) != 0) throw std::bad_alloc();
  block_.reset(static_cast<char*>(p));
  const int flags = ::fcntl(fd_, F_GETFL);
  direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
}

bool DirectWriter::stop_direct() {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return false;
  direct_ = false;
  return true;
}

int CacheWrites::write(int fd, const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  if (early_writeback_ && written_ - handed_to_disk_ >= kWritebackChunk) {
    if (::sync_file_range(fd, static_cast<off_t>(handed_to_disk_),
                          static_cast<off_t>(written_ - handed_to_disk_),
                          SYNC_FILE_RANGE_WRITE) != 0)
      early_writeback_ = false;
    handed_to_disk_ = written_;
  }
  return 0;
}

int DirectWriter::write_direct(const char* p, size_t left) {
  while (left > 0 && direct_) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Some file systems open with O_DIRECT and refuse it on the write;
      // nothing was written, so the bytes go again through the cache.
      if (errno == EINVAL && stop_direct()) break;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
    // What went direct is on the disk already.
    cache_.on_disk(static_cast<size_t>(n));
    // A direct write cut short leaves the file off its sector boundary.
    if (left > 0 && !stop_direct()) return errno;
  }
  return left > 0 ? write_cached(p, left) : 0;
}

int DirectWriter::write(std::string_view bytes) {
  if (!direct_) return write_cached(bytes.data(), bytes.size());
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), kBlock - held_);
    std::memcpy(block_.get() + held_, bytes.data(), n);
    held_ += n;
    bytes.remove_prefix(n);
    // Whole sectors go now; the rest moves to the block's start.
    const size_t whole = held_ - held_ % kAlign;
    if (whole == 0) continue;
    if (const int err = write_direct(block_.get(), whole); err != 0) return err;
    held_ -= whole;
    std::memmove(block_.get(), block_.get() + whole, held_);
    if (!direct_) {
      const int err = write_cached(block_.get(), held_);
      held_ = 0;
      if (err != 0) return err;
      return write_cached(bytes.data(), bytes.size());
    }
  }
  return 0;
}

int DirectWriter::finish() {
  if (held_ == 0) return 0;
  if (direct_ && !stop_direct()) return errno;
  const int err = write_cached(block_.get(), held_);
  held_ = 0;
  return err;
}

}  // namespace quorsql::core
