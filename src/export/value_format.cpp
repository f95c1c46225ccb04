/*
 * Turns values into the text that exports are built from: delimited fields, SQL literals, XML
 * names and escaped XML, plus the ordering for a read of cached rows. A delimited field is first
 * scanned for a byte that forces quotes and copied unchanged when there is none; the scan uses the
 * widest load that the field's length and the processor allow. XML text goes through one template
 * that decodes the UTF-8 and settles what XML cannot carry, while a lambda from the caller escapes
 * the ASCII characters. The append functions add to the caller's string and never clear it. The
 * only state shared between calls is the AVX2 flag, set once at start-up.
 */
#include "export/value_format.hpp"

#include <unicode/uchar.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fmt/core.h>

#include "core/file_forms.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "core/utf8.hpp"
#include "engines/quote.hpp"
#include "export/text_encoding.hpp"

namespace quorsql::exports {

namespace {

// Empty text is refused, and is_well_formed_number relies on that: "1.", ".5" and "1e" all fail
// because one of their parts has no digit.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// XML 1.0 (fifth edition) name characters beyond ASCII.
bool xml_name_start_range(char32_t c) {
  // The gaps between the ranges matter: U+00D7 and U+00F7 (the multiplication and division signs)
  // and the surrogates U+D800 to U+DFFF fall outside and are refused. ASCII is refused too, so
  // xml_element_name tests it separately.
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}
bool xml_name_range(char32_t c) {
  // The middle dot, the combining marks and U+203F to U+2040 may continue a name but not begin
  // one, hence the two separate tests.
  return xml_name_start_range(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

bool is_unicode_alphabetic(char32_t c) {
  // The Alphabetic property is wider than the letter categories (it takes in Roman numerals and
  // many vowel signs, for example), so xml_element_name also checks the character against the XML
  // ranges.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}
bool is_unicode_numeric(char32_t c) {
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Appends the text with each character XML 1.0 cannot carry written as
// `unsupported` and invalid UTF-8 as U+FFFD; `escape` writes the ASCII
// characters it wants.
template <typename Escape>
void append_xml_chars(std::string& out, std::string_view s, std::string_view unsupported,
                      Escape escape) {
  // The loop head has no increment: each pass moves on by the length of the character or of the
  // invalid run it has just handled.
  for (size_t i = 0; i < s.size();) {
    const core::Utf8Char ch = core::decode_utf8(s, i);
    if (ch.length == 0) {
      // These three bytes are U+FFFD in UTF-8. One is written for each invalid run, however many
      // bytes utf8_invalid_length says to skip.
      out += "\xEF\xBF\xBD";
      i += core::utf8_invalid_length(s, i);
      continue;
    }
    const char32_t c = ch.code_point;
    if (c < 0x80) {
      // DEL (0x7F) also goes to `escape`, as XML 1.0 allows it.
      if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
        escape(out, static_cast<char>(c));
      else
        out += unsupported;
    } else if (c != 0xFFFE && c != 0xFFFF) {
      // The source bytes are copied as they stand, since decoding has already shown them to be
      // valid.
      out.append(s.substr(i, ch.length));
    } else {
      out += unsupported;
    }
    i += ch.length;
  }
}

// The same with those characters dropped.
template <typename Escape>
void append_xml_chars(std::string& out, std::string_view s, Escape escape) {
  append_xml_chars(out, s, {}, escape);
}

}  // namespace

std::string cache_sort_order_by(const std::optional<records::CacheSort>& sort) {
  if (!sort) return "_row_id";
  // The column is a position in the row's JSON array: column 2 gives json_extract(data, '$[2]').
  const std::string v = fmt::format("json_extract(data, '$[{}]')", sort->column);
  const char* dir = sort->desc ? "DESC" : "ASC";
  // The group comes first, then the value as a number, then the text without regard to case. The
  // cast puts 9 before 10 in the numeric group; text such as "abc" casts to 0, so there the last
  // key decides. "1.5e3" holds a letter and lands in group 2. DESC turns the groups round as well,
  // so empty cells come last, while _row_id stays ascending.
  return fmt::format(
      "CASE WHEN {0} IS NULL OR {0} = '' THEN 0 WHEN ltrim({0}, '-') GLOB '[0-9]*' AND "
      "ltrim({0}, '-') NOT GLOB '*[^0-9.]*' THEN 1 ELSE 2 END {1}, CAST({0} AS REAL) {1}, {0} "
      "COLLATE NOCASE {1}, _row_id",
      v, dir);
}

namespace {

// Whether any byte of `w` equals the byte repeated in `pattern`: the
// classic zero-byte test on w ^ pattern, exact for "any byte".
constexpr uint64_t kOnes = 0x0101010101010101ULL;
// A byte equal to the pattern becomes zero in x, and subtracting one from it borrows and sets its
// top bit; `& ~x` drops bytes whose top bit was set already. The borrow can also flag the next
// byte up when that is 0x01, so the result may only be tested against zero, never used to locate
// the match.
inline uint64_t has_byte(uint64_t w, uint64_t pattern) {
  const uint64_t x = w ^ pattern;
  return (x - kOnes) & ~x & (kOnes << 7);
}

#if defined(__x86_64__)
// Thirty-two bytes at a time on processors that have AVX2 (told at run
// time: the build targets every x86-64). REQUIRES: n >= 32.
__attribute__((target("avx2"))) bool has_special_byte_avx2(const char* p, size_t n, unsigned char q,
                                                           unsigned char d) {
  const __m256i vq = _mm256_set1_epi8(static_cast<char>(q)),
                vd = _mm256_set1_epi8(static_cast<char>(d)), vn = _mm256_set1_epi8('\n'),
                vr = _mm256_set1_epi8('\r');
  // The loop's last load ends at the field's end, overlapping the one before.
  for (size_t i = 0;; i += 32) {
    // With n = 40 the first load covers bytes 0 to 31 and the second is pulled back to 8 to 39.
    // For n below 32 the subtraction would wrap round, hence the precondition.
    const size_t at = i + 32 <= n ? i : n - 32;
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i hit =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(w, vq), _mm256_cmpeq_epi8(w, vd)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(w, vn), _mm256_cmpeq_epi8(w, vr)));
    // The mask takes one bit from each compared byte, so it is non-zero when at least one of the
    // 32 matched one of the four values.
    if (_mm256_movemask_epi8(hit) != 0) return true;
    if (at + 32 >= n) return false;
  }
}

// Asked once, at start; the processor's features are read first, as this
// may run before the runtime's own start-up code has read them.
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
// Until this initialiser has run the flag reads false, so a call made earlier during start-up
// takes the SSE2 path and gets the same answer.
const bool kHasAvx2 = cpu_has_avx2();
#endif

// Whether the field holds the quote, the delimiter byte, a line feed or a
// carriage return, many bytes at a time: most fields need no quotes, so
// every byte of every field is looked at. Most fields are short (numbers,
// dates), so a field's last bytes are read in one more load that overlaps
// the one before rather than byte by byte.
inline bool has_special_byte(const char* p, size_t n, unsigned char q, unsigned char d) {
#if defined(__x86_64__)
  // Both tests are needed: the length for the overlapping last load, the flag because AVX2
  // instructions fault on a processor without them.
  if (n >= 32 && kHasAvx2) return has_special_byte_avx2(p, n, q, d);
#endif
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has it (every x86-64).
  if (n >= 16) {
    const __m128i vq = _mm_set1_epi8(static_cast<char>(q)),
                  vd = _mm_set1_epi8(static_cast<char>(d)), vn = _mm_set1_epi8('\n'),
                  vr = _mm_set1_epi8('\r');
    const auto hit_at = [&](size_t i) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, vq), _mm_cmpeq_epi8(w, vd)),
                                       _mm_or_si128(_mm_cmpeq_epi8(w, vn), _mm_cmpeq_epi8(w, vr)));
      return _mm_movemask_epi8(hit) != 0;
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (hit_at(i)) return true;
    // For n = 20 the loop covers bytes 0 to 15 and this load covers 4 to 19. When n is a multiple
    // of 16 nothing is left and the load is skipped.
    return i < n && hit_at(n - 16);
  }
#endif
  if (n >= 8) {
    // Multiplying by kOnes copies the byte into all eight positions: 0x22 becomes
    // 0x2222222222222222.
    const uint64_t pq = kOnes * q, pd = kOnes * d, pn = kOnes * '\n', pr = kOnes * '\r';
    const auto hit_at = [&](size_t i) {
      uint64_t w;
      // memcpy reads a word from an unaligned address without breaking the aliasing rules.
      std::memcpy(&w, p + i, 8);
      return (has_byte(w, pq) | has_byte(w, pd) | has_byte(w, pn) | has_byte(w, pr)) != 0;
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
      if (hit_at(i)) return true;
    return i < n && hit_at(n - 8);
  }
  if (n >= 4) {
    // The first and the last four bytes, which overlap, in one word.
    const uint64_t pq = kOnes * q, pd = kOnes * d, pn = kOnes * '\n', pr = kOnes * '\r';
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    // Here n is 4 to 7; for n = 5, a holds bytes 0 to 3 and b bytes 1 to 4. Byte order does not
    // matter, as only the presence of a match is asked.
    const uint64_t w = uint64_t{a} | uint64_t{b} << 32;
    return (has_byte(w, pq) | has_byte(w, pd) | has_byte(w, pn) | has_byte(w, pr)) != 0;
  }
  // At most three bytes reach this loop. With n = 0 the pointer is never read, so an empty view
  // without data is fine.
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == q || c == d || c == '\n' || c == '\r') return true;
  }
  return false;
}

