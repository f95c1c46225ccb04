// The bytes of a large file written straight from the program's memory to
// the disk (O_DIRECT) where the file system takes it: copying them into the
// page cache costs as much CPU as making them, for a file nobody reads back
// now, and the final fsync then finds nothing left to write. Bytes go
// through an aligned block of the writer's own, in whole sectors; the tail
// of less than a sector waits for the next write() or for finish(), which
// writes it through the page cache. Where direct I/O is refused (tmpfs,
// some FUSE mounts, a write the file system turns down) the bytes go
// through the page cache, their writeback started every 8 MiB.
//
// A DirectWriter serves one descriptor and one thread at a time (calls
// from two threads need a hand-over that orders them); not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quorsql::core {

// Bytes written to a descriptor through the page cache, with the writeback
// of each 8 MiB gathered started as it goes, so the owner's fsync at the end
// waits on little. The fsync still reports any write error, so a file
// system that refuses the early start only loses it.
class CacheWrites {
 public:
  // Every byte, or the errno of the write that failed.
  int write(int fd, const char* p, size_t size);
  // Bytes that reached the disk another way (direct I/O).
  void on_disk(size_t size) {
    written_ += size;
    handed_to_disk_ = written_;
  }

 private:
  uint64_t written_ = 0;         // bytes in the file
  uint64_t handed_to_disk_ = 0;  // of which on the disk or on their way
  bool early_writeback_ = true;  // off once the file system refuses it
};

class DirectWriter {
 public:
  // Writes to `fd`, which stays the caller's: open for writing, at its
  // start, nothing written to it by others while the writer is in use.
  // Switches it to direct I/O where it can.
  explicit DirectWriter(int fd);
  DirectWriter(const DirectWriter&) = delete;
  DirectWriter& operator=(const DirectWriter&) = delete;

  // Appends every byte; answers 0, or the errno of the write that failed
  // (what followed it is not written).
  int write(std::string_view bytes);
  // Writes the tail held back; 0 or errno. REQUIRES: no write() after it.
  int finish();

 private:
  int write_cached(const char* p, size_t size) { return cache_.write(fd_, p, size); }
  // Writes whole sectors from the block; may go on through the cache.
  int write_direct(const char* p, size_t size);
  // Writes go through the page cache from now on; false with errno set
  // when the descriptor cannot be changed.
  bool stop_direct();

  struct FreeBlock {
    void operator()(char* p) const { std::free(p); }
  };

  int fd_;
  bool direct_ = false;
  std::unique_ptr<char, FreeBlock> block_;  // aligned, for direct writes
  size_t held_ = 0;                         // bytes in the block not written yet
  CacheWrites cache_;
};

}  // namespace quorsql::core
