// Base64 (standard alphabet, padded), hex and percent-encoding codecs. Decoders are strict:
// they refuse any character outside the alphabet, missing or extra padding,
// and non-zero bits after the last byte, so every text has one meaning.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorsql::core {

std::string base64_encode(std::string_view bytes);
// Answers nullopt when `text` is not canonical padded Base64.
std::optional<std::string> base64_decode(std::string_view text);
// The bytes of `text` appended to `out`; false, with `out` unchanged, when
// `text` is not canonical padded Base64. For readers of many cells.
bool append_base64_decode(std::string& out, std::string_view text);

// Lower-case hex digits, two per byte.
std::string hex_encode(std::string_view bytes);
// hex_encode(bytes) appended to `out`.
void append_hex_encode(std::string& out, std::string_view bytes);
std::string hex_encode_upper(std::string_view bytes);
// hex_encode_upper(bytes) appended to `out`.
void append_hex_encode_upper(std::string& out, std::string_view bytes);
// Accepts upper- and lower-case digits; answers nullopt on odd length or a
// character that is not a hex digit.
std::optional<std::string> hex_decode(std::string_view text);
// The value of one hex digit of either case; -1 for any other byte. Inline:
// readers of long hex texts call it for every byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The hex.size() / 2 bytes `hex` spells, written to `out`, which may be
// where `hex` starts: each byte lands behind the digits still to be read.
// REQUIRES: an even number of hex digits and nothing else.
void hex_decode_to(std::string_view hex, char* out);

// Every byte except A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex), so the
// text stays one path segment or one query value.
std::string percent_encode(std::string_view s);
// The bytes of a percent-encoded text; nullopt when a "%" is not followed
// by two hex digits. Other bytes, "+" too, stand for themselves.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace quorsql::core
