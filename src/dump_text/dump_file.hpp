// The file a dump streams into: a temporary file beside the target,
// renamed over it only by commit(), so a dump that fails on the way leaves
// the earlier file whole. The text gathers in a buffer of 1 MiB that a
// core::WriteBehind writes out on a thread of its own while the caller goes
// on reading rows (and formats them straight into buffer()), with direct
// I/O where the file system offers it (core::DirectWriter). Partial files
// that earlier dumps of the target left behind are removed as the
// temporary file is made (see remove_stale_partials).
// Not copyable; one caller thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/direct_writer.hpp"
#include "core/write_behind.hpp"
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
  void write(std::string_view text) { writer_->write(text); }
  // The buffer to append text to in place of write(); call filled() after
  // each piece that must stay whole in it (a row being built).
  std::string& buffer() { return writer_->buffer(); }
  // Hands the buffer to the writer once it is full. Throws as write().
  void filled() { writer_->filled(); }
  // Writes what is buffered, syncs, and renames the file over the target.
  void commit();
  // The same with `head` in front of everything written: for a file whose
  // first lines are known only at its end (a row count). The written bytes
  // are copied once behind the head into a second temporary file, which
  // replaces the target; memory stays flat.
  void commit(std::string_view head);

 private:
  // Runs on the writer's thread. Throws Error with the system's text.
  void write_out(std::string_view bytes);
  // Waits until every byte is written; throws the first failure.
  void drain();

  std::filesystem::path target_;
  PartialName partial_;  // held while the file may exist
  std::filesystem::path temp_;
  int fd_ = -1;
  bool committed_ = false;
  std::optional<core::DirectWriter> disk_;  // the writer's thread's until drained
  // Stopped first of all, before the descriptor is closed.
  std::optional<core::WriteBehind> writer_;
};

}  // namespace quorsql::dump_text
