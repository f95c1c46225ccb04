#include "backup/dump_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "core/error.hpp"

namespace quorsql::backup {
namespace {

constexpr size_t kBlock = 1 << 20;
// A dump is the user's own file, readable as any file they save.
constexpr unsigned kDumpFileMode = 0644;

[[noreturn]] void fail() { throw Error(std::strerror(errno)); }

std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

}  // namespace

DumpFile::DumpFile(std::filesystem::path target) : target_(std::move(target)) {
  std::filesystem::path dir = target_.parent_path();
  if (dir.empty()) dir = ".";
  temp_ = dir / ("." + target_.filename().string() + ".part-" + random_suffix());
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDumpFileMode);
  if (fd_ < 0) fail();
  buffer_.reserve(kBlock);
}

DumpFile::~DumpFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

void DumpFile::write(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kBlock) flush();
}

void DumpFile::flush() {
  const char* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail();
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  buffer_.clear();
}

void DumpFile::commit() {
  flush();
  if (::fsync(fd_) != 0) fail();
  if (::close(fd_) != 0) {
    fd_ = -1;
    fail();
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail();
  committed_ = true;
}

}  // namespace quorsql::backup
