// Bytes that gather in a buffer of the caller's and are written out by a
// thread of the writer's own while the next buffer fills: copying a file's
// bytes into the page cache costs about as much as reading and formatting
// the rows that make them, and the two need not wait for each other.
//
// The caller appends to buffer() (or calls write()) and calls filled()
// after each whole unit it wants kept together (a row): the buffer is
// handed over only there, once it holds kWriteBehindBuffer bytes. The
// `write` function given to the constructor runs on the writer's thread
// with each handed buffer, in order; the first exception it throws is
// kept, nothing more is written after it, and the next hand-over (a
// filled() that finds the buffer full, a flush()) or finish() throws it on
// the caller's thread. Up to kWriteBehindDepth buffers, and as many times
// kWriteBehindBuffer bytes, wait or are being written besides the one
// being filled, so a disk that stalls now and then does not stall the
// caller; a buffer that a large row made larger waits until the ones ahead
// are written, is written before the caller goes on, and is freed then, so
// memory stays within a few times the largest row.
//
// A WriteBehind belongs to one producing thread; not copyable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorsql::core {

inline constexpr size_t kWriteBehindBuffer = 1048576;
inline constexpr size_t kWriteBehindDepth = 8;

class WriteBehind {
 public:
  // Runs on the writer's thread with every handed buffer; throws to fail.
  using Write = std::function<void(std::string_view bytes)>;

  // Starts the writer's thread.
  explicit WriteBehind(Write write);
  // Stops the thread; what was not yet written is dropped (the owner is
  // abandoning its file). REQUIRES: everything `write` touches outlives it.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The buffer to append to; valid until the next filled(), flush() or
  // finish(), which may swap it for another.
  std::string& buffer() { return text_; }
  void write(std::string_view bytes) {
    text_.append(bytes);
    filled();
  }
  // Hands the buffer over once it holds kWriteBehindBuffer bytes.
  void filled() {
    if (text_.size() >= kWriteBehindBuffer) flush();
  }
  // Hands whatever the buffer holds to the thread (waiting while
  // kWriteBehindDepth buffers are ahead of it). Throws what an earlier
  // write threw.
  void flush();
  // Flushes and waits until every byte has been written. Throws what a
  // write threw.
  void finish();

 private:
  void run();

  Write write_;
  std::string text_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pending_;  // handed, not yet written, in order
  size_t pending_bytes_ = 0;         // their sizes as handed
  std::vector<std::string> spare_;   // written and emptied, for the next hand-over
  bool stop_ = false;
  std::exception_ptr failure_;  // what the first failed write threw
  std::thread thread_;
};

}  // namespace quorsql::core
