#include "engines/sqlite/sqlite_bind.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/text.hpp"

namespace quorsql::engines::sqlite {
namespace {

bool digits(std::string_view s, size_t& i) {
  const size_t from = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > from;
}

// Whether the text is a decimal number as a file or another engine writes
// one, and if so whether a whole one. What from_chars reads besides (inf,
// nan, hex digits) is left to the column.
std::optional<bool> decimal_number(std::string_view s) {
  size_t i = s.starts_with('-') ? 1 : 0;
  const bool whole_digits = digits(s, i);
  bool point = false, fraction_digits = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    point = true;
    fraction_digits = digits(s, i);
  }
  if (!whole_digits && !fraction_digits) return std::nullopt;
  bool exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits(s, i)) return std::nullopt;
    exponent = true;
  }
  if (i != s.size()) return std::nullopt;
  return !point && !exponent;
}

template <typename N>
std::optional<N> read_all(std::string_view s) {
  N v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Affinity column_affinity(std::string_view declared_type) {
  const std::string t = core::ascii_upper(declared_type);
  const auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  if (has("INT")) return Affinity::integer;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::text;
  if (has("BLOB") || core::trim_ascii(t).empty()) return Affinity::blob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::real;
  return Affinity::numeric;
}

void bind_for_column(Statement& stmt, int at, std::string_view text, Affinity affinity) {
  if (affinity == Affinity::text || affinity == Affinity::blob) return stmt.bind_text(at, text);
  const auto number = decimal_number(text);
  if (!number) return stmt.bind_text(at, text);
  if (*number && affinity != Affinity::real)
    if (const auto v = read_all<int64_t>(text)) return stmt.bind_int64(at, *v);
  // Past the range of a double the column's own reading (an infinity)
  // stands.
  if (const auto v = read_all<double>(text); v && std::isfinite(*v))
    return stmt.bind_double(at, *v);
  stmt.bind_text(at, text);
}

}  // namespace quorsql::engines::sqlite
