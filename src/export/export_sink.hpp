// The output stage of the text exports: UTF-8 pieces in, the bytes of the
// chosen encoding out, with the encoding's byte-order mark first. Pieces
// gather in a text buffer that is converted once it holds 1 MiB, so
// writers may pass single fields without cost per piece. The bytes are
// written by a core::WriteBehind while the next buffer fills (UTF-8 text
// is formatted straight into its buffer), with direct I/O where the file
// system offers it (core::DirectWriter). A write that fails is reported
// by the next flush or by finish(); nothing is written after it. The file
// is a PendingFile: it appears at its path only when finish() succeeds.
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
    text_->append(text);
    if (text_->size() >= kSinkTextBuffer) flush();
  }
  // The text buffer to append to in place of write(); call filled() after.
  std::string& buffer() { return *text_; }
  void filled() {
    if (text_->size() >= kSinkTextBuffer) flush();
  }
  // Converts the text buffer and hands the bytes to the writing thread.
  // Throws the Error of an earlier write that failed.
  void flush();
  // Flushes, waits for every byte to be written, and publishes the file.
  // REQUIRES: called once.
  void finish();

 private:
  TextEncoder encoder_;
  PendingFile file_;
  std::string unconverted_;  // the text of an encoding other than UTF-8
  std::optional<core::DirectWriter> disk_;  // the writer's thread's until it is drained
  // Last, so that its thread stops before the file goes.
  core::WriteBehind writer_;
  std::string* text_;        // the buffer pieces are appended to
};

}  // namespace quorsql::exports
