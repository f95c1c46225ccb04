#include "export/pending_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace quorsql::exports {

namespace fs = std::filesystem;

Error os_error(int code) {
  return Error(fmt::format("{} (os error {})", std::strerror(code), code));
}

PendingFile::PendingFile(const fs::path& path) : target_(path) {
  const auto started = fs::file_time_type::clock::now();
  std::error_code ec;
  if (fs::is_symlink(target_, ec)) {
    fs::path resolved = fs::read_symlink(target_, ec);
    if (!ec) target_ = resolved.is_absolute() ? resolved : target_.parent_path() / resolved;
  }
  temp_ = partial_.emplace(target_, "An export").path();
  dump_text::remove_stale_partials(target_, started);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_) {
    std::error_code ec;
    fs::remove(temp_, ec);
  }
}

void PendingFile::open() {
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) throw os_error(errno);
  dump_text::hold_partial_file(fd_);
}

void PendingFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<uint64_t>(n);
  }
  if (early_writeback_ && written_ - handed_to_disk_ >= kWritebackChunk) {
    // Starts the writeback and returns; commit()'s fsync still waits for it
    // and reports any write error, so a refusal here only ends the early
    // start (a file system or file that does not take it).
    if (::sync_file_range(fd_, static_cast<off_t>(handed_to_disk_),
                          static_cast<off_t>(written_ - handed_to_disk_),
                          SYNC_FILE_RANGE_WRITE) != 0)
      early_writeback_ = false;
    handed_to_disk_ = written_;
  }
}

void PendingFile::commit() {
  int fd = fd_;
  fd_ = -1;
  if (fd < 0) {
    fd = ::open(temp_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw os_error(errno);
  }
  struct stat old {};
  if (::stat(target_.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  const bool synced = ::fsync(fd) == 0;
  const int sync_errno = errno;
  if (::close(fd) != 0 && synced) throw os_error(errno);
  if (!synced) throw os_error(sync_errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) throw os_error(errno);
  done_ = true;
}

void write_whole_file(const fs::path& path, std::string_view content) {
  PendingFile file(path);
  file.open();
  file.write(content);
  file.commit();
}

}  // namespace quorsql::exports
