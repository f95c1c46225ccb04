#include "export/export_sink.hpp"

namespace quorsql::exports {

ExportSink::ExportSink(const std::filesystem::path& path, std::string_view encoding_label)
    : encoder_(TextEncoder::for_label(encoding_label)),
      file_(path),
      writer_([this](std::string_view bytes) {
        if (const int err = disk_->write(bytes); err != 0) throw os_error(err);
      }) {
  file_.open();
  disk_.emplace(file_.descriptor());
  // The mark goes first, before anything else is handed over.
  writer_.buffer() = encoder_.bom();
  if (encoder_.is_utf8()) {
    text_ = &writer_.buffer();
  } else {
    unconverted_.reserve(kSinkTextBuffer + 4096);
    text_ = &unconverted_;
  }
}

void ExportSink::flush() {
  if (!encoder_.is_utf8()) {
    encoder_.encode(unconverted_, writer_.buffer());
    unconverted_.clear();
  }
  writer_.flush();
}

void ExportSink::finish() {
  flush();
  writer_.finish();
  if (const int err = disk_->finish(); err != 0) throw os_error(err);
  file_.commit();
}

}  // namespace quorsql::exports
