/*
 * Streams text into a temporary file and makes it the target by a rename once everything is on
 * disk. Text passes from the caller's buffer to the WriteBehind thread, which calls write_out and
 * so the DirectWriter; both forms of commit first drain that path. A plain commit renames the
 * temporary file itself, while commit(head) builds a second file from the head and a copy of the
 * first. Until the rename the target is untouched.
 */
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

// The buffer of commit(head)'s copy where the kernel cannot copy.
constexpr size_t kCopyBlock = 1 << 20;

[[noreturn]] void fail(int err) { throw Error(std::strerror(err)); }

}  // namespace

DumpFile::DumpFile(std::filesystem::path target)
    : target_(std::move(target)), partial_(target_, kWork), temp_(partial_.path()) {
  const auto started = std::filesystem::file_time_type::clock::now();
  // O_EXCL makes the open fail on a name that already exists rather than write into that file.
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDumpFileMode);
  if (fd_ < 0) fail(errno);
  hold_partial_file(fd_);
  // The destructor does not run for a constructor that throws, so the descriptor and the file are
  // cleaned up here. disk_ is made before writer_, whose thread uses it.
  try {
    disk_.emplace(fd_);
    writer_.emplace([this](std::string_view bytes) { write_out(bytes); });
  } catch (const std::exception& e) {
    ::close(fd_);
    ::unlink(temp_.c_str());
    throw Error(e.what());
  }
  remove_stale_partials(target_, started);
}

DumpFile::~DumpFile() {
  // The thread must be gone before the descriptor is closed, or it could write to a closed or
  // reused number.
  writer_.reset();
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

void DumpFile::write_out(std::string_view bytes) {
  if (const int err = disk_->write(bytes); err != 0) fail(err);
}

void DumpFile::drain() {
  // The order matters: disk_ is the writer thread's until this returns, and only then may the
  // caller's thread finish it.
  writer_->finish();
  if (const int err = disk_->finish(); err != 0) fail(err);
}

void DumpFile::commit(std::string_view head) {
  drain();
  PartialName name(target_, kWork);
  const std::filesystem::path whole = name.path();
  const int out = ::open(whole.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDumpFileMode);
  if (out < 0) fail(errno);
  hold_partial_file(out);
  // fd_ is open for writing only, so the copy reads through a descriptor of its own, which starts
  // at the first byte.
  const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  // Takes the error by value, so the close and unlink calls cannot overwrite the errno being
  // reported.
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
      // With null offsets the call advances both files' own positions, so a switch to read and
      // write carries on exactly where the kernel stopped.
      n = ::copy_file_range(in, nullptr, out, nullptr, kCopyBlock, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        by_kernel = false;
        buffer.resize(kCopyBlock);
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
  // Synced before the rename, so the target's name does not come to stand for bytes that never
  // reached the disk.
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
    // Cleared even though close failed: Linux has released the number by then, and the destructor
    // must not close it again.
    fd_ = -1;
    fail(errno);
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  committed_ = true;
}

}  // namespace quorsql::dump_text
