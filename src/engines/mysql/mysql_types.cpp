#include "engines/mysql/mysql_types.hpp"

#include "engines/column_types.hpp"

namespace quorsql::engines::mysql {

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

// describe_field writes type names in upper case.
bool is_json_column(const Column& c) { return c.type == MYSQL_TYPE_JSON || c.type_name == "JSON"; }

bool holds_bytes(const Column& c) { return c.is_binary() || c.type == MYSQL_TYPE_GEOMETRY; }

bool mysql_column_is_binary(const Column& c) {
  return is_binary_type(c.type_name) || c.type_name == "GEOMETRY";
}

}  // namespace quorsql::engines::mysql
