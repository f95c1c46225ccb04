/*
 * Keeps one table's rows unique by key and puts them in key order, working on cells that are SQL
 * literals. Uniqueness goes by exact text through seen_keys, while sorting goes by value: 1 and
 * 1.0 are two keys that tie in the sort and stay in the order added.
 */
#include "backup/sample_rows.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "core/text.hpp"

namespace quorsql::backup {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// N'12' and '12' both become 12, so quoted digits later compare as a number. The size checks leave
// a lone quote as it is. The result is a view into the caller's text.
std::string_view normalised(std::string_view v) {
  if (v.size() >= 2 && v[0] == 'N' && v[1] == '\'') v.remove_prefix(1);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return v;
}

// Digits with at most one point and an optional exponent, or inf, infinity,
// nan, after an optional sign; nothing else around it.
bool number_text(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  for (std::string_view word : {"inf", "infinity", "nan"})
    if (core::iequals_ascii(s, word)) return true;
  size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // Rejects texts such as "-", "." or "e5", while "5." and ".5" pass.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

std::optional<double> number_of(std::string_view s) {
  // The strict check comes first, so a text like 12abc is ordered as text, whatever the parser
  // would make of it.
  if (!number_text(s)) return std::nullopt;
  return core::parse_double(s);
}

}  // namespace

size_t KeyTupleHash::operator()(const KeyTuple& key) const noexcept {
  size_t h = key.size();
  // Multiplying before mixing in each value makes the hash depend on position, so (a, b) and (b,
  // a) normally differ.
  for (const auto& v : key) h = h * 1099511628211ULL ^ std::hash<std::string>()(v);
  return h;
}

KeyTuple project_row(const dump_text::ValueRow& row, const std::vector<size_t>& positions) {
  KeyTuple out;
  out.reserve(positions.size());
  for (size_t p : positions) out.push_back(row[p]);
  return out;
}

bool add_sample_row(SampleTable& table, dump_text::ValueRow row) {
  // The key is a copy, taken before the row is moved into the table. Without key positions, rows
  // equal in every cell collapse into one.
  KeyTuple key = table.key_positions.empty() ? row : project_row(row, table.key_positions);
  if (!table.seen_keys.insert(std::move(key)).second) return false;
  table.rows.push_back(std::move(row));
  return true;
}

int compare_key_values(std::string_view a, std::string_view b) {
  a = normalised(a);
  b = normalised(b);
  const auto x = number_of(a), y = number_of(b);
  if (x && y) {
    const bool xn = std::isnan(*x), yn = std::isnan(*y);
    // Every < against NaN is false, so without this step NaN would tie with both 1 and 2 although
    // 1 sorts before 2, which breaks the order the sort relies on.
    if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
    return *x < *y ? -1 : (*y < *x ? 1 : 0);
  }
  if (x) return -1;
  if (y) return 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

void sort_rows_by_key(SampleTable& table) {
  if (table.key_positions.empty() || table.rows.size() < 2) return;
  const auto& positions = table.key_positions;
  std::stable_sort(table.rows.begin(), table.rows.end(),
                   [&](const dump_text::ValueRow& l, const dump_text::ValueRow& r) {
                     // The first key column that differs decides: (1, 10), (1, 9), (0, 50) becomes
                     // (0, 50), (1, 9), (1, 10).
                     for (size_t p : positions)
                       if (int c = compare_key_values(l[p], r[p]); c != 0) return c < 0;
                     return false;
                   });
}

}  // namespace quorsql::backup
