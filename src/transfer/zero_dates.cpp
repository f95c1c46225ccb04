/*
 * Repairs MySQL zero dates in copied rows and turns driver values into the text that transfer
 * cells carry. repair_zero_dates goes column by column: the source type decides whether a column
 * holds dates, floor_for picks its replacement date once, and then the rows are scanned and
 * changed in place. The transfer_text functions build on each other, a datetime being the date
 * text, a space and the time text. Nothing here keeps state between calls.
 */
#include "transfer/zero_dates.hpp"

#include <fmt/core.h>

#include "catalog/statement_pieces.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/number_text.hpp"

namespace quorsql::transfer {
namespace {

// The replacement depends on the destination type because SQL Server's datetime starts at 1753 and
// smalldatetime at 1900. The length is cut off before comparing, so "datetime2(7)" becomes
// "datetime2", matches neither and gets the year 0001 floor.
std::string floor_for(MysqlDateKind kind, records::DbType destination, std::string_view dest_type) {
  if (destination == records::DbType::mssql) {
    const std::string b =
        core::ascii_lower(core::trim_ascii(dest_type.substr(0, dest_type.find('('))));
    if (b == "datetime") return "1753-01-01 00:00:00";
    if (b == "smalldatetime") return "1900-01-01 00:00:00";
  }
  return kind == MysqlDateKind::date ? "0001-01-01" : "0001-01-01 00:00:00";
}

// At least 10 bytes, "-" at 4 and 7, and byte 10 not inside a character.
bool looks_like_date(std::string_view v) {
  // Byte 10 matters because the repair later cuts the text there with substr(10); a UTF-8
  // continuation byte (10xxxxxx) at that place would mean splitting a character.
  if (v.size() < 10 || v[4] != '-' || v[7] != '-') return false;
  return v.size() == 10 || (static_cast<unsigned char>(v[10]) & 0xC0) != 0x80;
}

// The fraction of a second as ".ffffff" without trailing zeros; empty for 0.
std::string fraction(uint32_t microseconds) {
  if (microseconds == 0) return {};
  std::string f = fmt::format(".{:06}", microseconds % 1000000);
  while (f.back() == '0') f.pop_back();
  return f;
}

// The year is widened to 64 bits before negation, since the smallest int32_t has no positive
// counterpart. Year -44 gives "-0044".
std::string year_text(int32_t year) {
  return year < 0 ? fmt::format("-{:04}", -static_cast<int64_t>(year)) : fmt::format("{:04}", year);
}

}  // namespace

std::vector<ZeroDateReport> repair_zero_dates(std::vector<TransferRow>& rows,
                                              const std::vector<records::ColumnInfo>& columns,
                                              records::DbType source, records::DbType destination,
                                              const std::vector<std::string>& destination_types) {
  std::vector<ZeroDateReport> out;
  if (!records::is_mysql_family(source) ||
      (destination != records::DbType::postgres && destination != records::DbType::mssql))
    return out;
  for (size_t i = 0; i < columns.size(); ++i) {
    const MysqlDateKind kind = mysql_date_kind(columns[i].col_type);
    if (kind == MysqlDateKind::none) continue;
    ZeroDateReport report;
    report.column = columns[i].name;
    report.floor =
        floor_for(kind, destination, i < destination_types.size() ? destination_types[i] : "");
    for (auto& row : rows) {
      // Rows may be shorter than the column list, and NULL or other non-text cells have nothing to
      // repair.
      if (i >= row.size() || row[i].kind != TransferCell::Kind::text) continue;
      const std::string& v = row[i].data;
      if (!looks_like_date(v)) continue;
      // Year 0000 is tested before month and day: clamping "0000-00-00" would give "0000-01-01",
      // which still has the refused year. The time of day goes with the date here.
      if (v.starts_with("0000")) {
        if (columns[i].nullable) {
          row[i] = TransferCell::null_cell();
          ++report.to_null;
        } else {
          row[i] = TransferCell::text(report.floor);
          ++report.to_floor;
        }
        continue;
      }
      const std::string_view month = std::string_view(v).substr(5, 2);
      const std::string_view day = std::string_view(v).substr(8, 2);
      if (month != "00" && day != "00") continue;
      // Only the zero parts change and the rest is kept: "2023-00-15 10:30:00" becomes "2023-01-15
      // 10:30:00". The new text is complete before the cell is assigned, which matters because v,
      // month and day all point into the old cell.
      row[i] =
          TransferCell::text(fmt::format("{}-{}-{}{}", v.substr(0, 4), month == "00" ? "01" : month,
                                         day == "00" ? "01" : day, v.substr(10)));
      ++report.clamped;
    }
    if (report.to_null || report.to_floor || report.clamped) out.push_back(std::move(report));
  }
  return out;
}

std::string transfer_text_decimal(const DecimalValue& v) {
  std::string digits = v.digits;
  while (digits.size() > 1 && digits.front() == '0') digits.erase(digits.begin());
  if (digits.empty()) digits = "0";
  // Pads so that at least one digit stands before the point: digits "5" with scale 3 become
  // "0005", then "0.005".
  if (digits.size() <= v.scale) digits.insert(0, v.scale - digits.size() + 1, '0');
  if (v.scale) digits.insert(digits.size() - v.scale, ".");
  // A zero loses its sign, so a negative 0.00 is written "0.00".
  const bool zero = digits.find_first_not_of("0.") == std::string::npos;
  return v.negative && !zero ? "-" + digits : digits;
}

std::string transfer_text_date(const CivilDate& d) {
  return fmt::format("{}-{:02}-{:02}", year_text(d.year), d.month, d.day);
}

std::string transfer_text_time(const CivilTime& t) {
  // Two digits is a minimum width, so MySQL's 838 hours come out whole as "838:59:59".
  return fmt::format("{}{:02}:{:02}:{:02}{}", t.negative ? "-" : "", t.hours, t.minutes, t.seconds,
                     fraction(t.microseconds));
}

std::string transfer_text_datetime(const CivilDateTime& v) {
  return transfer_text_date(v.date) + " " + transfer_text_time(v.time);
}

std::string transfer_text_timestamptz(const ZonedDateTime& v) {
  return transfer_text_datetime(v.local);
}

std::string transfer_text_f32(float v) { return engines::plain_float_text(v); }
std::string transfer_text_f64(double v) { return engines::plain_double_text(v); }
std::string transfer_text_bool(bool v) { return v ? "true" : "false"; }

std::string mssql_cell_literal(const TransferCell& cell) {
  return catalog::transfer_mssql_literal(cell);
}

}  // namespace quorsql::transfer
