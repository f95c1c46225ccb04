/*
 * Turns an encoding label into a converter and uses it to append export text, held as UTF-8, to a
 * byte string in that encoding. A label is resolved once, in `for_label`: exact fixed spellings
 * first, then the label table, whose encoding name picks either a hand-written conversion or a row
 * of the ICU table. The resulting `kind_` steers each later `encode` call, and every road but
 * plain UTF-8 goes through UTF-16 in an `icu::UnicodeString`. Characters the target lacks become
 * decimal references, made here for x-user-defined and by an ICU callback for the converters. The
 * byte-order mark is only stored; `encode` never writes it, so the caller puts `bom()` out once
 * before the first text.
 */
#include "export/text_encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <utility>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/text.hpp"

namespace quorsql::exports {

namespace {

// One row of the lookup table. The two columns obey different rules: one is compared with lowered
// input, the other is passed on as spelled.
struct Label {
  // Must be lower case and without surrounding blanks: the lookup lowers and trims only the
  // caller's label, so a row with a capital would never match.
  std::string_view label;
  // Must be spelled exactly as `for_label` compares it and as the first column of `kIcuNames` has
  // it, capitals included ("gb18030" but "GBK").
  std::string_view encoding;
};

// Every label of the Encoding Standard, lower case.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The ICU converter of each encoding that is neither UTF-8 nor handled here.
constexpr std::pair<std::string_view, const char*> kIcuNames[] = {
    {"IBM866", "ibm-866_P100-1995"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},  // same bytes; only the display order differs
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874-2000"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "windows-936-2000"},
    {"gb18030", "gb18030"},
    {"Big5", "windows-950-2000"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO_2022,locale=ja,version=0"},
    {"Shift_JIS", "Shift_JIS"},
    {"EUC-KR", "windows-949-2000"},
};

// Writes the code point in decimal, so U+20AC gives "&#8364;". The form has to agree with what the
// ICU callback set in `for_label` produces, so that a reader meets one notation whatever the
// encoding.
void append_reference(std::string& out, UChar32 cp) {
  out += fmt::format("&#{};", static_cast<uint32_t>(cp));
}

// ICU counts in `int32_t`, so one text has to stay below 2 GiB. Ill-formed UTF-8 does not fail
// here: ICU puts U+FFFD in its place. That is why a character must not be split between two calls,
// as each half would be replaced.
icu::UnicodeString to_unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

}  // namespace

// The answer views a string literal of the table, not `label`, so it stays valid after the
// caller's string is gone. " Latin2 " is trimmed and lowered to "latin2" and answers "ISO-8859-2".
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const std::string lower = core::ascii_lower(core::trim_ascii(label, core::kWebAsciiSpace));
  for (const Label& l : kLabels)
    if (l.label == lower) return l.encoding;
  // An empty or all-blank label ends here too, since no row is empty; `for_label` therefore takes
  // the empty label before it asks.
  return std::nullopt;
}

// Defined here because the header only forward-declares `UConverter`. The `unique_ptr` does not
// call it for a null pointer, so encoders without a converter need no special case.
void TextEncoder::ConverterCloser::operator()(UConverter* c) const { ucnv_close(c); }

// The exact comparisons come before the table and decide more than speed: "utf-16le" gives real
// UTF-16 with a mark, while "UTF-16LE" misses them, is found in the table and gives UTF-8.
// "UTF8-BOM" misses them as well and, having no row in the table, throws.
TextEncoder TextEncoder::for_label(std::string_view label) {
  // Starts as plain UTF-8 with no mark and no converter, so the branches that return it untouched
  // need to set nothing.
  TextEncoder enc;
  if (label.empty() || label == "utf8" || label == "utf-8") return enc;
  if (label == "utf8-bom" || label == "utf-8-bom") {
    // `kind_` stays utf8, so `is_utf8()` holds with a mark as well; a caller that skips `encode`
    // on that ground must still write `bom()`.
    enc.bom_ = "\xEF\xBB\xBF";
    return enc;
  }
  if (label == "utf-16le") {
    enc.kind_ = Kind::utf16le;
    // U+FEFF with the low byte first, matching the order `encode` writes. Neither byte is zero, so
    // assigning it as a C string keeps both.
    enc.bom_ = "\xFF\xFE";
    return enc;
  }
  // From here on case and surrounding blanks no longer matter.
  std::optional<std::string_view> name = encoding_for_label(label);
  if (!name) throw Error::format("Nepoznato enkodiranje: {}", label);
  // The standard's output encoding of UTF-16 and replacement is UTF-8.
  if (*name == "UTF-8" || *name == "UTF-16LE" || *name == "UTF-16BE" || *name == "replacement")
    return enc;
  // Has no row in `kIcuNames`; `encode` works it out by arithmetic, so this has to return before
  // the search below.
  if (*name == "x-user-defined") {
    enc.kind_ = Kind::x_user_defined;
    return enc;
  }
  for (const auto& [encoding, icu_name] : kIcuNames) {
    if (encoding != *name) continue;
    // ICU calls return at once when handed a failure code, so the status must start clean. It is
    // checked after the open, before the converter is used.
    UErrorCode status = U_ZERO_ERROR;
    enc.converter_.reset(ucnv_open(icu_name, &status));
    if (U_FAILURE(status))
      throw Error::format("Encoding {} is not available: {}", encoding, u_errorName(status));
    // Only round-trip mappings: a "best fit" substitute would change the
    // text silently, where the standard writes a reference.
    ucnv_setFallback(enc.converter_.get(), false);
    // Without this, ICU's default callback would write the encoding's substitution character and
    // the original one would be lost. With the decimal XML escape, a euro sign in ISO-8859-2 comes
    // out as "&#8364;".
    ucnv_setFromUCallBack(enc.converter_.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC,
                          nullptr, nullptr, &status);
    if (U_FAILURE(status))
      throw Error::format("Encoding {} is not available: {}", encoding, u_errorName(status));
    enc.kind_ = Kind::icu;
    // Kept for the error messages of `encode`, which no longer has the label.
    enc.name_ = std::string(encoding);
    return enc;
  }
  // Reached when `kLabels` names an encoding that has neither a branch above nor a row in
  // `kIcuNames`. The tables as they stand leave no such case; a new encoding needs a row in both.
  throw Error::format("Nepoznato enkodiranje: {}", label);
}

// Appends, leaving what `out` already holds. Not const in effect: the ICU road changes the
// converter's state, so one encoder cannot serve two threads at once.
void TextEncoder::encode(std::string_view text, std::string& out) {
  switch (kind_) {
    // The bytes are neither decoded nor checked, so ill-formed input passes through as it is,
    // unlike on the other roads.
    case Kind::utf8:
      out.append(text);
      return;
    // Needs no references, as UTF-16 holds every code point. Characters beyond U+FFFF are already
    // two surrogate units in `u` and are written one after the other: U+1F600 is D83D DE00 and
    // becomes the bytes 3D D8 00 DE.
    case Kind::utf16le: {
      icu::UnicodeString u = to_unicode(text);
      // Points into `u` and is not promised a closing zero, so the loop goes by `length()`.
      const UChar* units = u.getBuffer();
      out.reserve(out.size() + static_cast<size_t>(u.length()) * 2);
      for (int32_t i = 0; i < u.length(); ++i) {
        // Low byte first whatever the machine's own byte order: U+20AC gives AC, then 20.
        out.push_back(static_cast<char>(units[i] & 0xFF));
        out.push_back(static_cast<char>(units[i] >> 8));
      }
      return;
    }
    case Kind::x_user_defined: {
      icu::UnicodeString u = to_unicode(text);
      // Steps by code point, not by unit. A surrogate pair moves `i` by two and yields one
      // reference, "&#128512;" for U+1F600, where single steps would yield two for the halves.
      for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        UChar32 cp = u.char32At(i);
        // ASCII keeps its byte, and the private-use range U+F780 to U+F7FF maps onto bytes 80 to
        // FF: U+F7E9 is 0x69 past the start and becomes E9. An ordinary U+00E9 lies outside both
        // ranges and is written "&#233;".
        if (cp < 0x80)
          out.push_back(static_cast<char>(cp));
        else if (cp >= 0xF780 && cp <= 0xF7FF)
          out.push_back(static_cast<char>(cp - 0xF780 + 0x80));
        else
          append_reference(out, cp);
      }
      return;
    }
    // Converts twice, first to measure and then to write, because references and multi-byte
    // characters make the length unpredictable from the input.
    case Kind::icu: {
      icu::UnicodeString u = to_unicode(text);
      UErrorCode status = U_ZERO_ERROR;
      // Each call converts its text by itself: no state carries over.
      ucnv_resetFromUnicode(converter_.get());
      // With no buffer, ICU only counts. The count includes the escapes: a lone euro sign in
      // ISO-8859-2 needs 7 bytes.
      int32_t need =
          ucnv_fromUChars(converter_.get(), nullptr, 0, u.getBuffer(), u.length(), &status);
      // Overflow is the expected answer to a zero capacity, yet `U_FAILURE` counts it as a
      // failure, so it is let through by name. Empty text needs 0 bytes and brings only a warning.
      if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        throw Error::format("Cannot encode the text as {}: {}", name_, u_errorName(status));
      // Clears the overflow left by the measuring call; otherwise the second conversion would
      // return without writing.
      status = U_ZERO_ERROR;
      ucnv_resetFromUnicode(converter_.get());
      const size_t start = out.size();
      // May move the string's storage, so `data()` is taken only afterwards and the place is
      // remembered as an offset.
      out.resize(start + static_cast<size_t>(need));
      // The capacity is exactly `need`, with no room for a closing zero, so none ends up in the
      // export. ICU reports that with a not-terminated warning, which is the normal outcome here.
      ucnv_fromUChars(converter_.get(), out.data() + start, need, u.getBuffer(), u.length(),
                      &status);
      if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        throw Error::format("Cannot encode the text as {}: {}", name_, u_errorName(status));
      return;
    }
  }
}

}  // namespace quorsql::exports
