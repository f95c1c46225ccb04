// The file a dump streams into: a temporary file beside the target,
// renamed over it only by commit(), so a dump that fails on the way leaves
// the earlier file whole. Full blocks of 1 MB go to the disk on a writer
// thread of the file's own, with direct I/O where the file system offers
// it, while the caller goes on reading rows; eight blocks (8 MB) are held.
// Partial files that earlier dumps of the target left behind are removed
// as the temporary file is made (see remove_stale_partials).
// Not copyable; one caller thread at a time.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dump_text/partial_files.hpp"

namespace quorsql::dump_text {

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
  // The same with `head` in front of everything written: for a file whose
  // first lines are known only at its end (a row count). The written bytes
  // are copied once behind the head into a second temporary file, which
  // replaces the target; memory stays flat.
  void commit(std::string_view head);

 private:
  struct Full {
    char* data;
    size_t size;
  };
  struct FreeBlock {
    void operator()(char* p) const { std::free(p); }
  };
  // Waits for a block the writer is done with; throws its error if it had one.
  char* take_free();
  // Hands over what is buffered and waits until the writer has written it
  // all; throws its error if it had one.
  void drain();
  // Queues the current block for the writer and takes a free one.
  void hand_over();
  void writer_loop();
  // Answers 0 or the errno of the failed write.
  int write_block(const char* data, size_t size);
  // Writes go through the page cache from now on; false with errno set
  // when the descriptor cannot be changed.
  bool stop_direct();

  std::filesystem::path target_;
  PartialName partial_;  // held while the file may exist
  std::filesystem::path temp_;
  int fd_ = -1;
  bool direct_ = false;  // O_DIRECT on; the writer's alone once it runs
  bool committed_ = false;
  std::vector<std::unique_ptr<char, FreeBlock>> blocks_;
  char* current_ = nullptr;  // the caller's block
  size_t used_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char*> free_;
  std::deque<Full> full_;
  bool stop_ = false;
  int error_ = 0;  // errno of the writer's first failure
  std::thread writer_;
};

}  // namespace quorsql::dump_text