bool needs_quotes(std::string_view value, std::string_view delimiter, std::string_view quote) {
  if (quote.empty()) return false;
  if (delimiter.size() <= 1 && quote.size() == 1)
    // Without a delimiter the line feed stands in for it.
    return has_special_byte(value.data(), value.size(), static_cast<unsigned char>(quote[0]),
                            delimiter.empty() ? static_cast<unsigned char>('\n')
                                              : static_cast<unsigned char>(delimiter[0]));
  // Longer delimiters and quotes count only as a whole: with the delimiter "||", a single "|" does
  // not force quotes.
  return (!delimiter.empty() && value.find(delimiter) != std::string_view::npos) ||
         value.find(quote) != std::string_view::npos ||
         value.find_first_of("\n\r") != std::string_view::npos;
}

}  // namespace

void append_delimited_field(std::string& out, std::string_view value, std::string_view delimiter,
                            std::string_view quote) {
  const bool needs = needs_quotes(value, delimiter, quote);
  if (!needs) {
    out.append(value);
    return;
  }
  append_quoted_field(out, value, quote);
}

void append_delimited_field(std::string& out, std::string_view value, char delimiter, char quote) {
  // This overload cannot express "no quote"; a caller that wants unquoted output needs the
  // string_view one with an empty quote.
  if (!has_special_byte(value.data(), value.size(), static_cast<unsigned char>(quote),
                        static_cast<unsigned char>(delimiter))) {
    out.append(value);
    return;
  }
  append_quoted_field(out, value, std::string_view(&quote, 1));
}

