/*
 * Passes dump text from the calling thread to a writer thread through two swapped buffers. Text
 * collects in buffer_ until it reaches 1 MiB; hand_over() then waits for the writer to go idle,
 * swaps the block into pending_ and sets busy_. The writer works on it outside the lock and clears
 * busy_. It cannot throw to the caller, so it leaves an errno in error_, which wait_idle() raises
 * on the caller's thread.
 */
#include "backup/dump_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "core/error.hpp"

namespace quorsql::backup {
namespace {

constexpr size_t kBlock = 1 << 20;
// A dump is the user's own file, readable as any file they save.
constexpr unsigned kDumpFileMode = 0644;

[[noreturn]] void fail(int err) { throw Error(std::strerror(err)); }

std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

}  // namespace

DumpFile::DumpFile(std::filesystem::path target) : target_(std::move(target)) {
  std::filesystem::path dir = target_.parent_path();
  if (dir.empty()) dir = ".";
  temp_ = dir / ("." + target_.filename().string() + ".part-" + random_suffix());
  // O_EXCL makes a name that already exists an error, so two dumps never write into one temporary
  // file.
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDumpFileMode);
  if (fd_ < 0) fail(errno);
  buffer_.reserve(2 * kBlock);
  pending_.reserve(2 * kBlock);
  try {
    writer_ = std::thread([this] { writer_loop(); });
  } catch (const std::system_error& e) {
    ::close(fd_);
    ::unlink(temp_.c_str());
    throw Error(e.what());
  }
}

DumpFile::~DumpFile() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // The join comes before the close because the writer may still be using fd_.
  if (writer_.joinable()) writer_.join();
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

void DumpFile::write(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kBlock) hand_over();
}

void DumpFile::wait_idle() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !busy_; });
  if (error_ != 0) fail(error_);
}

void DumpFile::hand_over() {
  wait_idle();
  {
    std::lock_guard lock(mu_);
    // Swapping moves no text and keeps the capacity of both buffers for reuse.
    pending_.swap(buffer_);
    busy_ = true;
  }
  cv_.notify_all();
  buffer_.clear();
}

void DumpFile::writer_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return busy_ || stop_; });
    // A stop request ends the loop only once no block is waiting, so one already handed over is
    // still processed.
    if (!busy_) return;
    lock.unlock();
    write_block(pending_);
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

void DumpFile::write_block(const std::string& block) {
  // After the first failure later blocks are dropped, and that first errno is kept.
  if (error_ != 0) return;
  const char* p = block.data();
  size_t left = block.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Start the block's way to the disk now, so the final sync has only the
  // tail left. Advice only: a failure shows in that sync.
  ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(block.size()),
                    SYNC_FILE_RANGE_WRITE);
  written_ += block.size();
}

void DumpFile::commit() {
  if (!buffer_.empty()) hand_over();
  wait_idle();
  // Synced before the rename, so the target's name is not given to contents that failed to reach
  // the disk.
  if (::fsync(fd_) != 0) fail(errno);
  if (::close(fd_) != 0) {
    fd_ = -1;
    fail(errno);
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  committed_ = true;
}

}  // namespace quorsql::backup
