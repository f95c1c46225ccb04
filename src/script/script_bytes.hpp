// The bytes of a script file as the statements are written: a file that
// starts as gzip data does (1F 8B, whatever its name) is inflated on the
// way, member after member as `gzip -d` reads it, so a dump piped through
// gzip is read without a copy on disk. No byte is changed or checked: a
// script may hold text of any character set and raw bytes of binary
// values. A source belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace quorsql::script {

// How every failure to read a script file begins; the reason follows.
inline constexpr std::string_view kCannotReadSqlFile = "Cannot read the SQL file: ";

class ScriptByteSource {
 public:
  // Throws quorsql::Error "Cannot read the SQL file: {reason}" when the file
  // cannot be opened.
  explicit ScriptByteSource(const std::string& path);
  ~ScriptByteSource();
  ScriptByteSource(const ScriptByteSource&) = delete;
  ScriptByteSource& operator=(const ScriptByteSource&) = delete;

  // Up to `max` bytes of the script into `out` (replacing what it held);
  // false once the script has ended. Throws quorsql::Error "Cannot read the
  // SQL file: {reason}" when reading fails or the gzip data is damaged or
  // cut short.
  bool read(std::string& out, std::size_t max);

  bool compressed() const { return inflater_ != nullptr; }
  // Bytes of the file itself read so far (compressed bytes for gzip).
  std::uint64_t file_bytes_read() const { return file_bytes_; }

 private:
  struct Inflater;
  std::size_t read_file(char* to, std::size_t max);

  std::FILE* file_ = nullptr;
  std::unique_ptr<Inflater> inflater_;
  std::string head_;  // bytes read to recognise gzip, not yet handed on
  std::uint64_t file_bytes_ = 0;
  bool ended_ = false;
};

}  // namespace quorsql::script
