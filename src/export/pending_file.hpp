// An export file that appears at its path only when it is complete: the
// bytes go to a temporary file beside the target, which is fsynced and
// renamed over the target by commit(). A failed export therefore leaves an
// earlier file at the path untouched and no half-written file behind.
//
// Bytes written through write() are handed to the disk every few MiB while
// the export goes on, so the final fsync finds little left to write and the
// disk works while the server is still producing rows.
//
// A new file gets 0666 narrowed by the umask; a replaced file keeps its
// rights. A symbolic link at the path is written through to its target.
// OS failures throw Error "<system message> (os error <code>)". Partial
// files that earlier writes of the target left behind are removed when the
// next one begins (dump_text::remove_stale_partials).
//
// A PendingFile belongs to one export and one thread; not copyable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/direct_writer.hpp"
#include "core/error.hpp"
#include "dump_text/partial_files.hpp"

namespace quorsql::exports {

// "<system message> (os error <code>)".
Error os_error(int code);

class PendingFile {
 public:
  // Resolves the target and picks a fresh temporary name; creates nothing.
  explicit PendingFile(const std::filesystem::path& path);
  // Removes the temporary file unless commit() ran.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Where a writer that opens files by name (the spreadsheet libraries)
  // writes. Does not exist until someone creates it.
  const std::filesystem::path& temp_path() const { return temp_; }

  // Creates the temporary file for write(). Throws os_error.
  void open();
  // Writes every byte. REQUIRES: open().
  void write(std::string_view bytes);
  // The open temporary file, for a writer of its own (core::DirectWriter)
  // in place of write(). REQUIRES: open(); closed by commit().
  int descriptor() const { return fd_; }
  // Closes (when open()), fsyncs and renames the temporary file over the
  // target. Throws os_error; the temporary file is then removed.
  void commit();

 private:
  std::filesystem::path target_;
  std::optional<dump_text::PartialName> partial_;  // held while the file may exist
  std::filesystem::path temp_;
  int fd_ = -1;
  bool done_ = false;
  core::CacheWrites cache_;  // write()'s bytes, their writeback started as they gather
};

// `content` written to `path` through a PendingFile.
void write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace quorsql::exports
