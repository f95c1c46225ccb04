// The output stage of the text exports: UTF-8 pieces in, the bytes of the
// chosen encoding out, with the encoding's byte-order mark first. Writers
// format straight into a small text buffer; UTF-8 text moves from it in
// bulk, each 64 KiB, into the 1 MiB buffers of a core::WriteBehind, whose
// thread writes them while the next fills, with direct I/O where the file
// system offers it (core::DirectWriter). The small buffer stays in the
// processor's cache, where a row's many short appends straight into a
// 1 MiB buffer each missed it, at about the cost of reading the rows.
// Text of another encoding gathers up to 1 MiB and is converted at once.
// A write that fails is reported by the next flush or by finish(); nothing
// is written after it. The file is a PendingFile: it appears at its path
// only when finish() succeeds.
//
// An ExportSink belongs to one export and one thread; not copyable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/direct_writer.hpp"
#include "core/write_behind.hpp"
#include "export/pending_file.hpp"
#include "export/text_encoding.hpp"

namespace quorsql::exports {

inline constexpr size_t kSinkTextBuffer = core::kWriteBehindBuffer;
inline constexpr size_t kSinkStage = 65536;

class ExportSink {
 public:
  // Resolves the label first (Error "Nepoznato enkodiranje: {}" before the
  // disk is touched), then creates the temporary file.
  ExportSink(const std::filesystem::path& path, std::string_view encoding_label);
  // Stops the writing thread; the file is left unpublished unless finish()
  // ran.
  ~ExportSink() = default;
  ExportSink(const ExportSink&) = delete;
  ExportSink& operator=(const ExportSink&) = delete;

  void write(std::string_view text) {
    text_.append(text);
    filled();
  }
  // The text buffer to append to in place of write(); call filled() after.
  std::string& buffer() { return text_; }
  void filled() {
    if (text_.size() < gathered_) return;
    if (encoder_.is_utf8())
      pass_on();
    else
      flush();
  }
  // Converts the text buffer and hands the bytes to the writing thread.
  // Throws the Error of an earlier write that failed.
  void flush();
  // Flushes, waits for every byte to be written, and publishes the file.
  // REQUIRES: called once.
  void finish();

 private:
  // Moves the UTF-8 text to the writer's buffer, which is handed over
  // first when the text would take it past 1 MiB.
  void pass_on();

  TextEncoder encoder_;
  PendingFile file_;
  std::string text_;                        // the pieces not yet passed on or converted
  size_t gathered_;                         // what text_ holds before it moves on
  std::optional<core::DirectWriter> disk_;  // the writer's thread's until it is drained
  // Last, so that its thread stops before the file goes.
  core::WriteBehind writer_;
};

}  // namespace quorsql::exports
