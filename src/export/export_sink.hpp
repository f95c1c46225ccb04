// The output stage of the text exports: UTF-8 pieces in, the bytes of the
// chosen encoding out, with the encoding's byte-order mark first. Pieces
// gather in a text buffer that is converted once it holds 1 MiB; bytes go
// to the file through an 8 KiB buffer, so writers may pass single fields
// without cost per piece. The file is a PendingFile: it appears at its path
// only when finish() succeeds.
//
// An ExportSink belongs to one export and one thread; not copyable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "export/pending_file.hpp"
#include "export/text_encoding.hpp"

namespace quorsql::exports {

inline constexpr size_t kSinkTextBuffer = 1048576;
inline constexpr size_t kSinkWriteBuffer = 8192;

class ExportSink {
 public:
  // Resolves the label first (Error "Nepoznato enkodiranje: {}" before the
  // disk is touched), then creates the temporary file.
  ExportSink(const std::filesystem::path& path, std::string_view encoding_label);
  ExportSink(const ExportSink&) = delete;
  ExportSink& operator=(const ExportSink&) = delete;

  void write(std::string_view text) {
    text_.append(text);
    if (text_.size() >= kSinkTextBuffer) flush();
  }
  // Converts the text buffer and passes the bytes on.
  void flush();
  // Flushes, writes out and publishes the file. REQUIRES: called once.
  void finish();

 private:
  void put_bytes(std::string_view bytes);

  TextEncoder encoder_;
  PendingFile file_;
  std::string text_;
  std::string bytes_;
  std::string write_buffer_;
};

}  // namespace quorsql::exports
