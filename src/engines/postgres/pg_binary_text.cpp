/*
 * Turns values in PostgreSQL's binary wire format into display text. A caller learns the session's
 * state from date_time_session, asks has_binary_text whether a type can be read this way in it,
 * then passes each value to pg_binary_value_text, which picks a reader by type OID. Readers check
 * the value's form, decode big-endian fields and write into the caller's scratch string. A
 * returned view may point into scratch, static text or the input itself, so use it before scratch
 * is reused or the input is freed. Malformed values give nullopt.
 */
#include "engines/postgres/pg_binary_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/file_forms.hpp"
#include "core/utf8.hpp"
#include "engines/number_text.hpp"

namespace quorsql::engines::postgres {
namespace {

// Built-in type OIDs (fixed by the server's catalog).
constexpr Oid kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
              kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
              kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184, kNumeric = 1700, kUuid = 2950;

// Days from the Julian day 0 to 2000-01-01, the server's epoch.
constexpr int kEpochJulianDay = 2451545;
// 24 * 3600 * 1000000. Also the largest time of day accepted, shown as 24:00:00.
constexpr int64_t kMicrosPerDay = 86400000000LL;

// Big-endian integers, as the binary format sends them.
template <typename T>
T read_be(const char* p) {
  using U = std::make_unsigned_t<T>;
  // Gathered in an unsigned type, with each byte made unsigned first, so a byte of 0x80 or more
  // does not spread its sign over the others. The bytes FF FE read as int16_t give 0xFFFE, which
  // is -2. Reads sizeof(T) bytes unchecked: the caller checks the length.
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v = static_cast<U>((v << 8) | static_cast<unsigned char>(p[i]));
  return static_cast<T>(v);
}

template <typename T>
std::string_view integer_text(T v, std::string& scratch) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room here.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  scratch.assign(buf, end);
  return scratch;
}

// The width is a minimum: 7 at width 4 gives "0007", while the year 12345 keeps its five digits.
void append_zero_padded(std::string& out, unsigned v, int width) {
  char buf[16];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
  out.append(buf, end);
}

// The server's j2date: the calendar date of a Julian day.
void julian_to_date(int jd, int& year, int& month, int& day) {
  // Unsigned, so adding 32044 cannot overflow even for the largest int. 146097 is the number of
  // days in 400 Gregorian years.
  unsigned julian = static_cast<unsigned>(jd) + 32044;
  unsigned quad = julian / 146097;
  const unsigned extra = (julian - quad * 146097) * 4 + 3;
  // Puts back the leap days that century years skip, three per 400 years, so every four years then
  // count 1461 days. For Julian day 2451545 the sum becomes 2483700, which is exactly 1700 such
  // cycles.
  julian += 60 + quad * 3 + extra / 146097;
  quad = julian / 1461;
  julian -= quad * 1461;
  int y = static_cast<int>(julian * 4 / 1461);
  // Year 0 of a cycle is the leap year, hence 366. The day is turned so that January and February
  // come after December, which puts the leap day last. In the example day 0 becomes 429, the
  // quotient below is 14, and the result is 2000-01-01.
  julian = ((y != 0) ? ((julian + 305) % 365) : ((julian + 306) % 366)) + 123;
  y += static_cast<int>(quad * 4);
  year = y - 4800;
  quad = julian * 2141 / 65536;
  day = static_cast<int>(julian - 7834 * quad / 256);
  month = static_cast<int>((quad + 10) % 12 + 1);
}

// "YYYY-MM-DD" of DateStyle ISO; a year before 1 shows as its BC year,
// whose mark the caller writes at the end.
void append_iso_date(std::string& out, int year, int month, int day) {
  // There is no year 0 in the text: year 0 gives 1 (1 BC) and year -43 gives 44.
  append_zero_padded(out, static_cast<unsigned>(year > 0 ? year : -(year - 1)), 4);
  out += '-';
  append_zero_padded(out, static_cast<unsigned>(month), 2);
  out += '-';
  append_zero_padded(out, static_cast<unsigned>(day), 2);
}

// "HH:MM:SS" and the fraction without its trailing zeros, as the server's
// AppendSeconds writes it at microsecond precision.
void append_time_of_day(std::string& out, int64_t micros) {
  // Expects a count that is not negative. 3661500000 gives 1 hour, 1 minute, 1 second and a
  // fraction of 500000: "01:01:01.5".
  const int64_t hour = micros / 3600000000LL;
  micros -= hour * 3600000000LL;
  const int64_t minute = micros / 60000000LL;
  micros -= minute * 60000000LL;
  const int64_t second = micros / 1000000;
  const int64_t fraction = micros - second * 1000000;
  append_zero_padded(out, static_cast<unsigned>(hour), 2);
  out += ':';
  append_zero_padded(out, static_cast<unsigned>(minute), 2);
  out += ':';
  append_zero_padded(out, static_cast<unsigned>(second), 2);
  if (fraction == 0) return;
  char digits[6];
  int64_t rest = fraction;
  // Filled from the right so that leading zeros stay: 50000 becomes "050000" and, once trimmed,
  // ".05".
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  // The trimming loop needs no lower bound, because a zero fraction has already returned.
  int n = 6;
  while (digits[n - 1] == '0') --n;
  out += '.';
  out.append(digits, static_cast<size_t>(n));
}

std::optional<std::string_view> date_text(int32_t days, std::string& scratch) {
  // The two extreme values stand for the infinities and must be caught before any arithmetic.
  if (days == std::numeric_limits<int32_t>::min()) return "-infinity";
  if (days == std::numeric_limits<int32_t>::max()) return "infinity";
  // Summed in 64 bits, since a day count near the top of int32_t would overflow once the epoch is
  // added. A count of -1 gives 2451544, which is 1999-12-31.
  const int64_t julian = int64_t{days} + kEpochJulianDay;
  if (julian < 0 || julian > std::numeric_limits<int>::max()) return std::nullopt;
  int year, month, day;
  julian_to_date(static_cast<int>(julian), year, month, day);
  scratch.clear();
  append_iso_date(scratch, year, month, day);
  if (year <= 0) scratch += " BC";
  return scratch;
}

// timestamp, and timestamptz in UTC with its "+00" left out as
// pg_value_text leaves it out (it stays before the BC mark, which that
// text does not end with).
std::optional<std::string_view> timestamp_text(int64_t t, bool zoned, std::string& scratch) {
  if (t == std::numeric_limits<int64_t>::min()) return "-infinity";
  if (t == std::numeric_limits<int64_t>::max()) return "infinity";
  int64_t date = t / kMicrosPerDay;
  int64_t time = t - date * kMicrosPerDay;
  // Division rounds toward zero, so a moment before 2000 leaves a negative time and is moved to
  // the day before. For t = -1 this gives date -1 and time 86399999999: 1999-12-31
  // 23:59:59.999999.
  if (time < 0) {
    time += kMicrosPerDay;
    date -= 1;
  }
  date += kEpochJulianDay;
  // The server refuses these as out of range; so does this reading.
  if (date < 0 || date > std::numeric_limits<int>::max()) return std::nullopt;
  int year, month, day;
  julian_to_date(static_cast<int>(date), year, month, day);
  scratch.clear();
  append_iso_date(scratch, year, month, day);
  scratch += ' ';
  append_time_of_day(scratch, time);
  if (year <= 0) scratch += zoned ? "+00 BC" : " BC";
  return scratch;
}

// The server's numeric_out over numeric_send's fields: sign, then the
// base-10000 digits before the point without leading zeros, then exactly
// dscale digits after it.
std::optional<std::string_view> numeric_text(std::string_view v, std::string& scratch) {
  // The header is four 16-bit fields: digit count, weight (the base-10000 exponent of the first
  // digit), sign and display scale.
  if (v.size() < 8) return std::nullopt;
  const int ndigits = read_be<int16_t>(v.data());
  const int weight = read_be<int16_t>(v.data() + 2);
  const uint16_t sign = read_be<uint16_t>(v.data() + 4);
  const int dscale = read_be<int16_t>(v.data() + 6);
  // The exact size match keeps every read in digit() inside the value. Negative counts are refused
  // first, before the cast to size_t.
  if (ndigits < 0 || dscale < 0 || v.size() != 8 + 2 * static_cast<size_t>(ndigits))
    return std::nullopt;
  switch (sign) {
    case 0x0000:
    case 0x4000:
      break;
    case 0xC000:
      return "NaN";
    case 0xD000:
      return "Infinity";
    case 0xF000:
      return "-Infinity";
    default:
      return std::nullopt;
  }
  // Zero groups at either end need not be sent, so positions outside the array read as 0: 10000
  // can come as the single digit 1 with weight 1.
  auto digit = [&](int d) -> int {
    if (d < 0 || d >= ndigits) return 0;
    return read_be<int16_t>(v.data() + 8 + 2 * d);
  };
  // The steps below write one character per decimal place, which holds only for groups from 0 to
  // 9999.
  for (int d = 0; d < ndigits; ++d)
    if (digit(d) < 0 || digit(d) > 9999) return std::nullopt;
  scratch.clear();
  if (sign == 0x4000) scratch += '-';
  int d;
  if (weight < 0) {
    // Starts at or before position 0, so the missing groups come out as zeros after the point:
    // weight -2 starts at -1 and writes "0000" first.
    d = weight + 1;
    scratch += '0';
  } else {
    for (d = 0; d <= weight; ++d) {
      int dig = digit(d);
      // Only the first group drops its leading zeros. Digits 1 and 234 with weight 1 give "1" and
      // "0234", so 10234. The units place is always written, so zero shows as "0".
      bool put = d > 0;
      for (int unit : {1000, 100, 10}) {
        const int d1 = dig / unit;
        dig -= d1 * unit;
        put = put || d1 > 0;
        if (put) scratch += static_cast<char>('0' + d1);
      }
      scratch += static_cast<char>('0' + dig);
    }
  }
  if (dscale > 0) {
    scratch += '.';
    // Digits are written four at a time and may pass the scale, so the text is cut back to this
    // length. 12.5 with scale 1 has groups 12 and 5000: ".5000" is cut to ".5".
    const size_t end = scratch.size() + static_cast<size_t>(dscale);
    for (int i = 0; i < dscale; ++d, i += 4) {
      int dig = digit(d);
      for (int unit : {1000, 100, 10, 1}) {
        const int d1 = dig / unit;
        dig -= d1 * unit;
        scratch += static_cast<char>('0' + d1);
      }
    }
    scratch.resize(end);
  }
  return scratch;
}

constexpr char kHex[] = "0123456789abcdef";

// Valid UTF-8 is returned as a view of the input, leaving scratch untouched; other bytes fall
// through to the size text.
std::string_view bytes_text(std::string_view v, std::string& scratch, BytesText how) {
  switch (how) {
    case BytesText::hex:
      scratch.clear();
      core::append_file_hex_text(scratch, v);
      return scratch;
    case BytesText::text_when_utf8:
      if (core::is_valid_utf8(v)) return v;
      [[fallthrough]];
    case BytesText::size_only:
      return scratch = bytes_size_text(v.size());
  }
  return v;
}

// Must make the same choice as bytes_text, or pg_binary_size_shown would mark the wrong cells.
bool bytes_shown_by_size(std::string_view v, BytesText how) {
  return how == BytesText::size_only ||
         (how == BytesText::text_when_utf8 && !core::is_valid_utf8(v));
}

// REQUIRES 16 bytes, which the caller checks. The hyphens fall before bytes 4, 6, 8 and 10, giving
// the 8-4-4-4-12 form.
std::string_view uuid_text(std::string_view v, std::string& scratch) {
  scratch.clear();
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) scratch += '-';
    const auto b = static_cast<unsigned char>(v[i]);
    scratch += kHex[b >> 4];
    scratch += kHex[b & 15];
  }
  return scratch;
}

}  // namespace

