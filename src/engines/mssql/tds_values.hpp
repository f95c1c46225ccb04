// SQL Server column metadata and cell values as our TDS client decodes them
// from the wire. Plain values; one thread per object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorsql::engines::mssql {

// TDS data type tokens of column metadata.
enum class TdsType : uint8_t {
  null_type = 0x1F,
  int1 = 0x30,
  bit = 0x32,
  int2 = 0x34,
  int4 = 0x38,
  datetim4 = 0x3A,
  flt4 = 0x3B,
  money = 0x3C,
  datetime = 0x3D,
  flt8 = 0x3E,
  money4 = 0x7A,
  int8 = 0x7F,
  guid = 0x24,
  intn = 0x26,
  bitn = 0x68,
  decimaln = 0x6A,
  numericn = 0x6C,
  fltn = 0x6D,
  moneyn = 0x6E,
  datetimn = 0x6F,
  daten = 0x28,
  timen = 0x29,
  datetime2n = 0x2A,
  datetimeoffsetn = 0x2B,
  bigvarbin = 0xA5,
  bigvarchar = 0xA7,
  bigbinary = 0xAD,
  bigchar = 0xAF,
  nvarchar = 0xE7,
  nchar = 0xEF,
  xml = 0xF1,
  udt = 0xF0,
  text = 0x23,
  image = 0x22,
  ntext = 0x63,
  ssvariant = 0x62,
};

struct TypeInfo {
  TdsType type = TdsType::null_type;
  uint32_t max_length = 0;  // bytes; 0xFFFF for a (max) column
  uint8_t precision = 0;
  uint8_t scale = 0;
  std::array<uint8_t, 5> collation{};
  bool has_collation = false;
  bool plp = false;  // varchar(max), nvarchar(max), varbinary(max), xml, udt
};

struct Column {
  std::string name;
  TypeInfo type;
};
using Columns = std::vector<Column>;

// The name that `column_types` shows for a wire type ("Int4", "NVarchar"...).
// Nullable money columns arrive as MONEYN and are named like the fixed
// type of their width, "Money" or "Money4".
std::string tds_type_name(const TypeInfo& t);

// Cell kinds. Money stays an exact count of ten-thousandths.
struct Null {};
struct Guid {
  std::array<uint8_t, 16> bytes{};  // wire order
};
struct Bytes {
  std::string data;
};
struct Decimal {
  __int128 value = 0;
  uint8_t scale = 0;
};
struct Money {
  int64_t ten_thousandths = 0;
};
struct Xml {
  std::string text;
};
struct DateTime {
  int32_t days = 0;    // from 1900-01-01
  uint32_t ticks = 0;  // 1/300 s since midnight
};
struct SmallDateTime {
  uint16_t days = 0;
  uint16_t minutes = 0;
};
struct Time {
  uint64_t increments = 0;  // 10^-scale s since midnight
  uint8_t scale = 7;
};
struct Date {
  uint32_t days = 0;  // from 0001-01-01
};
struct DateTime2 {
  Date date;
  Time time;
};
struct DateTimeOffset {
  DateTime2 utc;
  int16_t offset_minutes = 0;
};

using Cell = std::variant<Null, uint8_t, int16_t, int32_t, int64_t, float, double, bool,
                          std::string, Guid, Bytes, Decimal, Money, Xml, DateTime, SmallDateTime,
                          Time, Date, DateTime2, DateTimeOffset>;

inline bool is_null(const Cell& c) { return std::holds_alternative<Null>(c); }

// One row as the client delivers it, with the metadata of its result set.
struct Row {
  std::shared_ptr<const Columns> columns;
  std::vector<Cell> cells;
};

// The rows after one column-metadata announcement; may hold none.
struct ResultSet {
  std::shared_ptr<const Columns> columns;
  std::vector<Row> rows;
};

}  // namespace quorsql::engines::mssql
