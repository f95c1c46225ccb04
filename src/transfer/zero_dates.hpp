// Three pieces of the row copy's path: the repair of MySQL zero dates (year
// 0000, month or day 00), which PostgreSQL and SQL Server refuse, with a
// report per changed column; the text forms in which driver values become
// text cells; and the SQL Server literal of a cell.
// Pure functions; safe from any thread that owns the rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"
#include "transfer/row_forms.hpp"
#include "transfer/transfer_records.hpp"

namespace quorsql::transfer {

// Changes `rows` in place; nothing unless MySQL family → PostgreSQL or SQL
// Server. A nullable column's zero date becomes NULL, a NOT NULL one the
// column's floor; a month or day 00 becomes 01. `destination_types` holds
// the destination type of each source column ("" when it has none).
std::vector<ZeroDateReport> repair_zero_dates(std::vector<TransferRow>& rows,
                                              const std::vector<records::ColumnInfo>& columns,
                                              records::DbType source, records::DbType destination,
                                              const std::vector<std::string>& destination_types);

// Driver values of the calendar and number kinds.
struct DecimalValue {
  bool negative = false;
  std::string digits;  // the unscaled value's decimal digits
  uint32_t scale = 0;
};
struct CivilDate {
  int32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
};
struct CivilTime {
  bool negative = false;  // MySQL TIME reaches back to -838:59:59
  uint32_t hours = 0;     // above 23 for MySQL TIME
  uint32_t minutes = 0;
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
};
struct CivilDateTime {
  CivilDate date;
  CivilTime time;
};
// The local date and time in the value's own offset.
struct ZonedDateTime {
  CivilDateTime local;
  int32_t offset_seconds = 0;
};

// 10.50 stays 10.50: every digit of the scale, no exponent, no grouping.
std::string transfer_text_decimal(const DecimalValue& v);
// %Y-%m-%d.
std::string transfer_text_date(const CivilDate& d);
// %H:%M:%S, and the fraction of a second when there is one.
std::string transfer_text_time(const CivilTime& t);
// %Y-%m-%d %H:%M:%S, and the fraction of a second when there is one.
std::string transfer_text_datetime(const CivilDateTime& v);
// The local date and time as transfer_text_datetime; the offset is not
// written.
std::string transfer_text_timestamptz(const ZonedDateTime& v);
// The shortest decimal that reads back to the same value, no exponent;
// "NaN", "inf", "-inf".
std::string transfer_text_f32(float v);
std::string transfer_text_f64(double v);
std::string transfer_text_bool(bool v);

// NULL, N'...' with single quotes doubled, or 0x<lower-case hex>.
std::string mssql_cell_literal(const TransferCell& cell);

}  // namespace quorsql::transfer
