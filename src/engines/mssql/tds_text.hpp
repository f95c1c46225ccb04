// Text conversions of the TDS wire: UTF-16LE for N-types and SQL text, and
// the collation's code page for char, varchar and text columns (through
// ICU). Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorsql::engines::mssql {

// Unpaired surrogates become U+FFFD, so no value fails to show.
std::string utf16le_to_utf8(std::string_view bytes);
// Invalid UTF-8 bytes become U+FFFD.
std::string utf8_to_utf16le(std::string_view text);

// The Windows code page of a 5-byte TDS collation: from its SQL sort id
// when one is set, else from its locale id; 65001 for UTF-8 collations.
unsigned collation_code_page(const std::array<uint8_t, 5>& collation);
// Bytes of a non-Unicode column in that code page, as UTF-8.
std::string code_page_to_utf8(std::string_view bytes, unsigned code_page);

}  // namespace quorsql::engines::mssql
