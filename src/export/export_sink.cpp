#include "export/export_sink.hpp"

#include <utility>

namespace quorsql::exports {

ExportSink::ExportSink(const std::filesystem::path& path, std::string_view encoding_label)
    : encoder_(TextEncoder::for_label(encoding_label)), file_(path) {
  file_.open();
  text_.reserve(kSinkTextBuffer + 4096);
  pending_.reserve(kSinkTextBuffer + 4096);
  // The mark goes first, before the thread writes anything.
  bytes_ = encoder_.bom();
  if (!bytes_.empty()) file_.write(bytes_);
  bytes_.clear();
  writer_ = std::thread([this] { run(); });
}

ExportSink::~ExportSink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void ExportSink::run() {
  std::string work;
  work.reserve(kSinkTextBuffer + 4096);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return has_pending_ || stop_; });
    if (!has_pending_) return;
    work.swap(pending_);
    has_pending_ = false;
    const bool failed = failure_ != nullptr;
    writing_ = !failed;
    lock.unlock();
    changed_.notify_all();
    if (!failed) {
      try {
        file_.write(work);
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        lock.unlock();
      }
    }
    work.clear();
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

void ExportSink::hand(std::string& bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !has_pending_; });
  if (failure_) std::rethrow_exception(failure_);
  // pending_ is the buffer the thread last gave back, emptied.
  pending_.swap(bytes);
  bytes.clear();
  has_pending_ = true;
  lock.unlock();
  changed_.notify_all();
}

void ExportSink::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !has_pending_ && !writing_; });
  if (failure_) std::rethrow_exception(failure_);
}

void ExportSink::flush() {
  if (text_.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    return;
  }
  if (encoder_.is_utf8()) {
    hand(text_);
    return;
  }
  bytes_.clear();
  encoder_.encode(text_, bytes_);
  text_.clear();
  hand(bytes_);
}

void ExportSink::finish() {
  flush();
  drain();
  file_.commit();
}

}  // namespace quorsql::exports
