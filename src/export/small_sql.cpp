/*
 * Turns loosely typed database text into checked values and refuses what does not fit.
 * mysql_row_int picks its parser by the column's type and passes string columns to
 * parse_trimmed_i64. require_pk_values stands apart: it admits a key only when it is complete.
 */
#include "export/small_sql.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engines/mysql/mysql_types.hpp"

namespace quorsql::exports {

std::optional<int64_t> parse_trimmed_i64(std::string_view text) {
  std::string_view t = core::trim_unicode_space(text);
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    // With the plus gone, "+-5" would otherwise be read as -5.
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) return std::nullopt;
  }
  return core::parse_integer<int64_t>(t);
}

std::optional<int64_t> mysql_row_int(const engines::mysql::Row& row, std::string_view column) {
  for (size_t i = 0; i < row.size(); ++i) {
    const engines::mysql::Column& c = row.column(i);
    // The first column of that name decides, even when its value is NULL or unreadable.
    if (c.name != column) continue;
    auto v = row.value(i);
    if (!v) return std::nullopt;
    if (engines::mysql::is_integer_type(c.type)) {
      if (c.is_unsigned()) {
        // The cast wraps: 18446744073709551615 comes back as -1.
        if (auto u = core::parse_digits<uint64_t>(*v)) return static_cast<int64_t>(*u);
        return std::nullopt;
      }
      return core::parse_integer<int64_t>(*v);
    }
    if (engines::mysql::is_string_type(c.type)) return parse_trimmed_i64(*v);
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> require_pk_values(const std::vector<std::string>& key_columns,
                                           const std::vector<std::optional<std::string>>& values) {
  // Equal sizes let the caller pair out[i] with key_columns[i].
  if (key_columns.empty() || values.size() != key_columns.size())
    throw Error("PK vrijednost je potrebna za UPDATE");
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (!v) throw Error("PK vrijednost je potrebna za UPDATE");
    out.push_back(*v);
  }
  return out;
}

}  // namespace quorsql::exports
