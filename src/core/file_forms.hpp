// The forms the program's own export files give values that a format cannot
// carry as they are, so that its import readers give back the same value:
// bytes as "0x" and hex digits in text formats, a value XML 1.0 cannot
// carry as Base64 in a marked element, and an empty text in XLSX as a blank
// cell in the Text format. The exports write these forms; the readers of
// the import read them. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorsql::core {

// "0x" and two lower-case hex digits per byte.
std::string file_hex_text(std::string_view bytes);
// file_hex_text(bytes) appended to `out`.
void append_file_hex_text(std::string& out, std::string_view bytes);
// The bytes of "0x" and hex digits (either case, two per byte); nullopt for
// any other text.
std::optional<std::string> file_hex_bytes(std::string_view text);

// The attribute (name and value) of an XML element whose text is the Base64
// of the value's bytes.
inline constexpr std::string_view kXmlBase64Name = "encoding";
inline constexpr std::string_view kXmlBase64Value = "base64";

// XLSX's built-in number format "@" (Text): a blank cell in it is the empty
// text, a missing cell NULL.
inline constexpr int kXlsxTextFormat = 49;

}  // namespace quorsql::core
