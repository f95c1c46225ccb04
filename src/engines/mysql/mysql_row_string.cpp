/*
 * Turns one cell into an owned string, checking position, then NULL and column type, before it
 * copies text unchanged or decodes binary bytes.
 */
#include "engines/mysql/mysql_row_string.hpp"

#include "core/utf8.hpp"
#include "engines/mysql/mysql_types.hpp"

namespace quorsql::engines::mysql {

std::string mysql_row_string(const Row& row, size_t i) {
  if (i >= row.size()) return {};
  const auto& c = row.column(i);
  auto v = row.value(i);
  if (!v || !(is_string_type(c.type) || is_json_column(c))) return {};
  if (!c.is_binary()) return std::string(*v);
  return core::utf8_lossy(*v);
}

}  // namespace quorsql::engines::mysql
