/*
 * Creates the temporary cache file of one export and clears out those that no process holds any
 * more. File locks tell the two apart, so a sweep can run while other exports are at work.
 */
#include "export/export_spool.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "core/files.hpp"

namespace quorsql::exports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "quorsql_export_";
constexpr std::string_view kSuffix = ".db";

bool is_scache_name(std::string_view name) {
  // The id is 24 characters long, so a spool's name has 15 + 24 + 3 = 42; its "-wal" and "-shm"
  // companions do not match.
  return name.size() == kPrefix.size() + 24 + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

}  // namespace

size_t remove_stale_export_spools() {
  std::error_code ec;
  const fs::path dir = core::private_temp_dir();
  size_t removed = 0;
  for (const auto& item : fs::directory_iterator(dir, ec)) {
    const std::string name = item.path().filename().string();
    if (!is_scache_name(name)) continue;
    // A live spool holds a shared lock on its file (taken when its cache file opens).
    const int fd = ::open(item.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // The exclusive lock is refused at once while another holder has the shared one, so a spool in
    // use is skipped.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      query::remove_cache_files(item.path());
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

void remove_stale_export_spools_once() {
  static std::once_flag stale_once;
  std::call_once(stale_once, [] { remove_stale_export_spools(); });
}

ExportSpool::ExportSpool() {
  remove_stale_export_spools_once();
  path_ = core::private_temp_dir() / (std::string(kPrefix) + query::new_cache_id() + ".db");
  cache_ = query::result_cache_open(path_);
}

ExportSpool::~ExportSpool() { remove(); }

void ExportSpool::remove() {
  if (!cache_) return;
  // Closed before its files are deleted; the empty pointer also makes a second call return early.
  cache_.reset();
  query::remove_cache_files(path_);
}

}  // namespace quorsql::exports
