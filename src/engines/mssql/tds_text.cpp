/*
 * Converts between UTF-8 and the two forms in which the TDS wire carries text: UTF-16LE units, and
 * bytes in a collation's code page. The UTF-16 functions loop over code units themselves and join
 * or split surrogate pairs on the way. For column bytes, collation_code_page turns the collation
 * into a number and code_page_to_utf8 picks an ICU converter by it, whose UTF-16 result goes
 * through utf16le_to_utf8. Damaged text is replaced or passed on as it is instead of raising an
 * error.
 */
#include "engines/mssql/tds_text.hpp"

#include <memory>
#include <vector>

#include <unicode/ucnv.h>

#include "core/utf8.hpp"

namespace quorsql::engines::mssql {

namespace {

void put_utf16(std::string& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string utf16le_to_utf8(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  const size_t n = b.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[2 * i])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[2 * i + 1])) << 8);
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u < 0x80) {
      out += static_cast<char>(u);
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
        // passes over the low half.
        core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate that gets here has no partner, and encoding it as it stands would make invalid
    // UTF-8.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    core::append_utf8(out, u);
  }
  if (b.size() % 2) core::append_utf8(out, 0xFFFD);
  return out;
}

std::string utf8_to_utf16le(std::string_view s) {
  std::string out;
  // Two output bytes per input byte are enough: a 4-byte sequence becomes a pair of 4 bytes, a
  // shorter one a single unit.
  out.reserve(s.size() * 2);
  size_t i = 0;
  while (i < s.size()) {
    // Each byte that starts no well-formed sequence becomes one U+FFFD.
    const core::Utf8Char c = core::decode_utf8(s, i);
    uint32_t cp = c.code_point;
    // A length of 0 must still move on by one byte, or the loop would not end.
    i += c.length == 0 ? 1 : c.length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_utf16(out, 0xD800 + (cp >> 10));
      put_utf16(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_utf16(out, cp);
    }
  }
  return out;
}

unsigned collation_code_page(const std::array<uint8_t, 5>& c) {
  const uint32_t info = c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<uint32_t>(c[3]) << 24);
  // The UTF-8 flag is tested first because it overrides both the sort id and the locale.
  if (info & (1u << 26)) return 65001;
  const uint8_t sort_id = c[4];
  if (sort_id != 0) {
    // SQL collations name their code page through the sort order.
    if (sort_id >= 30 && sort_id <= 34) return 437;
    // Ids 51 to 54 are cut out of this range and end at the 1252 below.
    if (sort_id >= 40 && sort_id <= 61 && !(sort_id >= 51 && sort_id <= 54)) return 850;
    if (sort_id >= 80 && sort_id <= 96) return 1250;
    if (sort_id >= 104 && sort_id <= 108) return 1251;
    if (sort_id >= 112 && sort_id <= 124) return 1253;
    if (sort_id >= 128 && sort_id <= 130) return 1254;
    if (sort_id >= 136 && sort_id <= 138) return 1255;
    if (sort_id >= 144 && sort_id <= 146) return 1256;
    if (sort_id >= 152 && sort_id <= 160) return 1257;
    if (sort_id >= 192 && sort_id <= 193) return 932;
    if (sort_id >= 194 && sort_id <= 197) return 949;
    if (sort_id >= 198 && sort_id <= 199) return 950;
    if (sort_id >= 200 && sort_id <= 201) return 936;
    if (sort_id >= 210 && sort_id <= 215) return 1252;
    return 1252;
  }
  // The low 10 bits are the language and the next 6 the sublanguage: 0x0804 splits into 0x04 and
  // 0x02 and gives 936, while 0x0404 has sublanguage 0x01 and gives 950.
  const uint32_t lcid = info & 0xFFFFF;
  const uint32_t lang = lcid & 0x3FF;
  const uint32_t sub = (lcid >> 10) & 0x3F;
  switch (lang) {
    case 0x11:
      return 932;
    case 0x04:
      return (sub == 0x02 || sub == 0x04) ? 936 : 950;
    case 0x12:
      return 949;
    case 0x1E:
      return 874;
    case 0x2A:
      return 1258;
    case 0x05:
    case 0x15:
    case 0x0E:
    case 0x1B:
    case 0x24:
    case 0x18:
    case 0x1C:
      return 1250;
    case 0x1A:
      return (sub == 0x03 || sub == 0x07) ? 1251 : 1250;
    case 0x19:
    case 0x22:
    case 0x02:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x44:
    case 0x50:
      return 1251;
    case 0x08:
      return 1253;
    case 0x1F:
    case 0x2C:
      return 1254;
    case 0x0D:
      return 1255;
    case 0x01:
    case 0x29:
    case 0x20:
      return 1256;
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;
    default:
      return 1252;
  }
}

std::string code_page_to_utf8(std::string_view bytes, unsigned code_page) {
  if (code_page == 65001) return std::string(bytes);
  // Bytes below 0x80 are taken as ASCII in whichever code page, so such text, and empty text,
  // returns without opening a converter.
  bool ascii = true;
  for (char ch : bytes)
    if (static_cast<uint8_t>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(bytes);
  const std::string name = code_page == 437 || code_page == 850
                               ? "ibm-" + std::to_string(code_page)
                               : "windows-" + std::to_string(code_page);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name.c_str(), &status),
                                                          ucnv_close);
  if (U_FAILURE(status) || !conv) {
    // ICU calls do nothing when handed a status that already holds a failure, so it is cleared
    // before the second try.
    status = U_ZERO_ERROR;
    conv.reset(ucnv_open("windows-1252", &status));
    if (U_FAILURE(status) || !conv) return std::string(bytes);
  }
  std::vector<UChar> wide(bytes.size() * 2 + 4);
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::string(bytes);
  // n counts 2-byte units. Viewing them as bytes gives UTF-16LE on a little-endian host, which
  // this step relies on.
  std::string le(reinterpret_cast<const char*>(wide.data()), static_cast<size_t>(n) * 2);
  return utf16le_to_utf8(le);
}

}  // namespace quorsql::engines::mssql
