#include "app/files/os_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <fmt/core.h>

#include "core/unique_fd.hpp"

namespace quorsql::app::files {
namespace fs = std::filesystem;

namespace {

// umask() can only be read by changing it, which races with other threads;
// the kernel reports it in /proc.
mode_t current_umask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// The file actually written: a link's target, so the link stays a link.
fs::path resolve_target(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path real = fs::weakly_canonical(path, ec);
    if (!ec) return real;
  }
  return path;
}

mode_t mode_for(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  return 0666 & ~current_umask();
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:012x}", rng() & 0xffffffffffffULL);
}

fs::path temp_beside(const fs::path& target) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // Short and fixed, so a target name near the length limit still fits.
  return dir / (".quorsql-" + random_suffix() + ".part");
}

void sync_and_rename(const fs::path& temp, const fs::path& target, mode_t mode) {
  {
    core::UniqueFd f(::open(temp.c_str(), O_RDWR | O_CLOEXEC));
    if (f.get() < 0) throw os_error(errno);
    ::fchmod(f.get(), mode);
    if (::fsync(f.get()) != 0) throw os_error(errno);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) throw os_error(errno);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  core::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
}

}  // namespace

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

Error os_error(int code) { return Error(os_error_text(code)); }

void replace_file(const fs::path& path, std::string_view bytes) {
  // A name holding NUL would be cut short by the system call and write
  // some other file.
  if (path.native().find('\0') != std::string::npos) throw os_error(EINVAL);
  ReplacingFile out(path);
  {
    core::UniqueFd f(
        ::open(out.temp_path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (f.get() < 0) throw os_error(errno);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(f.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw os_error(errno);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (f.close() != 0) throw os_error(errno);
  }
  out.commit();
}

ReplacingFile::ReplacingFile(const fs::path& path)
    : target_(resolve_target(path)), temp_(temp_beside(target_)) {}

ReplacingFile::~ReplacingFile() {
  if (!done_) ::unlink(temp_.c_str());
}

void ReplacingFile::commit() {
  sync_and_rename(temp_, target_, mode_for(target_));
  done_ = true;
}

}  // namespace quorsql::app::files
