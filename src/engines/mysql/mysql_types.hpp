// The one set of predicates on MySQL-family column types that the cell
// readers, the prepared-statement reader and the renderers share, and the
// one table of result type names. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include <mysql.h>

#include "engines/mysql/mysql_row.hpp"

namespace quorsql::engines::mysql {

// TINYINT, SMALLINT, MEDIUMINT, INT, BIGINT and YEAR.
bool is_integer_type(enum_field_types t);
// DATE, TIME, DATETIME and TIMESTAMP in their old and new wire forms.
bool is_temporal_type(enum_field_types t);
// The character and byte strings: CHAR, VARCHAR, the TEXTs and BLOBs
// (one wire type each), ENUM and SET.
bool is_string_type(enum_field_types t);
// MySQL's JSON type, or MariaDB's JSON (a LONGTEXT the server names JSON).
bool is_json_column(const Column& c);
// Values that are bytes rather than text: the binary character set, and
// GEOMETRY, whatever its character set.
bool holds_bytes(const Column& c);
// Whether the column's type name is one whose values travel as X'..'
// literals: the binary strings (BLOB, TINYBLOB, MEDIUMBLOB, LONGBLOB,
// BINARY, VARBINARY) and GEOMETRY.
bool mysql_column_is_binary(const Column& c);

// The type name users know for a result field ("INT UNSIGNED", "VARBINARY",
// "ENUM", ...) from what the server sends with it: the wire type number,
// the field flags (UNSIGNED, ENUM, SET), the character set number
// (kBinaryCharset: bytes) and the display length (a TINYINT of length 1 is
// BOOLEAN). VARCHAR for a number not listed. Every road to a MySQL-family
// server names its columns with this one table: the pool's describe_field,
// the HTTP tunnel's replies and the exports read through either.
std::string mysql_field_type_name(int32_t type, unsigned flags, unsigned charsetnr,
                                  unsigned long length);

}  // namespace quorsql::engines::mysql
