// Turning text into the bytes of a chosen character encoding, for
// write_text_file. Labels and encoders follow the WHATWG Encoding Standard
// (ICU does the conversion); a character the encoding cannot represent is
// written as an HTML decimal reference ("&#269;"). Pure functions; safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorsql::app::files {

// The WHATWG encoding name for `label` ("latin1" -> "windows-1252"), letter
// case and surrounding ASCII white space ignored; nullopt for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes of `content` (UTF-8) in `encoding`:
//   nullopt, "utf-8", "utf8"       -> UTF-8
//   "utf-8-bom", "utf8-bom"         -> EF BB BF + UTF-8
//   "utf-16le"                      -> FF FE + UTF-16LE
//   any other text                  -> the label's encoder (UTF-16 and
//                                      replacement labels give UTF-8)
// Throws Error "Nepoznato enkodiranje: {}" for an unknown label.
std::string encode_text(std::string_view content, const std::optional<std::string>& encoding);

}  // namespace quorsql::app::files
