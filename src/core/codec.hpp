// Base64 (standard alphabet, padded) and hex codecs. Decoders are strict:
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

}  // namespace quorsql::core
