/*
 * Decodes and encodes UTF-8, and validates, repairs, counts, cuts and trims text. The strict path
 * takes a sequence's length from its lead byte, then measures how much of that sequence is really
 * there; validation, repair and trimming rest on this path, so they agree on what is invalid.
 * Counting and cutting look at single bytes without decoding. Utf8Stream alone keeps state: it
 * carries a cut sequence from one feed to the next.
 */
#include "core/utf8.hpp"

#include <algorithm>

#include <cstdint>
#include <cstring>

namespace quorsql::core {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The range of the second byte of a well-formed sequence, which excludes
// overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
struct SecondByte {
  unsigned char lo = 0x80, hi = 0xBF;
};

SecondByte second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    // ED A0 80 would be U+D800, the first surrogate, so the second byte stops at 9F.
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {};
  }
}

// How many leading bytes of the sequence at s[i] (at most `n`) a
// well-formed sequence could start with.
size_t well_formed_prefix(std::string_view s, size_t i, size_t n) {
  const SecondByte r = second_byte_range(static_cast<unsigned char>(s[i]));
  // The lead byte counts even when nothing valid follows, so the answer is at least 1 and a scan
  // that skips by it moves on.
  size_t k = 1;
  while (k < n && i + k < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (d < r.lo || d > r.hi) : !is_continuation(d)) break;
    ++k;
  }
  return k;
}

char32_t value_of(std::string_view s, size_t i, size_t n) {
  const auto lead = static_cast<unsigned char>(s[i]);
  // The mask keeps the lead's payload bits: for E2 82 AC, n is 3 and the mask 0x0F, so cp goes
  // 0x2, 0x82, 0x20AC. ASCII is taken whole, since the mask for n = 1 would drop bit 6.
  char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Checks only the shape, not the second byte's range: C0 80 gives value 0 with length 2, where the
// strict path gives length 0.
Utf8Char decode_any_shape(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {};
  for (size_t k = 1; k < n; ++k)
    if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return {};
  return {value_of(s, i, n), n};
}

}  // namespace

size_t utf8_lead_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Utf8Char decode_utf8(std::string_view s, size_t i, Utf8Forms forms) {
  if (forms == Utf8Forms::any_shape) return decode_any_shape(s, i);
  const size_t n = utf8_lead_length(static_cast<unsigned char>(s[i]));
  if (n == 0) return {};
  if (n > 1 && well_formed_prefix(s, i, n) != n) return {};
  return {value_of(s, i, n), n};
}

size_t utf8_invalid_length(std::string_view s, size_t i) {
  const size_t n = utf8_lead_length(static_cast<unsigned char>(s[i]));
  return n < 2 ? 1 : well_formed_prefix(s, i, n);
}

Utf8Char next_utf8(std::string_view s, size_t& i) {
  const Utf8Char c = decode_utf8(s, i);
  i += c.length ? c.length : utf8_invalid_length(s, i);
  return c;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Eight ASCII bytes at a time: a dump is mostly ASCII.
    if (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // No byte has its top bit set, so all eight are ASCII. The mask is the same for each byte,
      // so byte order does not matter.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const size_t n = decode_utf8(s, i).length;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void Utf8Stream::feed(std::string_view bytes) {
  if (!ok_) return;
  if (!held_.empty()) {
    // Only a lead byte whose sequence is longer than what was held gets into held_, so need
    // exceeds held_.size() and the subtraction below cannot wrap.
    const std::size_t need = utf8_lead_length(static_cast<unsigned char>(held_[0]));
    const std::size_t take = std::min(need - held_.size(), bytes.size());
    held_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (held_.size() < need) return;
    // The held bytes are judged only once complete: E2 followed by 41 42 fills three bytes,
    // decodes to length 0 and fails the stream.
    ok_ = decode_utf8(held_, 0).length == need;
    held_.clear();
    if (!ok_) return;
  }
  // A sequence whose lead byte is among the last three may go on in the
  // next piece.
  std::size_t whole = bytes.size();
  // For a piece ending in E2 82, back = 1 is a continuation byte and back = 2 finds E2 with length
  // 3, so two bytes are held. Three continuation bytes at the end need no holding, as even a
  // four-byte sequence is complete by then.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = utf8_lead_length(b);
    if (length > back) whole = bytes.size() - back;
    break;
  }
  ok_ = is_valid_utf8(bytes.substr(0, whole));
  if (ok_) held_.assign(bytes.substr(whole));
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  // Only a starting size: one invalid byte becomes three, so the result can outgrow the input.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = decode_utf8(s, i).length;
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += utf8_invalid_length(s, i);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // U+1F600 becomes F0 9F 98 80: the lead takes the bits above 18, each later byte six more.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t utf8_code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if (!is_continuation(c)) ++n;
  return n;
}

size_t utf16_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if (!is_continuation(c)) n += c >= 0xF0 ? 2 : 1;
  return n;
}

std::string_view utf8_cut(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte left out; while it is a continuation byte the cut is inside a
  // sequence. Cutting 61 E2 82 AC at 3 steps back to 1 and keeps only 61.
  size_t end = max_bytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(s[end]))) --end;
  return s.substr(0, end);
}

std::string_view utf8_cut_chars(std::string_view s, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(s[i]))) continue;
    // Stops at the first byte of the character after the last one kept, so that one keeps its
    // continuation bytes.
    if (chars++ == max_chars) return s.substr(0, i);
  }
  return s;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      if (!is_unicode_space(static_cast<char32_t>(s[i]))) break;
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(s, i);
    if (c.length == 0 || !is_unicode_space(c.code_point)) break;
    i += c.length;
  }
  return s.substr(i);
}

std::string_view trim_unicode_space_end(std::string_view s) {
  size_t n = s.size();
  while (n > 0) {
    const auto last = static_cast<unsigned char>(s[n - 1]);
    if (last < 0x80) {
      if (!is_unicode_space(last)) break;
      --n;
      continue;
    }
    // Back up to the lead byte of the last sequence (at most four bytes).
    size_t lead = n - 1;
    while (lead > 0 && n - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    const Utf8Char c = decode_utf8(s, lead);
    // The sequence must end exactly at n: in E3 80 80 80 the decoded length is 3 but four bytes
    // were backed over, so the stray last byte stops the trim.
    if (c.length != n - lead || !is_unicode_space(c.code_point)) break;
    n = lead;
  }
  return s.substr(0, n);
}

std::string_view trim_unicode_space(std::string_view s) {
  return trim_unicode_space_end(trim_unicode_space_start(s));
}

}  // namespace quorsql::core
