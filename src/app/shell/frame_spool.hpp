// The file where the pieces of a large request wait while its command is
// busy, so the window's channel goes on being read: an unnamed 0600 file in
// the program's private temporary folder, gone with its descriptor.
// One writer and one reader, which reads only bytes already written; the
// caller orders the writes and the clear() between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/unique_fd.hpp"

namespace quorsql::app::shell {

class FrameSpool {
 public:
  // Appends `n` bytes and answers where they went; nullopt when the file
  // cannot be made or take them (a full disk), and then for every later
  // append too, with why() saying what it was.
  std::optional<std::uint64_t> append(const char* bytes, std::size_t n);
  // Reads the `n` bytes written at `at` into `out`; answers how many could
  // be read (fewer only when the file system fails).
  std::size_t read(std::uint64_t at, char* out, std::size_t n);
  // Nothing written waits to be read: the next append writes from the
  // start of the file again.
  void clear();
  // Why appends fail, as a sentence's start ("The temporary folder ... is
  // full (No space left on device)"); empty while they do not.
  const std::string& why() const { return why_; }

 private:
  core::UniqueFd fd_;
  std::uint64_t end_ = 0;
  std::string why_;
};

}  // namespace quorsql::app::shell
