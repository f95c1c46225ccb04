// The file a dump streams into: a temporary file beside the target,
// renamed over it only by commit(), so a dump that fails on the way leaves
// the earlier file whole. Full blocks go to the disk on a writer thread of
// the file's own while the caller goes on reading rows; at most two blocks
// are held. Not copyable; one caller thread at a time.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
  // failure (a full disk), at the latest from commit().
  void write(std::string_view text);
  // Writes what is buffered, syncs, and renames the file over the target.
  void commit();

 private:
  // Waits until the writer has no block, then gives it `buffer_`.
  void hand_over();
  // Waits until the writer has no block; throws its error if it had one.
  void wait_idle();
  void writer_loop();
  void write_block(const std::string& block);

  std::filesystem::path target_, temp_;
  int fd_ = -1;
  std::string buffer_;
  bool committed_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;  // the block the writer owns while `busy_`
  bool busy_ = false, stop_ = false;
  int error_ = 0;         // errno of the writer's first failure
  uint64_t written_ = 0;  // bytes already on their way to the disk
  std::thread writer_;
};

}  // namespace quorsql::backup