// Requires a non-empty quote, because pos moves past each hit by the quote's length. The
// delimited-field functions keep to this, as needs_quotes is false for an empty quote. With a
// double quote as `quote`, a"b comes out as "a""b".
void append_quoted_field(std::string& out, std::string_view value, std::string_view quote) {
  out.append(quote);
  size_t pos = 0;
  while (true) {
    const size_t hit = value.find(quote, pos);
    if (hit == std::string_view::npos) break;
    out.append(value.substr(pos, hit - pos));
    out.append(quote);
    out.append(quote);
    pos = hit + quote.size();
  }
  out.append(value.substr(pos));
  out.append(quote);
}

std::string delimited_field(std::string_view value, std::string_view delimiter,
                            std::string_view quote) {
  std::string out;
  append_delimited_field(out, value, delimiter, quote);
  return out;
}

bool is_well_formed_number(std::string_view v) {
  // One leading minus is dropped. A plus or a second minus stays and fails the digit test.
  if (!v.empty() && v.front() == '-') v.remove_prefix(1);
  std::string_view mantissa = v, exponent;
  bool has_exponent = false;
  // The exponent is split off before the point is looked for, so in "1e2.5" the point stays in the
  // exponent and fails there. has_exponent tells "1e" from "1", as the exponent view is empty in
  // both.
  if (size_t e = v.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = v.substr(0, e);
    exponent = v.substr(e + 1);
    has_exponent = true;
  }
  std::string_view whole = mantissa, fraction;
  bool has_point = false;
  if (size_t p = mantissa.find('.'); p != std::string_view::npos) {
    whole = mantissa.substr(0, p);
    fraction = mantissa.substr(p + 1);
    has_point = true;
  }
  // A second point ends up in the fraction, so "1.2.3" is refused because "2.3" is not all digits.
  if (!all_digits(whole) || (has_point && !all_digits(fraction))) return false;
  if (has_exponent) {
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-'))
      exponent.remove_prefix(1);
    if (!all_digits(exponent)) return false;
  }
  return true;
}

std::string export_sql_literal(DbType engine, const std::optional<std::string>& value,
                               bool numeric) {
  if (!value) return "NULL";
  // A numeric column can still hold text that is no plain number, such as "NaN"; that falls
  // through and is quoted.
  if (numeric && is_well_formed_number(*value)) return *value;
  switch (engine) {
    case DbType::mysql:
    case DbType::mariadb:
      return engines::mysql_quote_literal(*value);
    case DbType::sqlite:
      return engines::sqlite_quote_literal(*value);
    case DbType::mssql:
      // The N prefix makes a Unicode literal; without it SQL Server would convert the text to the
      // database's code page and lose characters that page lacks.
      return "N" + engines::quote_literals({*value}).front();
    case DbType::postgres:
      break;
  }
  return engines::quote_literals({*value}).front();
}

