#include "dump_text/partial_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include <fmt/core.h>

namespace quorsql::dump_text {
namespace {

namespace fs = std::filesystem;

std::mutex& held_mutex() {
  static std::mutex mu;
  return mu;
}

std::set<std::string>& held_names() {
  static std::set<std::string> names;
  return names;
}

fs::path folder_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// The earlier writers used 12 digits (exports) and 16 (dumps).
bool partial_suffix(std::string_view s) {
  if (s.size() != 12 && s.size() != 16) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

PartialName::PartialName(const fs::path& target, std::string what) {
  std::random_device rd;
  const fs::path dir = folder_of(target);
  const std::string head = "." + target.filename().string() + ".part-";
  {
    std::lock_guard lock(held_mutex());
    do {
      path_ = dir / (head + fmt::format("{:08x}{:08x}", rd(), rd()));
    } while (!held_names().insert(path_.string()).second);
  }
  // In the journal before the file exists, so no file is left unrecorded.
  journal_ = std::make_unique<core::RunningWork>(std::move(what), target, path_);
}

PartialName::~PartialName() {
  std::lock_guard lock(held_mutex());
  held_names().erase(path_.string());
}

void hold_partial_file(int fd) {
  // A file system without flock leaves the file unguarded, as before.
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

void remove_stale_partials(const fs::path& target, fs::file_time_type started) {
  const std::string head = "." + target.filename().string() + ".part-";
  std::error_code ec;
  fs::directory_iterator it(folder_of(target), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0 ||
        !partial_suffix(std::string_view(name).substr(head.size())))
      continue;
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec) || file_ec) continue;
    const fs::file_time_type changed = it->last_write_time(file_ec);
    if (file_ec || changed >= started) continue;
    std::lock_guard lock(held_mutex());
    if (held_names().count(it->path().string()) != 0) continue;
    // A write of another process holds its file; it is removed only while
    // this one holds it alone.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) fs::remove(it->path(), file_ec);
    ::close(fd);
  }
}

}  // namespace quorsql::dump_text
