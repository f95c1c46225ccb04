/*
 * Converts bytes to and from Base64, hex and percent-encoded text, keeping no state but constant
 * tables. The Base64 decoder and the appending hex encoders size the output once and then write
 * through a pointer, while the other routines build a fresh string. Base64 decoding runs through
 * one appending routine, which gathers errors over the whole text and cuts its output back on
 * failure. The checking hex and percent decoders stop at the first bad digit instead.
 */
#include "core/codec.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

namespace quorsql::core {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its six-bit value and everything else, '=' included, to -1. Valid values are 0
// to 63, so a negative entry alone marks a bad character.
constexpr std::array<int8_t, 256> make_b64_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kB64Table = make_b64_table();

// `digits` must hold at least 16 characters. The unsigned cast keeps bytes from 0x80 up from
// giving a negative index.
std::string hex_with(std::string_view bytes, const char* digits) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 15];
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint8_t(bytes[i + 2]);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, the second padded with zero bits: 0x41 gives v = 0x410000,
  // sextets 16 and 16, so "QQ==".
  if (rest == 1) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  if (!append_base64_decode(out, text)) return std::nullopt;
  return out;
}

// `text` must not view `out`, whose storage the resize may move.
bool append_base64_decode(std::string& out, std::string_view text) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  // The size is at least 4 here, so the last two characters exist. A '=' anywhere else is looked
  // up like any character and refused through its -1.
  const size_t pad = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  const size_t old = out.size();
  // Written through a pointer: the readers of a long result decode
  // millions of cells.
  out.resize(old + text.size() / 4 * 3 - pad);
  char* to = out.data() + old;
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const last = from + text.size() - 4;
  int32_t bad = 0;
  for (; from < last; from += 4) {
    const int32_t a = kB64Table[from[0]], b = kB64Table[from[1]], c = kB64Table[from[2]],
                  d = kB64Table[from[3]];
    // ORing keeps the sign bit of any -1, so one test after the loop covers every group without a
    // branch in each.
    bad |= a | b | c | d;
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    to[0] = char(v >> 16);
    to[1] = char(v >> 8);
    to[2] = char(v);
    to += 3;
  }
  // The last group, which may be padded.
  const int32_t a = kB64Table[from[0]], b = kB64Table[from[1]];
  const int32_t c = pad < 2 ? kB64Table[from[2]] : 0, d = pad < 1 ? kB64Table[from[3]] : 0;
  bad |= a | b | c | d;
  const uint32_t v = (uint32_t(a & 63) << 18) | (uint32_t(b & 63) << 12) | (uint32_t(c & 63) << 6) |
                     uint32_t(d & 63);
  // The unused low bits of a padded group must be zero.
  if (bad < 0 || (pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) {
    // Drops whatever was written for the groups before the error was seen.
    out.resize(old);
    return false;
  }
  *to++ = char(v >> 16);
  if (pad < 2) *to++ = char(v >> 8);
  if (pad < 1) *to = char(v);
  return true;
}

std::string hex_encode(std::string_view bytes) { return hex_with(bytes, "0123456789abcdef"); }

namespace {

// Two hex digits per byte appended to `out`, the letters in upper case
// with `upper`.
void append_hex_digits(std::string& out, std::string_view bytes, bool upper) {
  // Two digits per table entry: copies and dumps write every byte of their
  // blobs so.
  static const auto tables = [] {
    // Byte 0xAB has its pair at 342 and 343: 'a' and 'b' in table 0, 'A' and 'B' in table 1.
    std::array<std::array<char, 512>, 2> t{};
    for (int u = 0; u < 2; ++u) {
      const char* digits = u == 0 ? "0123456789abcdef" : "0123456789ABCDEF";
      for (int b = 0; b < 256; ++b) {
        t[u][2 * b] = digits[b >> 4];
        t[u][2 * b + 1] = digits[b & 15];
      }
    }
    return t;
  }();
  const std::array<char, 512>& pairs = tables[upper ? 1 : 0];
  const size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  char* p = out.data() + start;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has it (every x86-64): each
  // nibble n becomes '0' + n, and 'a' (or 'A') - 10 + n past 9.
  const __m128i low_nibble = _mm_set1_epi8(0x0f), nine = _mm_set1_epi8(9),
                zero = _mm_set1_epi8('0'),
                past_nine = _mm_set1_epi8(static_cast<char>((upper ? 'A' : 'a') - '0' - 10));
  // The comparison yields 0xff or 0 per byte, so the letter offset is added only past 9. For
  // nibble 11, 11 + 48 + 39 is 'b' in lower case and 11 + 48 + 7 is 'B' in upper.
  const auto digits = [&](__m128i n) {
    return _mm_add_epi8(_mm_add_epi8(n, zero), _mm_and_si128(_mm_cmpgt_epi8(n, nine), past_nine));
  };
  for (; i + 16 <= bytes.size(); i += 16, p += 32) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    // The shift works on 16-bit lanes and drags bits in from the neighbouring byte; the mask
    // removes them.
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), low_nibble);
    const __m128i lo = _mm_and_si128(b, low_nibble);
    // Interleaving puts each high digit before its low one: the first eight bytes fill these 16
    // characters, the last eight the next 16.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), digits(_mm_unpacklo_epi8(hi, lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), digits(_mm_unpackhi_epi8(hi, lo)));
  }
#endif
  // The tail of fewer than 16 bytes, or the whole input without SSE2.
  for (; i < bytes.size(); ++i, p += 2)
    std::memcpy(p, &pairs[2 * static_cast<unsigned char>(bytes[i])], 2);
}

}  // namespace

void append_hex_encode(std::string& out, std::string_view bytes) {
  append_hex_digits(out, bytes, false);
}

void append_hex_encode_upper(std::string& out, std::string_view bytes) {
  append_hex_digits(out, bytes, true);
}

std::string hex_encode_upper(std::string_view bytes) { return hex_with(bytes, "0123456789ABCDEF"); }

void hex_decode_to(std::string_view hex, char* out) {
  // Both digits are read before byte i / 2 is stored, and i / 2 never passes i, which is what lets
  // `out` be the start of `hex`.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out[i / 2] = char((hex_digit_value(hex[i]) << 4) | hex_digit_value(hex[i + 1]));
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that the shift below gives an index from 0 to 15: 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" is refused here, "%41" passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit_value(text[i + 1]);
    const int lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char((hi << 4) | lo));
    // With the loop's own step this passes the whole escape, so a decoded '%' is not read again:
    // "%2541" gives "%41".
    i += 2;
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  // Empty text passes and decodes to an empty string, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.resize(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit_value(text[2 * i]);
    int lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = char((hi << 4) | lo);
  }
  return out;
}

}  // namespace quorsql::core
