// UTF-8 decoding, checks, repairs, counts and encoding: the one decoder every
// module calls. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorsql::core {

// Which byte sequences a decoder takes as characters.
enum class Utf8Forms {
  // Unicode's well-formed UTF-8 only: no overlong forms, no surrogates,
  // nothing above U+10FFFF, no truncated sequence.
  well_formed,
  // Any lead byte C0..F7 followed by its continuation bytes, so overlong
  // forms, surrogates and values up to 0x1FFFFF too; for word scans that
  // read such text as the bytes say.
  any_shape,
};

struct Utf8Char {
  char32_t code_point = 0xFFFD;  // U+FFFD when `length` is 0
  std::size_t length = 0;        // bytes of the sequence; 0 when there is none
};

// The character whose sequence starts at s[i]. The caller decides how far to
// step past an invalid sequence (one byte, or utf8_invalid_length).
// REQUIRES: i < s.size().
Utf8Char decode_utf8(std::string_view s, std::size_t i, Utf8Forms forms = Utf8Forms::well_formed);
// How many bytes one U+FFFD stands for at s[i]: the lead byte and the
// continuation bytes that could still belong to it (Unicode's maximal
// subpart). REQUIRES: decode_utf8(s, i).length == 0.
std::size_t utf8_invalid_length(std::string_view s, std::size_t i);
// The character at s[i], with `i` moved past it: past its sequence, or, for
// an invalid one, past the bytes one U+FFFD stands for (utf8_invalid_length;
// the answer's length is 0 then). For scans that read text character by
// character. REQUIRES: i < s.size().
Utf8Char next_utf8(std::string_view s, std::size_t& i);
// The length a well-formed sequence with this first byte has: 1 for ASCII,
// 2 to 4 for C2..F4, 0 for bytes that start none (continuations, C0, C1,
// F5..FF).
std::size_t utf8_lead_length(unsigned char lead);

bool is_valid_utf8(std::string_view s);

// is_valid_utf8 of bytes that come in pieces of any size, a sequence cut
// between two of them included. One thread at a time.
class Utf8Stream {
 public:
  void feed(std::string_view bytes);
  // True when the bytes fed so far are well-formed UTF-8 and end with a
  // whole sequence.
  bool valid() const { return ok_ && held_.empty(); }
  // For the next text: nothing fed.
  void reset() {
    ok_ = true;
    held_.clear();
  }

 private:
  bool ok_ = true;
  std::string held_;  // the start of a sequence the last piece cut
};
// `s` with each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view s);
// Appends the UTF-8 form of `cp`. REQUIRES: cp <= 0x10FFFF.
void append_utf8(std::string& out, char32_t cp);

// Counts by first bytes, for texts already known to be UTF-8: characters are
// the bytes that are no continuation byte; UTF-16 units count a four-byte
// lead (F0 and above) twice.
std::size_t utf8_code_points(std::string_view s);
std::size_t utf16_length(std::string_view s);
// The longest prefix of at most `max_bytes` bytes that does not end inside a
// UTF-8 sequence.
std::string_view utf8_cut(std::string_view s, std::size_t max_bytes);
// The first `max_chars` characters, counted as utf8_code_points counts them.
std::string_view utf8_cut_chars(std::string_view s, std::size_t max_chars);

// Unicode's White_Space property.
bool is_unicode_space(char32_t c);
// `s` without Unicode white space at both ends (at its start, at its end);
// white space inside is kept, and a byte that is no part of a well-formed
// sequence counts as no white space. Only the bytes near each end are
// read, so a text of many megabytes costs no more than a short one.
std::string_view trim_unicode_space(std::string_view s);
std::string_view trim_unicode_space_start(std::string_view s);
std::string_view trim_unicode_space_end(std::string_view s);

}  // namespace quorsql::core