std::string xml_encoding_name(std::string_view label) {
  if (label.empty() || label == "utf8" || label == "utf-8" || label == "utf8-bom" ||
      label == "utf-8-bom")
    return "UTF-8";
  if (label == "utf-16le") return "UTF-16";
  // Any other label that resolves to UTF-16 is declared as UTF-8, which is the output encoding the
  // WHATWG Encoding Standard gives for UTF-16 and for "replacement".
  if (auto enc = encoding_for_label(label);
      enc && (*enc == "UTF-16LE" || *enc == "UTF-16BE" || *enc == "replacement"))
    return "UTF-8";
  // A label that is not recognised is passed on in upper case too, not rejected.
  return core::ascii_upper(label);
}

// Each character that is not allowed becomes one underscore: "unit price" gives "unit_price", and
// "2024 total" gives "_2024_total" because a digit cannot begin a name. Different columns can give
// the same name, as "a b" and "a_b" do.
std::string xml_element_name(std::string_view column) {
  std::string out;
  bool first = true, valid_start = false;
  for (size_t i = 0; i < column.size();) {
    const core::Utf8Char ch = core::decode_utf8(column, i);
    const size_t step = ch.length == 0 ? core::utf8_invalid_length(column, i) : ch.length;
    const char32_t c = ch.code_point;
    bool keep = false, start = false;
    if (ch.length == 0) {
      keep = false;
    } else if (c < 0x80) {
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      keep = letter || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
      start = letter || c == '_';
    } else {
      // Only what XML allows in a name: a superscript digit is numeric but
      // no name character.
      keep = (is_unicode_alphabetic(c) || is_unicode_numeric(c)) && xml_name_range(c);
      start = is_unicode_alphabetic(c) && xml_name_start_range(c);
    }
    if (keep)
      out.append(column.substr(i, ch.length));
    else
      out.push_back('_');
    if (first) valid_start = keep ? start : true;  // "_" is a valid start
    first = false;
    i += step;
  }
  // XML reserves names beginning with "xml" in any letter case, so these get the underscore as
  // well. An empty column name becomes "_".
  if (out.empty() || !valid_start || core::istarts_with_ascii(out, "xml")) return "_" + out;
  return out;
}

// Both kinds of quote pass through unchanged, so the result suits element text but not an
// attribute value.
void append_xml_text(std::string& out, std::string_view text) {
  append_xml_chars(out, text, [](std::string& o, char c) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      // A raw CR reads back as LF; the reference keeps it.
      case '\r':
        o += "&#13;";
        break;
      default:
        o.push_back(c);
    }
  });
}

std::string xml_base64_attribute() {
  return std::string(core::kXmlBase64Name) + "=\"" + std::string(core::kXmlBase64Value) + "\"";
}

// Keeps the same rule as append_xml_chars: where this returns true, that function neither drops
// nor replaces anything. A change to one needs the same change in the other.
bool xml_carries(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII is passed over without a decode.
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x20) {
      if (c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    const core::Utf8Char ch = core::decode_utf8(s, i);
    if (ch.length == 0 || ch.code_point == 0xFFFE || ch.code_point == 0xFFFF) return false;
    i += ch.length;
  }
  return true;
}

std::string xml_text_escape(std::string_view text) {
  std::string out;
  // The reserve is only a starting size, as each escape makes the text longer.
  out.reserve(text.size());
  append_xml_text(out, text);
  return out;
}

// The apostrophe stays raw, so as an attribute value the result must stand between double quotes.
void append_xml_quoted_text(std::string& out, std::string_view text) {
  append_xml_chars(out, text, "\xEF\xBF\xBD", [](std::string& o, char c) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      case '\r':
        o += "&#13;";
        break;
      default:
        o.push_back(c);
    }
  });
}

// With both quotes escaped, the result fits an attribute written with either kind. Characters XML
// cannot carry are dropped here, not replaced.
std::string xml_escape_all(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_chars(out, text, [](std::string& o, char c) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      case '\'':
        o += "&apos;";
        break;
      case '\r':
        o += "&#13;";
        break;
      default:
        o.push_back(c);
    }
  });
  return out;
}

std::string export_header_time() { return core::utc_time_text_now("%Y-%m-%d %H:%M:%S UTC"); }

}  // namespace quorsql::exports
