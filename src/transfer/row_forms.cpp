/*
 * Chooses, from the text of a column's type, the expression that reads it and the cast that writes
 * it, and rewrites cells whose text would not arrive as the same value. Reading and rewriting work
 * in pairs: mysql_select_expr widens a FLOAT, and shortest_float_texts shortens it again. The flag
 * vectors meet the cells by position, so they must be built from the same columns, in the same
 * order, as the select list. The float and infinity rewrites touch text cells only; nulls and
 * bytes pass unchanged.
 */
#include "transfer/row_forms.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/codec.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/number_text.hpp"
#include "engines/quote.hpp"
#include "transfer/type_mapping.hpp"

namespace quorsql::transfer {
namespace {

// Cuts at the first parenthesis, so decimal(10,2) compares as DECIMAL. Without one, find gives
// npos and substr keeps the whole text.
std::string normalized_base(std::string_view type) {
  const std::string n = normalize_type_text(type);
  return std::string(core::trim_ascii(std::string_view(n).substr(0, n.find('('))));
}

}  // namespace

MysqlDateKind mysql_date_kind(std::string_view type) {
  const std::string b = normalized_base(type);
  if (b == "DATE") return MysqlDateKind::date;
  if (b == "DATETIME" || b == "TIMESTAMP") return MysqlDateKind::date_time;
  return MysqlDateKind::none;
}

bool is_spatial_type(std::string_view type) {
  const std::string b = normalized_base(type);
  for (std::string_view s :
       {"GEOMETRY", "POINT", "LINESTRING", "POLYGON", "MULTIPOINT", "MULTILINESTRING",
        "MULTIPOLYGON", "GEOMETRYCOLLECTION", "GEOMCOLLECTION"})
    if (b == s) return true;
  return false;
}

std::string mysql_select_expr(std::string_view column, std::string_view type,
                              bool spatial_as_text) {
  // Quote doubled, never dropped: the name must reach its own column.
  const std::string q = engines::quote_ident(records::DbType::mysql, column);
  const std::string b = normalized_base(type);
  if (spatial_as_text && is_spatial_type(type)) return "ST_AsText(" + q + ")";
  // TIME is listed by itself because mysql_date_kind answers none for it.
  if (mysql_date_kind(type) != MysqlDateKind::none || b == "TIME" || b == "DEC" || b == "FIXED" ||
      b == "DECIMAL" || b == "NUMERIC")
    return "CAST(" + q + " AS CHAR)";
  // The server writes a FLOAT with six digits only; as a DOUBLE its exact
  // value comes through, to be written back as the single value's text.
  if (b == "FLOAT") return "(" + q + " + 0E0)";
  return q;
}

// Has to flag the same types that mysql_select_expr widens with 0E0; a FLOAT missed here would
// arrive with the digits of its double.
std::vector<bool> mysql_float_columns(const std::vector<records::ColumnInfo>& columns) {
  std::vector<bool> out;
  for (const auto& c : columns) out.push_back(normalized_base(c.col_type) == "FLOAT");
  return out;
}

std::vector<bool> pg_float4_columns(const std::vector<records::ColumnInfo>& columns) {
  std::vector<bool> out;
  for (const auto& c : columns) {
    const std::string b = normalized_base(c.col_type);
    out.push_back(b == "REAL" || b == "FLOAT4");
  }
  return out;
}

// Guards readers that parse a double first and narrow it afterwards. The largest float has the
// shortest text 3.4028235e38, which as a double is above that float's exact value, about
// 3.40282347e38 before rounding to 3.4028234663852886e38; in that case the longer digits are
// returned.
std::string float4_text(float f) {
  std::string text = engines::plain_float_text(f);
  if (!std::isfinite(f)) return text;
  const auto d = core::parse_double(text);
  if (d && std::fabs(*d) > static_cast<double>(std::numeric_limits<float>::max()))
    return engines::plain_double_text(static_cast<double>(f));
  return text;
}

void shortest_float_texts(TransferRow& row, const std::vector<bool>& float_columns) {
  for (size_t i = 0; i < row.size() && i < float_columns.size(); ++i) {
    if (!float_columns[i] || row[i].kind != TransferCell::Kind::text) continue;
    const std::string& t = row[i].data;
    float f = 0;
    // The whole cell must parse, or it stays as it is. For example, 0.10000000149011612 reads as
    // the float nearest 0.1 and is written back as 0.1.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), f);
    // Infinity, NaN and anything else unread keep the server's text.
    if (ec == std::errc() && end == t.data() + t.size() && std::isfinite(f))
      row[i].data = float4_text(f);
  }
}

std::vector<bool> float_columns(const std::vector<records::ColumnInfo>& columns,
                                records::DbType engine) {
  std::vector<bool> out;
  for (const auto& c : columns) {
    const std::string t = normalize_type_text(c.col_type);
    // Engines other than PostgreSQL and SQLite are classified by the MySQL rules.
    const TypeClass k = engine == records::DbType::postgres ? classify_pg_type(t)
                        : engine == records::DbType::sqlite ? classify_sqlite_type(t)
                                                            : classify_mysql_type(t);
    out.push_back(std::holds_alternative<type_class::Float>(k));
  }
  return out;
}

void sqlite_infinity_texts(TransferRow& row, const std::vector<bool>& float_columns) {
  for (size_t i = 0; i < row.size() && i < float_columns.size(); ++i) {
    if (!float_columns[i] || row[i].kind != TransferCell::Kind::text) continue;
    // Only these two exact spellings change; NaN and ordinary numbers stay.
    if (row[i].data == "Infinity")
      row[i].data = "1e999";
    else if (row[i].data == "-Infinity")
      row[i].data = "-1e999";
  }
}

std::string pg_select_expr(std::string_view column, std::string_view type) {
  const std::string q = engines::quote_ident(records::DbType::postgres, column);
  const std::string b = normalized_base(type);
  for (std::string_view native :
       {"BOOL", "BOOLEAN", "DATE", "TIME", "TIME WITHOUT TIME ZONE", "TIMESTAMP", "TIMESTAMPTZ",
        "TIMESTAMP WITH TIME ZONE", "TIMESTAMP WITHOUT TIME ZONE", "BYTEA"})
    if (b == native) return q;
  // Going through numeric drops the currency sign and digit grouping that money's own text takes
  // from the server's locale.
  if (b == "MONEY") return q + "::numeric::text";
  // The cast to time drops the offset without shifting the clock: 12:30:00+02 is read as 12:30:00.
  if (b == "TIMETZ" || b == "TIME WITH TIME ZONE") return q + "::time::text";
  return q + "::text";
}

std::string pg_cast_suffix(std::string_view type) {
  // Length and precision are cut off, so numeric(10,2) casts as plain numeric and the destination
  // column applies its own limits.
  const std::string b = core::ascii_lower(core::trim_ascii(type.substr(0, type.find('('))));
  // The widest integer serves all three; PostgreSQL checks the range when the value is assigned to
  // the narrower column.
  if (b == "smallint" || b == "integer" || b == "bigint") return "::bigint";
  if (b == "real" || b == "double precision") return "::double precision";
  if (b == "numeric" || b == "decimal" || b == "money") return "::numeric";
  for (std::string_view same : {"boolean", "date", "interval", "uuid", "json", "jsonb", "xml",
                                "bytea", "inet", "cidr", "macaddr"})
    if (b == same) return "::" + b;
  // Must come before the test for time, which is also a prefix of timestamp.
  if (b.starts_with("timestamp")) return "::timestamp";
  if (b.starts_with("time")) return "::time";
  return {};
}

std::string pg_insert_cast(std::string_view type) {
  if (std::string s = pg_cast_suffix(type); !s.empty()) return s;
  const std::string_view b = core::trim_ascii(type.substr(0, type.find('(')));
  if (b.empty()) return {};
  // Lower case serves the comparison only. The cast keeps the name's own case, since quoted names
  // are case-sensitive in PostgreSQL: Mood becomes ::"Mood".
  const std::string lower = core::ascii_lower(b);
  for (std::string_view text :
       {"text", "char", "name", "bpchar", "citext", "varchar", "character", "character varying"})
    if (lower == text) return {};
  // A name that is a type of the destination's catalogue; the quote
  // character is doubled so the name stays one identifier.
  return "::" + engines::quote_ident(records::DbType::postgres, b);
}

std::string transfer_text_bytes(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  return "0x" + core::hex_encode(bytes);
}

void bit_text_to_bytes(std::vector<TransferRow>& rows, records::DbType source,
                       records::DbType target, const std::vector<std::string>& source_types) {
  if (!records::is_mysql_family(source) || !records::is_mysql_family(target)) return;
  std::vector<size_t> bit_columns;
  for (size_t i = 0; i < source_types.size(); ++i)
    if (normalized_base(source_types[i]) == "BIT") bit_columns.push_back(i);
  for (auto& row : rows)
    for (size_t i : bit_columns) {
      if (i >= row.size() || row[i].kind != TransferCell::Kind::text) continue;
      // BIT holds at most 64 bits, so its number fits uint64_t. Text that does not parse leaves
      // the cell unchanged.
      const auto n = core::parse_integer<uint64_t>(core::trim_ascii(row[i].data));
      if (!n) continue;
      std::string bytes;
      // Takes the lowest byte first and puts each next one in front, giving big-endian order: 258
      // yields 02, then 01 before it, so 01 02.
      for (uint64_t v = *n; v != 0; v >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
      // Zero never enters the loop, so its single byte is added here.
      if (bytes.empty()) bytes.push_back('\0');
      row[i] = TransferCell::bytes(std::move(bytes));
    }
}

}  // namespace quorsql::transfer
