/*
 * Moves an index inward from an end and returns a view into the caller's bytes, which must outlive
 * it. Only bytes from 0x80 up are decoded.
 */
#include "restore/text_edges.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace quorsql::restore {

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (core::is_ascii_space(s[i])) {
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) break;
    core::Utf8Char c = core::decode_utf8(s, i);
    // A length of 0 would leave i in place and loop forever.
    if (c.length == 0 || !core::is_unicode_space(c.code_point)) break;
    i += c.length;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0) {
    unsigned char last = static_cast<unsigned char>(s[n - 1]);
    if (core::is_ascii_space(static_cast<char>(last))) {
      --n;
      continue;
    }
    if (last < 0x80) break;
    // Back up to the lead byte of the last sequence (at most four bytes).
    std::size_t lead = n - 1;
    while (lead > 0 && n - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    core::Utf8Char c = core::decode_utf8(s, lead);
    // The sequence must end exactly at n: E2 80 83 (em space) gives 3 for 3 and goes, while C2 A0
    // 80 gives 2 for 3 and stays.
    if (c.length != n - lead || !core::is_unicode_space(c.code_point)) break;
    n = lead;
  }
  return s.substr(0, n);
}

std::string_view trim_edges(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace quorsql::restore
