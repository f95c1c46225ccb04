// The output stage of the text exports: UTF-8 pieces in, the bytes of the
// chosen encoding out, with the encoding's byte-order mark first. Pieces
// gather in a text buffer that is converted once it holds 1 MiB, so
// writers may pass single fields without cost per piece. The converted
// bytes are written to the file by a thread of the sink's own while the
// next buffer fills: copying the bytes into the page cache costs about as
// much as reading and formatting the rows, and the two need not wait for
// each other. A write that fails is reported by the next write(), flush()
// or finish(); nothing is written after it. The file is a PendingFile: it
// appears at its path only when finish() succeeds.
//
// An ExportSink belongs to one export and one thread; not copyable.
#pragma once

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "export/pending_file.hpp"
#include "export/text_encoding.hpp"

namespace quorsql::exports {

inline constexpr size_t kSinkTextBuffer = 1048576;

class ExportSink {
 public:
  // Resolves the label first (Error "Nepoznato enkodiranje: {}" before the
  // disk is touched), then creates the temporary file.
  ExportSink(const std::filesystem::path& path, std::string_view encoding_label);
  // Stops the writing thread; the file is left unpublished unless finish()
  // ran.
  ~ExportSink();
  ExportSink(const ExportSink&) = delete;
  ExportSink& operator=(const ExportSink&) = delete;

  void write(std::string_view text) {
    text_.append(text);
    if (text_.size() >= kSinkTextBuffer) flush();
  }
  // The text buffer to append to in place of write(); call filled() after.
  std::string& buffer() { return text_; }
  void filled() {
    if (text_.size() >= kSinkTextBuffer) flush();
  }
  // Converts the text buffer and hands the bytes to the writing thread.
  // Throws the Error of an earlier write that failed.
  void flush();
  // Flushes, waits for every byte to be written, and publishes the file.
  // REQUIRES: called once.
  void finish();

 private:
  // Hands `bytes` to the writing thread (taking its content, leaving it
  // empty) once the one before has been taken.
  void hand(std::string& bytes);
  // Waits until every byte handed has been written; rethrows a failure.
  void drain();
  void run();

  TextEncoder encoder_;
  PendingFile file_;
  std::string text_;
  std::string bytes_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;          // handed, not yet taken by the thread
  bool has_pending_ = false;
  bool writing_ = false;         // the thread is writing what it took
  bool stop_ = false;
  std::exception_ptr failure_;   // the first write that failed
  std::thread writer_;
};

}  // namespace quorsql::exports
