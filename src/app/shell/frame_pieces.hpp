// The buffers a window's frame is read into: each piece of a frame in a
// buffer of its own (kPieceBytes), which goes back to its PieceBuffers once
// read, so a large frame costs no copy of each piece and no more buffers
// than it holds at once.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace quorsql::app::shell {

inline constexpr std::size_t kPieceBytes = 64 * 1024;
// The piece buffers of a large frame queued for its worker, in bytes, before
// the socket is no longer read: the page then waits for the command, not
// the program's memory for the page. Counted in buffers, not in the bytes
// read into them: a read may bring a few hundred bytes.
inline constexpr std::size_t kQueuedMax = 2u << 20;

// A piece of a frame as it was read from the socket. Reads fill a buffer on
// from where the last one ended.
struct Piece {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;  // the bytes read into it so far
  std::string_view view() const { return {bytes.get(), size}; }
  bool full() const { return size == kPieceBytes; }
};

// Spare piece buffers. Has internal synchronisation: the IPC thread takes,
// the worker reading a frame gives back.
class PieceBuffers {
 public:
  // A spare buffer of kPieceBytes, or a new one.
  std::unique_ptr<char[]> take();
  // `piece`'s buffer, if it has one, kept for take().
  void give(Piece piece);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> spare_;
};

}  // namespace quorsql::app::shell
