// The file a dump streams into: a temporary file beside the target,
// renamed over it only by commit(), so a dump that fails on the way leaves
// the earlier file whole. Not copyable; one thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorsql::backup {

class DumpFile {
 public:
  // Creates the temporary file in the target's folder. Throws Error with
  // the system's text (a missing folder, a denied access).
  explicit DumpFile(std::filesystem::path target);
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~DumpFile();

  // Appends text; written out in large blocks. Throws Error on a write
  // failure (a full disk).
  void write(std::string_view text);
  // Writes what is buffered, syncs, and renames the file over the target.
  void commit();

 private:
  void flush();

  std::filesystem::path target_, temp_;
  int fd_ = -1;
  std::string buffer_;
  bool committed_ = false;
};

}  // namespace quorsql::backup
