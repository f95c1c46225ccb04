/*
 * Builds an output file under a temporary name and moves it over the target with one rename. The
 * constructor settles both names, open() and write() fill the file, and commit() syncs and
 * publishes it. A writer that creates temp_path() itself goes straight to commit(). Until done_ is
 * set, the destructor deletes the temporary file.
 */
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
  // A rename would replace the link itself, so its destination becomes the target; a relative one
  // counts from the link's folder: /a/x pointing to b/y gives /a/b/y.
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
  if (const int err = cache_.write(fd_, bytes.data(), bytes.size()); err != 0) throw os_error(err);
}

void PendingFile::commit() {
  int fd = fd_;
  fd_ = -1;
  // No descriptor means that another library wrote the file by name; it is reopened here to be
  // synced.
  if (fd < 0) {
    fd = ::open(temp_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw os_error(errno);
  }
  struct stat old {};
  if (::stat(target_.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  const bool synced = ::fsync(fd) == 0;
  // Saved because close() may overwrite errno.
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
