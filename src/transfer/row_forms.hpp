// How the row copy reads and writes each column: the select expression of a
// MySQL-family or PostgreSQL source column, the cast a PostgreSQL
// placeholder needs so that a text parameter lands in a typed column, BIT
// values read as decimal numbers turned back into bytes between MySQL
// family servers, and FLOAT values read back at their full precision.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/statement_pieces.hpp"
#include "records/connection.hpp"

namespace quorsql::transfer {

using catalog::TransferCell;
using TransferRow = std::vector<TransferCell>;

enum class MysqlDateKind { none, date, date_time };

MysqlDateKind mysql_date_kind(std::string_view type);
// GEOMETRY and its subtypes (MySQL family).
bool is_spatial_type(std::string_view type);
// Dates, times and decimals are read as text: CAST(`c` AS CHAR); FLOAT as
// its exact DOUBLE value: (`c` + 0E0); with `spatial_as_text` a spatial
// value as its WKT text: ST_AsText(`c`) (otherwise its bytes, which only
// the MySQL family reads).
std::string mysql_select_expr(std::string_view column, std::string_view type,
                              bool spatial_as_text = false);
// Which columns mysql_select_expr reads as (`c` + 0E0).
std::vector<bool> mysql_float_columns(const std::vector<records::ColumnInfo>& columns);
// PostgreSQL's single-precision columns (real).
std::vector<bool> pg_float4_columns(const std::vector<records::ColumnInfo>& columns);
// The text cells of those columns rewritten as the shortest text of the
// single-precision value, so that 12345.67 arrives as 12345.67. A value so
// near the largest float that its shortest text, read as a double, lies
// beyond that float (3.4028235e38) gets the double's digits of the float
// instead, which every reader takes back to the same float.
void shortest_float_texts(TransferRow& row, const std::vector<bool>& float_columns);
// The columns of floating-point types by `engine`'s rules.
std::vector<bool> float_columns(const std::vector<records::ColumnInfo>& columns,
                                records::DbType engine);
// Infinities travel as "Infinity" and "-Infinity"; SQLite takes them as
// 1e999 and -1e999, which it stores as REAL infinities (its text for them
// would stay text).
void sqlite_infinity_texts(TransferRow& row, const std::vector<bool>& float_columns);
// That text for one value.
std::string float4_text(float f);
// "c"::text for every type the reader does not take natively.
std::string pg_select_expr(std::string_view column, std::string_view type);
// "::bigint", "::numeric", "::timestamp", ... or empty (see the table in
// the .cpp); names are compared whole, so "int4" gives empty.
std::string pg_cast_suffix(std::string_view type);
// pg_cast_suffix, else a cast to the type by its own name (user types such
// as enums), empty for the text types.
std::string pg_insert_cast(std::string_view type);
// UTF-8 bytes as they are, other bytes as "0x" + lower-case hex.
std::string transfer_text_bytes(std::string_view bytes);
// Between MySQL-family engines: text cells of BIT columns holding a
// decimal number become its big-endian bytes (at least one byte).
void bit_text_to_bytes(std::vector<TransferRow>& rows, records::DbType source,
                       records::DbType target, const std::vector<std::string>& source_types);

}  // namespace quorsql::transfer
