// Predicates on declared column types as the catalogs list them ("varchar(20)",
// "bytea", "int unsigned", "IMAGE") and on the type names result columns
// carry ("INT4", "Intn"), for every engine: which columns hold text, which
// hold bytes and which are numeric. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "records/connection.hpp"

namespace quorsql::engines {

// The type names a word of "char", "text", "string", "clob", "enum" or
// "set" (ASCII case ignored).
bool is_text_type(std::string_view col_type);
// For a caller that does not know the engine: the type names a word of
// "blob", "binary", "bytea" or "image".
bool is_binary_type(std::string_view col_type);
// The values of a column of this declared type on `engine` are bytes:
// MySQL family the blobs, binary, varbinary and vector; PostgreSQL bytea;
// SQL Server binary, varbinary, image, timestamp and rowversion; SQLite the
// BLOB affinity (no declared type, or one naming BLOB and none of INT,
// CHAR, CLOB or TEXT). Arguments, character set and collation are passed
// over.
bool is_binary_type(records::DbType engine, std::string_view col_type);
// The column's values are bytes: is_binary_type, or, where `spatial_bytes`
// (every engine but PostgreSQL, whose point and polygon are text), a
// spatial type (geometry, point, polygon, ...), which those keep as bytes.
bool holds_bytes_type(std::string_view col_type, bool spatial_bytes);
// The declared type lower-cased, cut before "(", without " unsigned" and
// " zerofill", white space trimmed: "int unsigned(10)" gives "int".
std::string declared_type_word(std::string_view col_type);
// declared_type_word is one of the numeric type words of the engines'
// catalogs (year and the serials among them; interval, point and ranges
// not) or of their result columns (SQL Server's "Intn", "Money4", ...).
bool is_numeric_column_type(std::string_view col_type);

}  // namespace quorsql::engines
