#include "dump_text/dump_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "core/error.hpp"

namespace quorsql::dump_text {
namespace {

// A dump is the user's own file, readable as any file they save.
constexpr unsigned kDumpFileMode = 0644;
// The work, as the journal of running work names it.
constexpr const char* kWork = "A dump";

// Blocks are written whole, straight from the program's memory to the disk
// (O_DIRECT): the page cache is not filled with a file nobody reads back
// now, and the final fsync has nothing left to write. Eight blocks in
// flight keep a slow disk from stalling the reading of rows.
constexpr size_t kBlock = 1 << 20;
constexpr size_t kBlocks = 8;
// Direct writes start at, and are sized in, whole sectors of this size.
constexpr size_t kAlign = 4096;

[[noreturn]] void fail(int err) { throw Error(std::strerror(err)); }

}  // namespace

DumpFile::DumpFile(std::filesystem::path target)
    : target_(std::move(target)), partial_(target_, kWork), temp_(partial_.path()) {
  const auto started = std::filesystem::file_time_type::clock::now();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  fd_ = ::open(temp_.c_str(), kFlags | O_DIRECT, kDumpFileMode);
  direct_ = fd_ >= 0;
  // A file system without direct I/O (tmpfs, some FUSE mounts) says EINVAL.
  if (fd_ < 0 && errno == EINVAL) fd_ = ::open(temp_.c_str(), kFlags, kDumpFileMode);
  if (fd_ < 0) fail(errno);
  hold_partial_file(fd_);
  try {
    for (size_t i = 0; i < kBlocks; ++i) {
      void* p = nullptr;
      if (::posix_memalign(&p, kAlign, kBlock) != 0) throw std::bad_alloc();
      blocks_.emplace_back(static_cast<char*>(p));
      free_.push_back(blocks_.back().get());
    }
    current_ = take_free();
    writer_ = std::thread([this] { writer_loop(); });
  } catch (const std::exception& e) {
    ::close(fd_);
    ::unlink(temp_.c_str());
    throw Error(e.what());
  }
  remove_stale_partials(target_, started);
}

DumpFile::~DumpFile() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

char* DumpFile::take_free() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !free_.empty() || error_ != 0; });
  if (error_ != 0) fail(error_);
  char* b = free_.back();
  free_.pop_back();
  return b;
}

void DumpFile::write(std::string_view text) {
  while (!text.empty()) {
    const size_t n = std::min(text.size(), kBlock - used_);
    std::memcpy(current_ + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
    if (used_ == kBlock) hand_over();
  }
}

void DumpFile::hand_over() {
  {
    std::lock_guard lock(mu_);
    full_.push_back({current_, used_});
  }
  cv_.notify_all();
  current_ = nullptr;
  used_ = 0;
  current_ = take_free();
}

void DumpFile::writer_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !full_.empty() || stop_; });
    if (full_.empty()) return;
    const Full f = full_.front();
    full_.pop_front();
    const bool failed = error_ != 0;
    lock.unlock();
    const int err = failed ? 0 : write_block(f.data, f.size);
    lock.lock();
    if (err != 0 && error_ == 0) error_ = err;
    free_.push_back(f.data);
    cv_.notify_all();
  }
}

bool DumpFile::stop_direct() {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return false;
  direct_ = false;
  return true;
}

int DumpFile::write_block(const char* p, size_t left) {
  // Only whole sectors go direct: the short last block goes through the
  // page cache.
  if (direct_ && left % kAlign != 0 && !stop_direct()) return errno;
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Some file systems open with O_DIRECT and refuse it on the write;
      // nothing was written, so the block goes again through the cache.
      if (errno == EINVAL && direct_ && stop_direct()) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
    // A direct write cut short leaves the file off its sector boundary.
    if (left > 0 && direct_ && !stop_direct()) return errno;
  }
  return 0;
}

void DumpFile::drain() {
  if (used_ > 0) hand_over();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return full_.empty() && free_.size() + 1 == blocks_.size(); });
  if (error_ != 0) fail(error_);
}

void DumpFile::commit(std::string_view head) {
  drain();
  PartialName name(target_, kWork);
  const std::filesystem::path whole = name.path();
  const int out = ::open(whole.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDumpFileMode);
  if (out < 0) fail(errno);
  hold_partial_file(out);
  const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  const auto give_up = [&](int err) {
    if (in >= 0) ::close(in);
    ::close(out);
    ::unlink(whole.c_str());
    fail(err);
  };
  if (in < 0) give_up(errno);
  for (size_t done = 0; done < head.size();) {
    const ssize_t n = ::write(out, head.data() + done, head.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) give_up(errno);
    done += static_cast<size_t>(n);
  }
  // In the kernel where the file system can; by a buffer where it cannot.
  bool by_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n;
    if (by_kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kBlock, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        by_kernel = false;
        buffer.resize(kBlock);
        continue;
      }
    } else {
      n = ::read(in, buffer.data(), buffer.size());
      for (ssize_t w = 0; n > 0 && w < n;) {
        const ssize_t k = ::write(out, buffer.data() + w, static_cast<size_t>(n - w));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) give_up(errno);
        w += k;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) give_up(errno);
    if (n == 0) break;
  }
  if (::fsync(out) != 0) give_up(errno);
  ::close(in);
  if (::close(out) != 0) {
    ::unlink(whole.c_str());
    fail(errno);
  }
  if (::rename(whole.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    ::unlink(whole.c_str());
    fail(err);
  }
  // The bytes behind the head were a copy; the destructor removes them.
}

void DumpFile::commit() {
  drain();
  if (::fsync(fd_) != 0) fail(errno);
  if (::close(fd_) != 0) {
    fd_ = -1;
    fail(errno);
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  committed_ = true;
}

}  // namespace quorsql::dump_text
