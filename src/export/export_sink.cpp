#include "export/export_sink.hpp"

namespace quorsql::exports {

ExportSink::ExportSink(const std::filesystem::path& path, std::string_view encoding_label)
    : encoder_(TextEncoder::for_label(encoding_label)), file_(path) {
  file_.open();
  write_buffer_.reserve(kSinkWriteBuffer);
  write_buffer_ = encoder_.bom();
  text_.reserve(kSinkTextBuffer + 4096);
}

void ExportSink::put_bytes(std::string_view bytes) {
  if (write_buffer_.size() + bytes.size() <= kSinkWriteBuffer) {
    write_buffer_.append(bytes);
    return;
  }
  file_.write(write_buffer_);
  write_buffer_.clear();
  file_.write(bytes);
}

void ExportSink::flush() {
  if (text_.empty()) return;
  if (encoder_.is_utf8()) {
    put_bytes(text_);
    text_.clear();
    return;
  }
  bytes_.clear();
  encoder_.encode(text_, bytes_);
  text_.clear();
  put_bytes(bytes_);
}

void ExportSink::finish() {
  flush();
  file_.write(write_buffer_);
  write_buffer_.clear();
  file_.commit();
}

}  // namespace quorsql::exports
