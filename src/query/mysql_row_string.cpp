/*
 * Reads one cell of a MySQL row as text, answering an empty string for a missing column, a NULL or
 * a column type that is not string-like.
 */
#include "query/mysql_row_string.hpp"

#include "core/utf8.hpp"

namespace quorsql::query {
namespace {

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
    case MYSQL_TYPE_JSON:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string mysql_row_string(const engines::mysql::Row& row, size_t i) {
  if (i >= row.size()) return {};
  const auto& c = row.column(i);
  auto v = row.value(i);
  if (!v || !is_string_type(c.type)) return {};
  // Only binary columns go through the lossy UTF-8 conversion; the others are copied unchanged.
  if (!c.is_binary()) return std::string(*v);
  return core::utf8_lossy(*v);
}

}  // namespace quorsql::query
