/*
 * Checks, repairs and trims UTF-8 text, all on top of one scanner that measures the character at a
 * byte position and answers 0 for a malformed one. Each caller handles that 0 itself, because
 * adding it to the position would loop forever: the check stops, while the repair and the trim
 * step on by a single byte.
 */
#include "app/files/utf8_text.hpp"

namespace quorsql::app::files {

// The caller must keep i below s.size(), since the first byte is read unchecked.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len;
  // These bounds apply to the second byte only. They shut out overlong forms after E0 and F0,
  // surrogates after ED and values above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A run of bad bytes gives one replacement character, so "a", FF, FE, "b" becomes "a", U+FFFD,
  // "b".
  bool in_bad = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      if (!in_bad) out += "\xEF\xBF\xBD";
      in_bad = true;
      ++i;
      continue;
    }
    in_bad = false;
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

// Needs the nonzero length the scanner gave for this position. The bytes C4 8D give (0x04 << 6) |
// 0x0D = U+010D.
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (n) {
    case 1:
      return b(i);
    case 2:
      return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
      return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = utf8_sequence_length(s, begin);
    if (n == 0 || !is_white_space(decode(s, begin, n))) break;
    begin += n;
  }
  // Walk forward, remembering where the last non-space character ended.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    // A malformed byte counts as text, so it is kept. For "a b " the end moves to 1, then to 3,
    // and the last space leaves it there.
    if (n == 0 || !is_white_space(decode(s, i, n))) end = i + (n == 0 ? 1 : n);
    if (n == 0) n = 1;
    i += n;
  }
  return s.substr(begin, end - begin);
}

}  // namespace quorsql::app::files
