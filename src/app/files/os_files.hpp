// File-system helpers of the shell's file commands: operating-system errors
// in the program's form, and whole-file writes that replace a file only
// once the new content is complete. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quorsql::app::files {

// "<system message> (os error <code>)", the form every OS failure is answered in.
std::string os_error_text(int code);
Error os_error(int code);

// Writes `bytes` to `path` through a temporary file in the same folder that
// is fsynced and renamed over `path`, so a failed write leaves an existing
// file as it was. A symbolic link at `path` is written through to its
// target. The file keeps the rights of the file it replaces; a new file gets
// 0666 narrowed by the umask. No folder is created. Throws os_error(...).
void replace_file(const std::filesystem::path& path, std::string_view bytes);

// For writers that need a file name of their own (spreadsheet libraries):
// a fresh temporary path beside `path`, and the rename that publishes it.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::filesystem::path& path);
  ~ReplacingFile();  // removes the temporary file unless commit() ran
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Where the writer writes. The file does not exist yet.
  const std::filesystem::path& temp_path() const { return temp_; }
  // Sets the rights, fsyncs and renames the written temporary file over the
  // target. Throws os_error(...).
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool done_ = false;
};

}  // namespace quorsql::app::files
