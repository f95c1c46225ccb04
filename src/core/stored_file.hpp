// The rule every stored file of app data follows (the profiles, the AI
// connections, the scheduled tasks, the master key): it is changed only
// under its StoreLock, which this process's threads and every other
// QuorSQL process on the same folder respect; it is read afresh under that
// lock, never from a copy kept from before; it is written atomically
// (write_file_atomic). A file that exists but cannot be read is kept aside
// and said, never answered as an empty list that a later save would write
// over it.
//
// Two instances of the program may share one app-data folder: each change
// is a whole read-change-write under the lock, so neither loses the other's.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder_lock.hpp"

namespace quorsql::core {

// An exclusive lock on the stored file that `path_of` names: a mutex for
// this process's threads, then a FolderLock (flock) on the file
// "<name>.lock" beside it (created 0600, never removed, since a lock file
// that is removed while another process waits on it locks nothing).
// BasicLockable, so std::lock_guard takes it. Not recursive.
//
// Thread safety: lock() and unlock() may be called from any thread; the
// holder calls unlock() on the thread that locked.
class StoreLock {
 public:
  // `path_of` is asked at every lock(), so the folder may change between
  // uses (tests point app data elsewhere).
  explicit StoreLock(std::function<std::filesystem::path()> path_of);
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Waits for the lock. Throws Error naming the lock file when it cannot be
  // opened or locked; the lock is then not held. In a folder this process
  // cannot write, an existing lock file is locked for reading and a missing
  // one is not made: reads go on, and every write is refused by
  // write_stored_file.
  void lock();
  void unlock();

  // The lock file of a stored file.
  static std::filesystem::path lock_file_of(const std::filesystem::path& stored);

 private:
  std::function<std::filesystem::path()> path_of_;
  std::mutex mutex_;
  std::optional<FolderLock> held_;  // while locked
};

// The text that refuses a save into `dir` when this process cannot write
// there ("Cannot save in the folder <dir>: <reason>. Nothing was
// changed."), nullopt when it can.
std::optional<std::string> folder_write_refusal(const std::filesystem::path& dir);

// The text that refuses a save of the stored file `path`: its folder's
// refusal (folder_write_refusal), or, for a file the user made read-only
// (no write right for its owner), "Cannot save <path>: the file is
// read-only. Nothing was changed."; nullopt when it may be written.
std::optional<std::string> stored_file_write_refusal(const std::filesystem::path& path);

// Writes a stored file atomically (0600), refused with the text of
// stored_file_write_refusal before anything is touched. Throws Error.
void write_stored_file(const std::filesystem::path& path, std::string_view content);

// The lock of the stored file that `PathOf` (a function answering its path)
// names: one for the whole process, made at first use, so every thread
// that reads or changes the file takes the same one.
template <auto PathOf>
StoreLock& store_lock() {
  static StoreLock lock(PathOf);
  return lock;
}

// The one way a store changes its file: under `lock`, `read()` reads the
// file afresh, `change(value&)` changes what was read, `write(value)` writes
// it atomically. Errors of any step propagate; the file is then as it was.
template <typename Read, typename Change, typename Write>
void change_stored_file(StoreLock& lock, Read&& read, Change&& change, Write&& write) {
  std::lock_guard held(lock);
  auto value = read();
  change(value);
  write(value);
}

// What a store calls itself in the texts of an unreadable file: `what` is
// the stored thing ("saved connections"), `items` what a fresh list will
// hold ("profiles").
struct StoreNames {
  std::string_view what;
  std::string_view items;
};

// The text of `path` read afresh, nullopt when there is no such file; the
// text is handed to `parse`, whose result is answered. A file that cannot
// be read, or that `parse` refuses by throwing Error, is moved aside as
// "<name>.unreadable-<unix time>" with a "[storage]" line, and Error is
// thrown with the store's text naming the kept copy ("The saved connections
// could not be read (...). The file was kept as ...; new profiles will be
// saved to a fresh list."), or saying nothing was changed when the move
// failed.
// REQUIRES: the store's StoreLock held.
template <typename Parse>
auto read_stored_file(const std::filesystem::path& path, StoreNames names, Parse&& parse)
    -> std::optional<decltype(parse(std::string()))>;

// What read_stored_file_or_aside found: the file's value (an empty one when
// there is no file), or an empty value and `kept_aside`, the text that says
// where an unreadable file was moved.
template <typename T>
struct StoredRead {
  T value;
  std::optional<std::string> kept_aside;
};

// read_stored_file for a store that background work reads, with no window
// waiting on its answer: a file kept aside is answered as an empty value
// and its text handed back, not kept as the file's notice. Throws Error
// when the file could not be moved aside, since a write now would replace
// it.
// REQUIRES: the store's StoreLock held.
template <typename Parse>
auto read_stored_file_or_aside(const std::filesystem::path& path, StoreNames names, Parse&& parse)
    -> StoredRead<decltype(parse(std::string()))>;

// The text of a stored file, nullopt when there is none; Error (the file
// system's text) when it exists but cannot be read. Used by
// read_stored_file.
std::optional<std::string> read_stored_text(const std::filesystem::path& path);

// Moves `path` aside after a failed read for `reason`, writes the
// "[storage]" line, keeps the text as the file's notice (below) and answers
// it, the text of the Error to throw.
std::string keep_unreadable_aside(const std::filesystem::path& path, StoreNames names,
                                  const std::string& reason);

// The report of `path` found unreadable that no answer to the user has
// carried yet, cleared by the call. Background work (the scheduler, a
// rename) may be the one that meets the file; the next answer of the store
// says it then.
std::optional<std::string> take_unreadable_notice(const std::filesystem::path& path);

// Runs `body`, a command of the store at `path`, so that a report of the
// file found unreadable is said once: one kept from earlier work is thrown
// in place of the answer, and one that `body` throws is not kept for later.
template <typename Body>
auto answer_saying_unreadable(const std::filesystem::path& path, Body&& body) -> decltype(body());

}  // namespace quorsql::core

#include "core/error.hpp"

namespace quorsql::core {

template <typename Parse>
auto read_stored_file(const std::filesystem::path& path, StoreNames names, Parse&& parse)
    -> std::optional<decltype(parse(std::string()))> {
  std::string reason;
  try {
    std::optional<std::string> text = read_stored_text(path);
    if (!text) return std::nullopt;
    return parse(*text);
  } catch (const Error& e) {
    reason = e.text();
  }
  throw Error(keep_unreadable_aside(path, names, reason));
}

template <typename Parse>
auto read_stored_file_or_aside(const std::filesystem::path& path, StoreNames names, Parse&& parse)
    -> StoredRead<decltype(parse(std::string()))> {
  using Value = decltype(parse(std::string()));
  try {
    return {read_stored_file(path, names, parse).value_or(Value{}), std::nullopt};
  } catch (const Error& e) {
    // This answer carries the text; no later one of the store says it again.
    take_unreadable_notice(path);
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
      throw;
    return {Value{}, std::string(e.text())};
  }
}

template <typename Body>
auto answer_saying_unreadable(const std::filesystem::path& path, Body&& body) -> decltype(body()) {
  if (std::optional<std::string> notice = take_unreadable_notice(path)) throw Error(*notice);
  try {
    return body();
  } catch (const Error&) {
    take_unreadable_notice(path);  // this answer carries it, or an error of its own
    throw;
  }
}

}  // namespace quorsql::core
