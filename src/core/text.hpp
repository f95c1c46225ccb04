// Small text helpers shared by the statement builders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorsql::core {

// The items with `sep` between each two; empty for no items.
inline std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += sep;
    out += items[i];
  }
  return out;
}

// `s` with every `q` written twice, as a quoted SQL text or name needs.
inline std::string doubled(std::string_view s, char q) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char ch : s) {
    out += ch;
    if (ch == q) out += q;
  }
  return out;
}

}  // namespace quorsql::core
