/*
 * Turns one source row into TransferCells, with one reader per engine working over the columns
 * [first, end). Each reader picks the form by column type, or by the stored value for SQLite, and
 * sends binary values through bytes_by_flag(), where the caller's flags choose bytes or text.
 * Floats, BIT values and timestamptz are rewritten by the helpers here; a float or timestamptz
 * text that its helper cannot parse passes through unchanged. Flags are looked up by the column's
 * index in the result, not by its place in the output.
 */
#include "transfer/source_cells.hpp"

#include <cmath>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/core.h>

#include "core/codec.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_types.hpp"
#include "engines/number_text.hpp"

namespace quorsql::transfer {
namespace {

// The text must parse to its last character and fit F; otherwise it is handed back as it came, so
// a value out of range is not replaced by zero.
template <typename F>
std::string float_text(std::string_view s, std::string (*format)(F)) {
  F v{};
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::string(s);
  return format(v);
}

// A column beyond the end of `binary` counts as unflagged. The cell is overwritten in place, so
// its storage can serve the next row.
void bytes_by_flag(std::string_view bytes, const std::vector<bool>& binary, size_t i,
                   TransferCell& cell) {
  if (i < binary.size() && binary[i]) {
    cell.kind = TransferCell::Kind::bytes;
    cell.data.assign(bytes);
  } else {
    cell.kind = TransferCell::Kind::text;
    cell.data = transfer_text_bytes(bytes);
  }
}

TransferCell bytes_by_flag(std::string_view bytes, const std::vector<bool>& binary, size_t i) {
  TransferCell cell;
  bytes_by_flag(bytes, binary, i, cell);
  return cell;
}

// BIT values travel as big-endian bytes in the text protocol.
std::string bit_decimal(std::string_view bytes) {
  // Each byte shifts the earlier ones up by eight bits: bytes 01 02 give 1 * 256 + 2 = "258".
  // Eight bytes, MySQL's widest BIT, just fill the number.
  uint64_t v = 0;
  for (unsigned char c : bytes) v = (v << 8) | c;
  return std::to_string(v);
}

// PostgreSQL type oids the readings tell apart.
constexpr Oid kBool = 16, kBytea = 17, kFloat4 = 700, kFloat8 = 701, kTimestamptz = 1184;

// Infinities and NaN travel in PostgreSQL's words, which it reads back.
std::string pg_float(std::string_view s) {
  // Tested before parsing, because from_chars also accepts these words and the formatter would
  // then choose their spelling.
  if (s == "Infinity" || s == "-Infinity" || s == "NaN") return std::string(s);
  return float_text<double>(s, engines::plain_double_text);
}

}  // namespace

void transfer_mysql_cells(const engines::mysql::Row& row, size_t first, size_t end,
                          const std::vector<bool>& binary, std::vector<TransferCell>& out) {
  // The range is cut to the columns the row has. The test below keeps the unsigned difference from
  // wrapping when `first` lies past the end; the result is then empty.
  const size_t last = std::min(end, row.size());
  out.resize(last > first ? last - first : 0);
  for (size_t i = first; i < last; ++i) {
    TransferCell& cell = out[i - first];
    const auto v = row.value(i);
    if (!v) {
      cell.kind = TransferCell::Kind::null;
      // A reused cell still holds the previous row's value, so it is cleared and not only marked
      // as null.
      cell.data.clear();
      continue;
    }
    const auto& col = row.column(i);
    cell.kind = TransferCell::Kind::text;
    // JSON leaves the loop body here, before the binary test, so it goes as text even if its
    // column is flagged.
    if (engines::mysql::is_json_column(col)) {
      cell.data = core::utf8_lossy(*v);
      continue;
    }
    // `continue` goes on to the next column of the row; only types that reach `break` get to the
    // binary test below.
    switch (col.type) {
      case MYSQL_TYPE_BIT:
        cell.data = bit_decimal(*v);
        continue;
      case MYSQL_TYPE_FLOAT:
        cell.data = float_text<float>(*v, engines::plain_float_text);
        continue;
      case MYSQL_TYPE_DOUBLE:
        cell.data = float_text<double>(*v, engines::plain_double_text);
        continue;
      default:
        break;
    }
    // The flag is asked only for columns that hold bytes; on other columns it changes nothing.
    if (engines::mysql::holds_bytes(col)) {
      bytes_by_flag(*v, binary, i, cell);
    } else {
      // Integers, decimals, dates and times in the server's own digits;
      // character data as it is.
      cell.data.assign(*v);
    }
  }
}

std::vector<TransferCell> transfer_mysql_cells(const engines::mysql::Row& row, size_t first,
                                               size_t end, const std::vector<bool>& binary) {
  std::vector<TransferCell> out;
  transfer_mysql_cells(row, first, end, binary, out);
  return out;
}

std::vector<TransferCell> transfer_pg_cells(const engines::postgres::Row& row, size_t first,
                                            size_t end, const std::vector<bool>& binary) {
  std::vector<TransferCell> out;
  const size_t last = std::min(end, row.size());
  out.reserve(last > first ? last - first : 0);
  for (size_t i = first; i < end && i < row.size(); ++i) {
    const auto v = row.value(i);
    if (!v) {
      out.push_back(TransferCell::null_cell());
      continue;
    }
    switch (row.column(i).type) {
      case kBool:
        // PostgreSQL writes booleans as "t" and "f".
        out.push_back(TransferCell::text(*v == "t" ? "1" : "0"));
        break;
      case kFloat4:
      case kFloat8:
        out.push_back(TransferCell::text(pg_float(*v)));
        break;
      case kTimestamptz:
        out.push_back(TransferCell::text(timestamptz_as_utc(*v)));
        break;
      case kBytea: {
        std::optional<std::string> bytes;
        // Hex output such as \x4142 becomes the two bytes "AB". Text without the prefix, or with
        // digits that do not decode, is used as received.
        if (v->starts_with("\\x")) bytes = core::hex_decode(v->substr(2));
        out.push_back(bytes_by_flag(bytes ? *bytes : std::string(*v), binary, i));
        break;
      }
      default:
        out.push_back(TransferCell::text(std::string(*v)));
        break;
    }
  }
  return out;
}

std::vector<TransferCell> transfer_sqlite_cells(const engines::sqlite::Statement& row, int first,
                                                int end, const std::vector<bool>& binary) {
  std::vector<TransferCell> out;
  for (int i = first; i < end && i < row.column_count(); ++i) {
    // SQLite types belong to values, not columns, so the form is chosen anew for each cell and may
    // differ between rows of one column.
    switch (row.storage_class(i)) {
      case SQLITE_TEXT:
        out.push_back(TransferCell::text(std::string(row.text(i))));
        break;
      case SQLITE_INTEGER:
        out.push_back(TransferCell::text(std::to_string(row.int64(i))));
        break;
      case SQLITE_FLOAT: {
        const double d = row.real(i);
        // NaN needs no case: SQLite stores it as NULL.
        out.push_back(TransferCell::text(std::isinf(d) ? (d < 0 ? "-Infinity" : "Infinity")
                                                       : engines::plain_double_text(d)));
        break;
      }
      case SQLITE_BLOB:
        out.push_back(bytes_by_flag(row.blob(i), binary, static_cast<size_t>(i)));
        break;
      default:
        out.push_back(TransferCell::null_cell());
        break;
    }
  }
  return out;
}

// Reads the fixed fields, takes the offset away in whole seconds and builds the date again.
// "2024-01-01 01:30:00.5+02" is 5400 seconds into day 19723 since 1970; less 7200 that is 1800
// seconds before it, so the result is "2023-12-31 23:30:00.5". A text that departs from the
// expected layout is returned whole, never half converted.
std::string timestamptz_as_utc(std::string_view text) {
  // YYYY-MM-DD HH:MM:SS[.fraction](+|-)HH[:MM[:SS]] [BC]
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (size_t k = at; k < at + n; ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
      v = v * 10 + (text[k] - '0');
    }
    return v;
  };
  // 22 characters is the shortest full form, with an offset of hours only, so the fixed positions
  // tested after it exist. Years of five digits move the dashes and stay unchanged, as do BC
  // dates, whose year this arithmetic would take for AD.
  if (text.size() < 22 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' || text.ends_with(" BC"))
    return std::string(text);
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
       s = digits(17, 2);
  size_t at = 19;
  while (at < text.size() && (text[at] == '.' || (text[at] >= '0' && text[at] <= '9'))) ++at;
  // Offsets are whole seconds, so the fraction, with its dot, is carried over as written.
  const std::string_view fraction = text.substr(19, at - 19);
  if (!y || !mo || !d || !h || !mi || !s || at >= text.size() ||
      (text[at] != '+' && text[at] != '-'))
    return std::string(text);
  const int sign = text[at] == '-' ? -1 : 1;
  auto oh = digits(at + 1, 2);
  if (!oh) return std::string(text);
  // The sign stands once, before the hours, and applies to the whole sum: "-03:30" is 12600
  // seconds, subtracted with sign -1.
  int offset = *oh * 3600;
  size_t rest = at + 3;
  if (rest < text.size() && text[rest] == ':') {
    auto om = digits(rest + 1, 2);
    if (!om) return std::string(text);
    offset += *om * 60;
    rest += 3;
    if (rest < text.size() && text[rest] == ':') {
      auto os = digits(rest + 1, 2);
      if (!os) return std::string(text);
      offset += *os;
      rest += 3;
    }
  }
  if (rest != text.size()) return std::string(text);

  // Days from the civil date (proleptic Gregorian), shifted by the offset.
  auto days_from_civil = [](int64_t yy, unsigned m, unsigned dd) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. For 2024-01-01 that gives year 2023, era 5, yoe 23, doy 306 and doe 8706,
    // so 730485 + 8706 - 719468 = 19723.
    yy -= m <= 2;
    const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(yy - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
  };
  int64_t secs =
      days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)) * 86400 +
      *h * 3600 + *mi * 60 + *s - sign * offset;
  // Rounds down, not towards zero, so times before 1970 keep a second of day from 0 to 86399: -1
  // gives day -1 and second 86399.
  int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  int64_t sod = secs - days * 86400;
  // Civil date from days.
  days += 719468;
  // The way back: day 19722 becomes 739190, era 5, doe 8705, yoe 23 and doy 305; mp 9 then stands
  // for December, and the day is 305 - 275 + 1 = 31.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned dd = doy - (153 * mp + 2) / 5 + 1;
  const unsigned mm = mp < 10 ? mp + 3 : mp - 9;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400 + (mm <= 2);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{}", yy, mm, dd, sod / 3600, sod / 60 % 60,
                     sod % 60, fraction);
}

}  // namespace quorsql::transfer
