/*
 * Sorts MySQL-family column types into groups and names them for display. Three predicates switch
 * on the driver's wire type alone. The ones that take a Column look at its wire type, its type
 * name or both. mysql_field_type_name builds such names from wire number, flags, character set and
 * length, and is_json_column and mysql_column_is_binary compare against names of that spelling, so
 * a name changed in the table must be changed in them too.
 */
#include "engines/mysql/mysql_types.hpp"

#include <fmt/core.h>

#include "engines/column_types.hpp"

namespace quorsql::engines::mysql {

// BIT and both DECIMAL types fall to the default and answer false.
bool is_integer_type(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

// YEAR is absent because is_integer_type claims it: no type belongs to both groups.
bool is_temporal_type(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return true;
    default:
      return false;
  }
}

// The character set plays no part, so BLOB and TEXT both answer true. MySQL's own JSON type
// answers false, while a MariaDB JSON column, sent as a LONGTEXT, can answer true.
bool is_string_type(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      return true;
    default:
      return false;
  }
}

std::string mysql_field_type_name(int32_t type, unsigned flags, unsigned charsetnr,
                                  unsigned long length) {
  // Byte and text columns share their wire types and differ by character set: MYSQL_TYPE_BLOB is
  // BLOB with kBinaryCharset and TEXT with any other.
  const bool bin = charsetnr == kBinaryCharset;
  const char* uns = (flags & UNSIGNED_FLAG) ? " UNSIGNED" : "";
  // On the number itself: a tunnel reply may carry any number.
  switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_TINY:
      // The length is tested before the sign, so a length of 1 gives BOOLEAN even with
      // UNSIGNED_FLAG; length 3 with that flag gives "TINYINT UNSIGNED".
      return length == 1 ? std::string("BOOLEAN") : fmt::format("TINYINT{}", uns);
    case MYSQL_TYPE_SHORT:
      return fmt::format("SMALLINT{}", uns);
    case MYSQL_TYPE_LONG:
      return fmt::format("INT{}", uns);
    case MYSQL_TYPE_FLOAT:
      return "FLOAT";
    case MYSQL_TYPE_DOUBLE:
      return "DOUBLE";
    case MYSQL_TYPE_NULL:
      return "NULL";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return "TIMESTAMP";
    case MYSQL_TYPE_LONGLONG:
      return fmt::format("BIGINT{}", uns);
    case MYSQL_TYPE_INT24:
      return fmt::format("MEDIUMINT{}", uns);
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return "DATE";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return "TIME";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
      return "DATETIME";
    case MYSQL_TYPE_YEAR:
      return "YEAR";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      return bin ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_BIT:
      return "BIT";
    case MYSQL_TYPE_JSON:
      return "JSON";
    case MYSQL_TYPE_ENUM:
      return "ENUM";
    case MYSQL_TYPE_SET:
      return "SET";
    case MYSQL_TYPE_TINY_BLOB:
      return bin ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB:
      return bin ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB:
      return bin ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_BLOB:
      return bin ? "BLOB" : "TEXT";
    case MYSQL_TYPE_STRING:
      // ENUM and SET columns arrive as plain strings marked by a flag, so the flags must be read
      // before settling on CHAR.
      if (bin) return "BINARY";
      if (flags & ENUM_FLAG) return "ENUM";
      if (flags & SET_FLAG) return "SET";
      return "CHAR";
    case MYSQL_TYPE_GEOMETRY:
      return "GEOMETRY";
    default:
      return "VARCHAR";
  }
}

// describe_field writes type names in upper case.
bool is_json_column(const Column& c) { return c.type == MYSQL_TYPE_JSON || c.type_name == "JSON"; }

bool holds_bytes(const Column& c) { return c.is_binary() || c.type == MYSQL_TYPE_GEOMETRY; }

// Goes by the name alone, where holds_bytes finds GEOMETRY by its wire type.
bool mysql_column_is_binary(const Column& c) {
  return is_binary_type(c.type_name) || c.type_name == "GEOMETRY";
}

}  // namespace quorsql::engines::mysql
