/*
 * Hands out a script file's bytes block by block, inflating them when the file opens with the gzip
 * mark. The constructor reads two bytes to choose the path and keeps them in head_, which the
 * first read() uses before anything else from the file. For gzip, the input block and zlib's
 * position in it outlast a read() call, so the next call goes on mid-block.
 */
#include "script/script_bytes.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <zlib.h>

#include "core/error.hpp"

namespace quorsql::script {

namespace {

constexpr std::size_t kInputSize = 1 << 18;

[[noreturn]] void fail_read(std::string_view reason) {
  throw Error(std::string(kCannotReadSqlFile).append(reason));
}

}  // namespace

struct ScriptByteSource::Inflater {
  // zlib's state points back at this z_stream, so it must stay at one address; the unique_ptr sees
  // to that.
  z_stream z{};
  std::string input;
  bool member_ended = false;
  Inflater() {
    // 16 + window bits: gzip framing with its check sums.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) fail_read("zlib could not start");
  }
  ~Inflater() { inflateEnd(&z); }
};

ScriptByteSource::ScriptByteSource(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) fail_read(std::strerror(errno));
  head_.resize(2);
  // A file under two bytes leaves head_ shorter, matches no mark and is read as plain.
  head_.resize(read_file(head_.data(), 2));
  if (head_ == "\x1F\x8B") inflater_ = std::make_unique<Inflater>();
}

ScriptByteSource::~ScriptByteSource() {
  if (file_) std::fclose(file_);
}

std::size_t ScriptByteSource::read_file(char* to, std::size_t max) {
  std::size_t got = std::fread(to, 1, max, file_);
  // A short fread means end of file or an error; only ferror tells them apart.
  if (got < max && std::ferror(file_)) fail_read(std::strerror(errno));
  file_bytes_ += got;
  return got;
}

bool ScriptByteSource::read(std::string& out, std::size_t max) {
  out.clear();
  if (ended_) return false;
  if (!inflater_) {
    out = std::move(head_);
    head_.clear();
    const std::size_t had = out.size();
    out.resize(had + max);
    out.resize(had + read_file(out.data() + had, max));
    if (out.empty()) ended_ = true;
    return !ended_;
  }
  Inflater& in = *inflater_;
  out.resize(max);
  in.z.next_out = reinterpret_cast<Bytef*>(out.data());
  in.z.avail_out = static_cast<uInt>(max);
  while (in.z.avail_out > 0) {
    // Refilled only once used up, as next_in points into the string.
    if (in.z.avail_in == 0) {
      if (!head_.empty()) {
        in.input = std::move(head_);
        head_.clear();
      } else {
        in.input.resize(kInputSize);
        in.input.resize(read_file(in.input.data(), kInputSize));
      }
      if (in.input.empty()) {
        // The file ends: well only right after a member's end.
        if (!in.member_ended)
          fail_read("the gzip data ends before its end (the file is cut short)");
        ended_ = true;
        break;
      }
      in.z.next_in = reinterpret_cast<Bytef*>(in.input.data());
      in.z.avail_in = static_cast<uInt>(in.input.size());
    }
    if (in.member_ended) {
      // Another member follows (gzip -d reads concatenated ones on); bytes
      // that do not start one are padding, which gzip ignores too.
      if (in.z.next_in[0] != 0x1F) {
        ended_ = true;
        break;
      }
      // Leaves next_in and avail_in alone, so the new member starts where the last one stopped.
      inflateReset(&in.z);
      in.member_ended = false;
    }
    const int rc = inflate(&in.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      in.member_ended = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      fail_read(fmt::format("the gzip data is damaged ({})", in.z.msg ? in.z.msg : "zlib error"));
    }
  }
  // With max 1000 and 200 bytes of room left, 800 remain.
  out.resize(max - in.z.avail_out);
  if (out.empty()) return false;
  return true;
}

}  // namespace quorsql::script