DateTimeSession date_time_session(const PGconn* conn) {
  const char* style = PQparameterStatus(conn, "DateStyle");
  const char* zone = PQparameterStatus(conn, "TimeZone");
  const char* integer_times = PQparameterStatus(conn, "integer_datetimes");
  // Only the first three letters are compared because the server adds the field order, as in "ISO,
  // MDY". Without integer_datetimes the binary times would not be the integer microseconds read
  // here. A parameter not reported counts as other.
  if (style == nullptr || std::strncmp(style, "ISO", 3) != 0 || integer_times == nullptr ||
      std::strcmp(integer_times, "on") != 0)
    return DateTimeSession::other;
  return zone != nullptr && std::strcmp(zone, "UTC") == 0 ? DateTimeSession::iso_utc
                                                          : DateTimeSession::iso_other;
}

// Keep in step with the switch in pg_binary_value_text: a type accepted here but not handled there
// would give nullopt for every value.
bool has_binary_text(Oid type, DateTimeSession session) {
  switch (type) {
    case kBool:
    case kBytea:
    case kName:
    case kInt8:
    case kInt2:
    case kInt4:
    case kText:
    case kFloat4:
    case kFloat8:
    case kBpchar:
    case kVarchar:
    case kNumeric:
    case kUuid:
    case kTime:
      return true;
    case kDate:
    case kTimestamp:
      return session != DateTimeSession::other;
    // The text is made in UTC with no conversion, so any other session zone would show a different
    // time and offset.
    case kTimestamptz:
      return session == DateTimeSession::iso_utc;
    default:
      return false;
  }
}

