/*
 * Guards and reads the stored files of app data: a lock for threads and processes, checks that
 * refuse a write early, and the handling of a file that cannot be read. A store takes its
 * StoreLock, reads through read_stored_text, and on failure keep_unreadable_aside moves the file
 * away and leaves a notice under its path. take_unreadable_notice hands that notice out once. The
 * notices have a mutex of their own, separate from any StoreLock.
 */
#include "core/stored_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fmt/core.h>

#include "core/files.hpp"

namespace quorsql::core {
namespace fs = std::filesystem;

namespace {

struct Notices {
  std::mutex mutex;
  std::map<fs::path, std::string> text;
};

Notices& notices() {
  static Notices n;
  return n;
}

void keep_notice(const fs::path& path, const std::string& text) {
  auto& n = notices();
  std::lock_guard held(n.mutex);
  // One text per path: a newer report replaces one not yet taken.
  n.text[path] = text;
}

void diagnostic(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

StoreLock::StoreLock(std::function<fs::path()> path_of) : path_of_(std::move(path_of)) {}

fs::path StoreLock::lock_file_of(const fs::path& stored) {
  fs::path p = stored;
  p += ".lock";
  return p;
}

void StoreLock::lock() {
  // The mutex comes first because it also guards held_. Should a later step throw, this guard
  // frees it again; release() at the end leaves it locked for unlock() to free.
  std::unique_lock threads(mutex_);
  const fs::path stored = path_of_();
  const fs::path file = lock_file_of(stored);
  if (folder_write_refusal(stored.parent_path())) {
    // Nothing can be written here, so a read needs no lock file of its own;
    // one that is there is still respected.
    if (auto existing = FolderLock::existing(file)) held_.emplace(std::move(*existing));
  } else {
    held_.emplace(file);
  }
  threads.release();
}

std::optional<std::string> folder_write_refusal(const fs::path& dir) {
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  // Making or renaming a file needs both write and search rights on the folder.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
  return fmt::format("Cannot save in the folder {}: {}. Nothing was changed.", folder.string(),
                     std::strerror(errno));
}

std::optional<std::string> stored_file_write_refusal(const fs::path& path) {
  if (auto refusal = folder_write_refusal(path.parent_path())) return refusal;
  // The rename would replace it with a writable one; the user's mode says no.
  struct stat st {};
  // Mode 0400 is refused and 0600 passes; a file that does not exist yet passes too.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0)
    return fmt::format("Cannot save {}: the file is read-only. Nothing was changed.",
                       path.string());
  return std::nullopt;
}

void write_stored_file(const fs::path& path, std::string_view content) {
  if (auto refusal = stored_file_write_refusal(path)) throw Error(*refusal);
  write_file_atomic(path, content, 0600);
}

void StoreLock::unlock() {
  // Must come before the mutex is freed, or the next thread could set held_ while this one clears
  // it.
  held_.reset();  // closing the descriptor drops the flock
  mutex_.unlock();
}

std::optional<std::string> read_stored_text(const fs::path& path) {
  std::error_code ec;
  // Does not follow links, so a link to a missing file counts as there and fails in read_file
  // instead of reading as no file. The type is tested before ec, since a missing file may set ec
  // as well.
  const auto st = fs::symlink_status(path, ec);
  if (st.type() == fs::file_type::not_found) return std::nullopt;
  if (ec) throw Error::format("Cannot read {}: {}", path.string(), ec.message());
  return read_file(path);
}

// Answers the text in both cases and does not throw; whether the move worked shows in whether the
// file is still at path.
std::string keep_unreadable_aside(const fs::path& path, StoreNames names,
                                  const std::string& reason) {
  fs::path aside;
  try {
    aside = keep_aside(path);
  } catch (const Error& moved) {
    diagnostic(fmt::format("[storage] {} is unreadable ({}) and could not be moved aside: {}",
                           path.string(), reason, moved.text()));
    const std::string text = fmt::format(
        "The {} could not be read ({}), and the file could not be moved aside ({}). Nothing was "
        "changed.",
        names.what, reason, moved.text());
    keep_notice(path, text);
    return text;
  }
  diagnostic(fmt::format("[storage] {} is unreadable ({}); kept aside as {}", path.string(), reason,
                         aside.string()));
  const std::string text = fmt::format(
      "The {} could not be read ({}). The file was kept as {}; new {} will be saved to a fresh "
      "list.",
      names.what, reason, aside.string(), names.items);
  keep_notice(path, text);
  return text;
}

std::optional<std::string> take_unreadable_notice(const fs::path& path) {
  auto& n = notices();
  std::lock_guard held(n.mutex);
  auto it = n.text.find(path);
  if (it == n.text.end()) return std::nullopt;
  // Moved out before the erase destroys it; a second call for the same path finds nothing.
  std::string text = std::move(it->second);
  n.text.erase(it);
  return text;
}

}  // namespace quorsql::core
