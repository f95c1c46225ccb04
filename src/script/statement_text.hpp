// The bytes of the statement a StatementSplitter is cutting, as far as it
// keeps them: every byte, or, skimming (for a reader that looks at a
// statement's start only, as the restore's count does), its first `kept`
// bytes and whether all of its bytes were UTF-8, so a row of large values
// is never held whole. Part of one splitter; one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace quorsql::script {

class StatementText {
 public:
  // From here on each statement holds its first `kept` bytes alone; 0: all
  // of them.
  void skim(std::size_t kept) { kept_ = kept; }
  bool skimming() const { return kept_ != 0; }

  // Adds bytes to the statement (its start only, when skimming).
  void put(std::string_view bytes) {
    if (kept_ == 0) {
      bytes_.append(bytes);
      return;
    }
    utf8_.feed(bytes);
    if (bytes_.size() < kept_) bytes_.append(bytes.substr(0, kept_ - bytes_.size()));
  }
  void put(char c) { put(std::string_view(&c, 1)); }

  // Whether the statement's bytes were all UTF-8 (true when not skimming);
  // the check starts over for the next.
  bool utf8_whole() {
    const bool whole = kept_ == 0 || utf8_.valid();
    utf8_.reset();
    return whole;
  }
  // Whether a line given as a statement of its own is UTF-8, as utf8_whole
  // tells it of a statement.
  bool line_utf8(std::string_view line) const { return kept_ == 0 || core::is_valid_utf8(line); }

  // For the next statement: nothing held, nothing checked.
  void clear() {
    utf8_.reset();
    bytes_.clear();
  }

  // The bytes held, for the splitter to grow, trim and hand on.
  std::string& bytes() { return bytes_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t kept_ = 0;   // bytes of each statement kept; 0: all of them
  core::Utf8Stream utf8_;  // a skimmed statement's bytes, checked as they come
};

}  // namespace quorsql::script
