/*
 * Moves export text from the gathering buffer into the write-behind buffers, converting it on the
 * way unless it is UTF-8, and publishes the file at the end.
 */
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
  gathered_ = encoder_.is_utf8() ? kSinkStage : kSinkTextBuffer;
  // The spare room is for the row that crosses the threshold, since writers may append a whole row
  // before calling filled().
  text_.reserve(gathered_ + 4096);
}

void ExportSink::pass_on() {
  std::string& out = writer_.buffer();
  if (!out.empty() && out.size() + text_.size() > kSinkTextBuffer) writer_.flush();
  writer_.buffer().append(text_);
  text_.clear();
}

void ExportSink::flush() {
  if (encoder_.is_utf8()) {
    pass_on();
  } else {
    encoder_.encode(text_, writer_.buffer());
    text_.clear();
  }
  writer_.flush();
}

void ExportSink::finish() {
  // The commit comes last, so an error in any earlier step leaves the file unpublished.
  flush();
  writer_.finish();
  if (const int err = disk_->finish(); err != 0) throw os_error(err);
  file_.commit();
}

}  // namespace quorsql::exports