std::optional<std::string_view> pg_binary_value_text(Oid type, std::string_view v,
                                                     std::string& scratch, BytesText bytes) {
  switch (type) {
    case kBool:
      if (v.size() != 1) return std::nullopt;
      return v[0] != 0 ? "true" : "false";
    case kInt2:
      if (v.size() != 2) return std::nullopt;
      return integer_text(read_be<int16_t>(v.data()), scratch);
    case kInt4:
      if (v.size() != 4) return std::nullopt;
      return integer_text(read_be<int32_t>(v.data()), scratch);
    case kInt8:
      if (v.size() != 8) return std::nullopt;
      return integer_text(read_be<int64_t>(v.data()), scratch);
    case kFloat4: {
      if (v.size() != 4) return std::nullopt;
      float f;
      // The bits are read as an integer to put the bytes in order, then copied: a cast would
      // convert the number instead of keeping its bits.
      const uint32_t bits = read_be<uint32_t>(v.data());
      std::memcpy(&f, &bits, sizeof f);
      return scratch = plain_float_text(f);
    }
    case kFloat8: {
      if (v.size() != 8) return std::nullopt;
      double d;
      const uint64_t bits = read_be<uint64_t>(v.data());
      std::memcpy(&d, &bits, sizeof d);
      return scratch = plain_double_text(d);
    }
    case kNumeric:
      return numeric_text(v, scratch);
    case kText:
    case kVarchar:
    case kBpchar:
    case kName:
      // These types have the same bytes in both formats, so the input is returned without a copy.
      return v;
    case kBytea:
      return bytes_text(v, scratch, bytes);
    case kUuid:
      if (v.size() != 16) return std::nullopt;
      return uuid_text(v, scratch);
    case kDate:
      if (v.size() != 4) return std::nullopt;
      return date_text(read_be<int32_t>(v.data()), scratch);
    case kTime: {
      if (v.size() != 8) return std::nullopt;
      const int64_t t = read_be<int64_t>(v.data());
      // The upper bound is included because 24:00:00 is a valid time in PostgreSQL.
      if (t < 0 || t > kMicrosPerDay) return std::nullopt;
      scratch.clear();
      append_time_of_day(scratch, t);
      return scratch;
    }
    case kTimestamp:
    case kTimestamptz:
      if (v.size() != 8) return std::nullopt;
      // Both types send microseconds since 2000-01-01; the flag changes only the ending of BC
      // values.
      return timestamp_text(read_be<int64_t>(v.data()), type == kTimestamptz, scratch);
    default:
      return std::nullopt;
  }
}

std::optional<size_t> pg_binary_size_shown(Oid type, std::string_view v, BytesText bytes) {
  if (type != kBytea || !bytes_shown_by_size(v, bytes)) return std::nullopt;
  return v.size();
}

}  // namespace quorsql::engines::postgres
