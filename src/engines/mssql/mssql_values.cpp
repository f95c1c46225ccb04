/*
 * Turns decoded SQL Server cells into display text and T-SQL literals, and builds the SQL
 * fragments and catalog-row reads used around them. Both conversions dispatch over the cell
 * variant with std::visit; the literal side quotes text and date kinds and falls back on the
 * display text for the rest, such as numbers and bytes. Date kinds meet in one day count from
 * 0001-01-01 and most times of day in nanoseconds since midnight, so a few helpers serve them all.
 * The catalog readers share one bounds-checked accessor and throw on a cell of an unexpected kind.
 */
#include "engines/mssql/mssql_values.hpp"

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/number_text.hpp"
#include "engines/quote.hpp"

namespace quorsql::engines::mssql {

namespace {

// Day 0 is 0001-01-01 itself. The two constants differ by 25567, the days from 1900-01-01 to
// 1970-01-01.
constexpr int64_t kDaysTo1970 = 719162;  // 0001-01-01 to 1970-01-01
constexpr int64_t kDaysTo1900 = 693595;  // 0001-01-01 to 1900-01-01
constexpr uint64_t kNsPerDay = 86400ull * 1000000000ull;

struct Civil {
  int64_t y;
  unsigned m, d;
};

// Proleptic Gregorian date of a day count from 1970-01-01.
Civil civil_from_days(int64_t z) {
  // Counts from 0000-03-01 instead, so a leap day is the last day of its year. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, month index 10,
  // hence 1970-01-01.
  z += 719468;
  // An era is 400 years or 146097 days. The subtraction makes the division round down for negative
  // counts too, which keeps doe in 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; the last term keeps the final day of an era in
  // year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, where each run of five months has 153 days; index 10 is
  // January.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a March-based year, so they belong to the next calendar year.
  return {y + (m <= 2), m, d};
}

std::string date_from_0001(int64_t days) {
  const Civil c = civil_from_days(days - kDaysTo1970);
  return fmt::format("{:04}-{:02}-{:02}", c.y, c.m, c.d);
}

// Fits 64 bits up to n = 19; the callers here pass at most 9.
uint64_t pow10u(unsigned n) {
  uint64_t v = 1;
  while (n--) v *= 10;
  return v;
}

uint64_t time_ns(const Time& t) {
  // An increment is 10^-scale seconds, so at scale 7 the factor is 100. The clamp keeps 9 - s from
  // wrapping around.
  const unsigned s = t.scale > 9 ? 9 : t.scale;
  return t.increments * pow10u(9 - s);
}

std::string hms(uint64_t ns) {
  const uint64_t secs = ns / 1000000000ull;
  return fmt::format("{:02}:{:02}:{:02}", secs / 3600, (secs / 60) % 60, secs % 60);
}

std::string hms_fraction(uint64_t ns) {
  // Seven digits are the finest step SQL Server stores; anything below 100 ns is cut off, not
  // rounded.
  return fmt::format("{}.{:07}", hms(ns), (ns % 1000000000ull) / 100);
}

std::string hex_bytes(std::string_view data) {
  static const char* kDigits = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(2 + data.size() * 2);
  for (char ch : data) {
    // Without the cast a byte from 0x80 up could be negative and index before the digit table.
    const auto b = static_cast<uint8_t>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string guid_text(const Guid& g) {
  // The first three groups are stored little-endian and are printed reversed; the last eight bytes
  // print in stored order.
  const auto& b = g.bytes;
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

std::string u128_text(unsigned __int128 v) {
  // The loop below would give an empty string for zero.
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

std::string money_text(int64_t t) {
  const bool neg = t < 0;
  // Negating as unsigned keeps the smallest int64_t from overflowing.
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
  std::string out = neg ? "-" : "";
  out += std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac) {
    // Padding comes before trimming: 120500 leaves 500, which becomes "0500", then "05", and the
    // text is 12.05. The trimming stops because the fraction is not zero.
    std::string f = fmt::format("{:04}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

std::string datetime_literal(const DateTime& v) {
  // A tick is 1/300 second, so an hour has 1080000. Adding 150 rounds to the nearest millisecond:
  // tick 1 gives .003, and tick 299 gives .997, so the result never reaches 1000. The "T" form
  // reads the same under any DATEFORMAT setting of the session.
  const uint32_t t = v.ticks;
  return fmt::format("'{}T{:02}:{:02}:{:02}.{:03}'", date_from_0001(kDaysTo1900 + v.days),
                     t / 1080000, (t / 18000) % 60, (t / 300) % 60, ((t % 300) * 1000 + 150) / 300);
}

// The value moved from UTC to its own offset: the local day and the
// nanoseconds into it.
struct LocalTime {
  int64_t days;
  uint64_t ns;
};

LocalTime local_time(const DateTimeOffset& v) {
  const int64_t off_ns = static_cast<int64_t>(v.offset_minutes) * 60 * 1000000000ll;
  // Signed, because a negative offset can reach back before midnight. For 23:30 UTC at +120
  // minutes the sum is 25:30, which the loops below turn into 01:30 of the next day.
  int64_t ns = static_cast<int64_t>(time_ns(v.utc.time)) + off_ns;
  int64_t days = v.utc.date.days;
  while (ns < 0) {
    ns += static_cast<int64_t>(kNsPerDay);
    --days;
  }
  while (ns >= static_cast<int64_t>(kNsPerDay)) {
    ns -= static_cast<int64_t>(kNsPerDay);
    ++days;
  }
  return {days, static_cast<uint64_t>(ns)};
}

// "+02:00", "-05:30".
std::string offset_suffix(int offset_minutes) {
  // The sign is split off first, so that -330 gives 5 and 30 rather than two negative parts.
  const int abs_off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', abs_off / 60, abs_off % 60);
}

// The local time of the value with its offset, as the server writes it:
// "2024-05-02 01:30:00 +02:00" (fractional seconds kept).
std::string mssql_offset_text(const DateTimeOffset& v) {
  const LocalTime local = local_time(v);
  const unsigned s = v.utc.time.scale > 9 ? 9 : v.utc.time.scale;
  // Goes back to the column's own units for mssql_time_text. Nothing is lost, since offsets and
  // days are whole seconds.
  const uint64_t increments = local.ns / pow10u(9 - s);
  return fmt::format("{} {} {}", date_from_0001(local.days),
                     mssql_time_text(increments, static_cast<uint8_t>(s)),
                     offset_suffix(v.offset_minutes));
}

std::string offset_literal(const DateTimeOffset& v) {
  // Unlike the display text, the literal carries seven fraction digits even when they are zero.
  const LocalTime local = local_time(v);
  return fmt::format("'{} {} {}'", date_from_0001(local.days), hms_fraction(local.ns),
                     offset_suffix(v.offset_minutes));
}

// Merges several lambdas into one callable, so std::visit picks the lambda by ordinary overload
// resolution. A cell kind that no lambda accepts stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Being noreturn, it lets the readers below end on a call to it without a return value.
[[noreturn]] void bad_cell(size_t column, std::string_view want) {
  throw Error::format("Unexpected value in column {} of a catalog row (expected {})", column, want);
}

const Cell& cell_at(const Row& row, size_t column) {
  if (column >= row.cells.size()) throw Error::format("Catalog row has no column {}", column);
  return row.cells[column];
}

}  // namespace

std::string mssql_date_text(uint32_t days) { return date_from_0001(days); }

std::string mssql_time_text(uint64_t increments, uint8_t scale) {
  // A zero fraction is left out altogether, while 5 increments at scale 3 print as 00:00:00.005
  // with the leading zeros kept.
  const unsigned s = scale > 9 ? 9 : scale;
  std::string out = hms(time_ns(Time{increments, scale}));
  // Fractional seconds are kept, in the column's own number of digits.
  if (s != 0 && increments % pow10u(s) != 0)
    out += fmt::format(".{:0{}}", increments % pow10u(s), s);
  return out;
}

std::string mssql_datetime2_text(const DateTime2& v) {
  return mssql_date_text(v.date.days) + " " + mssql_time_text(v.time.increments, v.time.scale);
}

std::string mssql_decimal_text(__int128 value, uint8_t scale) {
  // Becomes 10^scale, which fits 128 bits up to scale 38, the largest a decimal column can have.
  unsigned __int128 p = 1;
  for (unsigned i = 0; i < scale; ++i) p *= 10;
  const bool neg = value < 0;
  const unsigned __int128 mag =
      neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value)
          : static_cast<unsigned __int128>(value);
  std::string frac = u128_text(mag % p);
  // Restores leading zeros lost by the remainder: 5 at scale 2 gives "5", then "05", and so 0.05.
  if (frac.size() < scale) frac.insert(0, scale - frac.size(), '0');
  if (scale == 0) frac = "0";
  // The sign is written apart because a whole part of 0 could not carry it, as in -0.05.
  return (neg ? "-" : "") + u128_text(mag / p) + "." + frac;
}

// Only Null gives no text, so an empty string stays distinct from NULL.
std::optional<std::string> mssql_cell_text(const Cell& cell) {
  return std::visit(
      Overload{
          [](const Null&) -> std::optional<std::string> { return std::nullopt; },
          [](uint8_t v) -> std::optional<std::string> { return std::to_string(v); },
          [](int16_t v) -> std::optional<std::string> { return std::to_string(v); },
          [](int32_t v) -> std::optional<std::string> { return std::to_string(v); },
          [](int64_t v) -> std::optional<std::string> { return std::to_string(v); },
          [](float v) -> std::optional<std::string> { return plain_float_text(v); },
          [](double v) -> std::optional<std::string> { return plain_double_text(v); },
          [](bool v) -> std::optional<std::string> { return v ? "1" : "0"; },
          [](const std::string& v) -> std::optional<std::string> { return v; },
          [](const Guid& v) -> std::optional<std::string> { return guid_text(v); },
          [](const Bytes& v) -> std::optional<std::string> { return hex_bytes(v.data); },
          [](const Decimal& v) -> std::optional<std::string> {
            return mssql_decimal_text(v.value, v.scale);
          },
          [](const Money& v) -> std::optional<std::string> {
            return money_text(v.ten_thousandths);
          },
          [](const Xml& v) -> std::optional<std::string> { return v.text; },
          [](const DateTime& v) -> std::optional<std::string> {
            std::string out = date_from_0001(kDaysTo1900 + v.days) + " " +
                              hms(static_cast<uint64_t>(v.ticks / 300) * 1000000000ull);
            // Rounds as datetime_literal does, but here a zero fraction is not shown.
            const uint32_t ms = ((v.ticks % 300) * 1000 + 150) / 300;
            if (ms != 0) out += fmt::format(".{:03}", ms);
            return out;
          },
          [](const SmallDateTime& v) -> std::optional<std::string> {
            return date_from_0001(kDaysTo1900 + v.days) + " " +
                   hms(static_cast<uint64_t>(v.minutes) * 60 * 1000000000ull);
          },
          [](const Time& v) -> std::optional<std::string> {
            return mssql_time_text(v.increments, v.scale);
          },
          [](const Date& v) -> std::optional<std::string> { return mssql_date_text(v.days); },
          [](const DateTime2& v) -> std::optional<std::string> { return mssql_datetime2_text(v); },
          [](const DateTimeOffset& v) -> std::optional<std::string> {
            return mssql_offset_text(v);
          },
      },
      cell);
}

// The last lambda takes the kinds without one of their own, because an exact non-template match
// wins over it. Its dereference always finds a value, since Null has its own lambda. Doubled
// quotes keep the text inside its literal, and the N prefix keeps it Unicode.
std::string mssql_value_literal(const Cell& cell) {
  return std::visit(
      Overload{
          [](const Null&) -> std::string { return "NULL"; },
          [](const std::string& v) -> std::string { return "N'" + core::doubled(v, '\'') + "'"; },
          [](const Xml& v) -> std::string { return "N'" + core::doubled(v.text, '\'') + "'"; },
          [](const Guid& v) -> std::string { return "'" + guid_text(v) + "'"; },
          [](const DateTime& v) -> std::string { return datetime_literal(v); },
          [](const SmallDateTime& v) -> std::string {
            return fmt::format("'{}T{:02}:{:02}:00'", date_from_0001(kDaysTo1900 + v.days),
                               v.minutes / 60, v.minutes % 60);
          },
          [](const Time& v) -> std::string { return "'" + hms_fraction(time_ns(v)) + "'"; },
          [](const Date& v) -> std::string { return "'" + mssql_date_text(v.days) + "'"; },
          [](const DateTime2& v) -> std::string {
            return "'" + mssql_date_text(v.date.days) + " " + hms_fraction(time_ns(v.time)) + "'";
          },
          [](const DateTimeOffset& v) -> std::string { return offset_literal(v); },
          [&cell](const auto&) -> std::string { return *mssql_cell_text(cell); },
      },
      cell);
}

std::string mssql_quote_name(std::string_view name) {
  // Only the first dot splits, so dbo.a.b becomes [dbo].[a.b]; a name without a dot gives a single
  // part.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return engines::quote_ident(records::DbType::mssql, name);
  return engines::quote_ident(records::DbType::mssql, name.substr(0, dot)) + "." +
         engines::quote_ident(records::DbType::mssql, name.substr(dot + 1));
}

std::string mssql_quote_name_literal(std::string_view name) {
  // Quoting comes first, so the apostrophes are doubled in the finished text: dbo.it's becomes
  // [dbo].[it''s].
  return core::doubled(mssql_quote_name(name), '\'');
}

std::string mssql_key_predicate(const std::vector<std::string>& keys, size_t rows) {
  std::string out;
  // One key column needs one parameter per row, so a list is enough. With no rows it would end as
  // "IN ()", which the server cannot parse.
  if (keys.size() == 1) {
    out = engines::quote_ident(records::DbType::mssql, keys[0]) + " IN (";
    for (size_t r = 0; r < rows; ++r) out += (r ? ", @P" : "@P") + std::to_string(r + 1);
    return out + ")";
  }
  // Numbers run on across rows, so the values must be bound row by row: with two keys, the second
  // row uses @P3 and @P4.
  size_t n = 1;
  for (size_t r = 0; r < rows; ++r) {
    if (r) out += " OR ";
    out += "(";
    for (size_t j = 0; j < keys.size(); ++j) {
      if (j) out += " AND ";
      out += engines::quote_ident(records::DbType::mssql, keys[j]) + " = @P" + std::to_string(n++);
    }
    out += ")";
  }
  return out;
}

std::string mssql_type_text(std::string_view name, int32_t max_length, int32_t precision,
                            int32_t scale) {
  // Matching ignores case, while most results keep the name as it was spelled.
  const std::string lower = core::ascii_lower(name);
  const std::string n(name);
  if (lower == "char" || lower == "varchar" || lower == "binary" || lower == "varbinary")
    return max_length == -1 ? n + "(max)" : fmt::format("{}({})", n, max_length);
  // The catalog gives the length in bytes, two per UTF-16 unit: 100 becomes nvarchar(50). The max
  // marker -1 must be tested before halving.
  if (lower == "nchar" || lower == "nvarchar")
    return max_length == -1 ? n + "(max)" : fmt::format("{}({})", n, max_length / 2);
  if (lower == "float") return fmt::format("float({})", precision);
  if (lower == "decimal" || lower == "numeric")
    return fmt::format("{}({}, {})", n, precision, scale);
  if (lower == "time" || lower == "datetime2" || lower == "datetimeoffset")
    return fmt::format("{}({})", n, scale);
  // The catalog still reports the old synonym for this type.
  if (lower == "timestamp") return "rowversion";
  return n;
}

std::optional<std::string> mssql_opt_text(const Row& row, size_t column) {
  const Cell& c = cell_at(row, column);
  if (is_null(c)) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&c)) return *s;
  if (auto* x = std::get_if<Xml>(&c)) return x->text;
  bad_cell(column, "text");
}

std::string mssql_row_string(const Row& row, size_t column) {
  // NULL and empty text look alike here; callers that must tell them apart need mssql_opt_text.
  return mssql_opt_text(row, column).value_or("");
}

std::optional<std::string> mssql_first_text(const Row& row) { return mssql_opt_text(row, 0); }

// Widens the four integer widths to one type; a bit cell is refused.
std::optional<int64_t> mssql_opt_int(const Row& row, size_t column) {
  const Cell& c = cell_at(row, column);
  if (is_null(c)) return std::nullopt;
  if (auto* v = std::get_if<uint8_t>(&c)) return *v;
  if (auto* v = std::get_if<int16_t>(&c)) return *v;
  if (auto* v = std::get_if<int32_t>(&c)) return *v;
  if (auto* v = std::get_if<int64_t>(&c)) return *v;
  bad_cell(column, "integer");
}

std::optional<bool> mssql_opt_bool(const Row& row, size_t column) {
  const Cell& c = cell_at(row, column);
  if (is_null(c)) return std::nullopt;
  // Flags may come as bit, tinyint or int; a smallint or bigint throws.
  if (auto* v = std::get_if<bool>(&c)) return *v;
  if (auto* v = std::get_if<uint8_t>(&c)) return *v != 0;
  if (auto* v = std::get_if<int32_t>(&c)) return *v != 0;
  bad_cell(column, "bit");
}

std::vector<std::pair<std::string, std::string>> mssql_check_message_rows(
    const std::vector<Row>& rows, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> out;
  // The size itself stands for "not found", and then the result is empty.
  size_t col = names.size();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == "MessageText") {
      col = i;
      break;
    }
  if (col == names.size()) return out;
  // Rows whose message is NULL are left out, and the others are reported at the level "error".
  for (const Row& r : rows)
    if (auto m = mssql_opt_text(r, col)) out.emplace_back("error", *m);
  return out;
}

}  // namespace quorsql::engines::mssql
