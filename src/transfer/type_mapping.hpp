// Column types across engines: a source type text ("int(10) unsigned",
// "character varying(255)", "nvarchar(max)") is classified by the source
// engine's rules into one engine-neutral TypeClass, which is then written in
// the target engine's words within its length and precision limits. Every
// input gives a type text; what is not recognised becomes text.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engines/column_types.hpp"
#include "records/connection.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace type_class {
struct Boolean {};
struct Integer {
  int bytes;  // 1, 2, 3, 4 or 8
  // Only SQL Server's TINYINT (0 to 255): MySQL-family targets get the
  // UNSIGNED form so no value falls outside the column.
  bool is_unsigned = false;
};
struct Float {
  int bytes;  // 4 or 8
};
struct Decimal {
  std::optional<std::pair<uint32_t, uint32_t>> precision_scale;
};
struct Char {
  std::optional<uint32_t> length;
};
struct Varchar {
  std::optional<uint32_t> length;
};
struct Text {};
struct Date {};
struct Time {};
struct DateTime {};
// A length where the type gives one (the MySQL family's VARBINARY(n), and
// the width the copy chose for a key column), which only a MySQL-family
// destination keeps.
struct Binary {
  std::optional<uint32_t> length;
};
struct Json {};
struct Uuid {};
struct Xml {};
}  // namespace type_class

using TypeClass =
    std::variant<type_class::Boolean, type_class::Integer, type_class::Float, type_class::Decimal,
                 type_class::Char, type_class::Varchar, type_class::Text, type_class::Date,
                 type_class::Time, type_class::DateTime, type_class::Binary, type_class::Json,
                 type_class::Uuid, type_class::Xml>;

// The type text for `target`. Same engine, or MySQL and MariaDB on both
// ends: `source_type` unchanged, byte for byte.
std::string transfer_map_type(DbType source, DbType target, std::string_view source_type);

// Trimmed, ASCII upper case, cut before " CHARACTER SET" and " COLLATE",
// without " UNSIGNED", " ZEROFILL" and " SIGNED".
std::string normalize_type_text(std::string_view type);
// The unsigned 32-bit numbers between the first "(" and the last ")".
std::vector<uint32_t> type_args(std::string_view type);
// The VARCHAR length that holds every value of an ENUM (or SET) type.
uint32_t enum_set_text_length(std::string_view type, bool is_set);

// REQUIRES: `normalized` comes from normalize_type_text.
TypeClass classify_mysql_type(std::string_view normalized);
TypeClass classify_pg_type(std::string_view normalized);
TypeClass classify_sqlite_type(std::string_view normalized);
TypeClass classify_mssql_type(std::string_view normalized);

// The class written for `target`.
std::string render_type_class(const TypeClass& c, DbType target);

// Whether a column of `source_type` arrives on `target` in another form:
// its source type stands for something this program keeps as a stand-in
// (arrays, ranges, enums, composites, network addresses, intervals, time
// zones, bit strings, ...), or the destination's type holds another kind
// of value or a narrower one. A type that arrives as itself or wider does
// not change; neither does any type between engines of one SQL.
bool type_changes(DbType source, DbType target, std::string_view source_type);

// The classifiers above call a type Binary exactly where
// engines::is_binary_type(engine, type) holds.
using engines::is_binary_type;

}  // namespace quorsql::transfer
