/*
 * Names the columns of an HTTP-tunnel result and replaces its byte cells with size texts, reading
 * the per-column lists so that a missing entry counts as zero.
 */
#include "query/mysql_type_names.hpp"

#include <fmt/format.h>

#include "engines/mysql/mysql_types.hpp"

namespace quorsql::query {
namespace {

template <typename T>
T at_or_zero(const std::vector<T>& list, size_t i) {
  return i < list.size() ? list[i] : T{0};
}

}  // namespace

std::vector<std::string> mysql_type_names(const tunnels::http::TunnelResult& result) {
  std::vector<std::string> out;
  out.reserve(result.types.size());
  for (size_t i = 0; i < result.types.size(); ++i)
    out.push_back(engines::mysql::mysql_field_type_name(
        result.types[i], at_or_zero(result.flags, i), at_or_zero(result.charsets, i),
        static_cast<unsigned long>(at_or_zero(result.lengths, i))));
  return out;
}

void show_tunnel_bytes_by_size(tunnels::http::TunnelResult& result) {
  for (const auto& [at, bytes] : result.binary_cells) {
    const auto [row, column] = at;
    // A position outside the rows is passed over, since the cells are listed apart from them.
    if (row >= result.rows.size() || column >= result.rows[row].size()) continue;
    // A missing type reads as 0, which is not BIT, so its cell is replaced.
    if (at_or_zero(result.types, column) == MYSQL_TYPE_BIT) continue;
    result.rows[row][column] = fmt::format("<binary {} bytes>", bytes.size());
  }
}

}  // namespace quorsql::query
