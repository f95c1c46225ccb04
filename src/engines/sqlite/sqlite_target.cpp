/*
 * Cuts a target into views of the caller's text, which must outlive them.
 */
#include "engines/sqlite/sqlite_target.hpp"

namespace quorsql::engines::sqlite {

TargetParts split_target(std::string_view t) {
  for (std::string_view prefix : {"sqlite://", "sqlite:"}) {
    if (!t.starts_with(prefix)) continue;
    t.remove_prefix(prefix.size());
    const auto q = t.find('?');
    if (q == std::string_view::npos) return {t, {}};
    return {t.substr(0, q), t.substr(q + 1)};
  }
  return {t, {}};
}

}  // namespace quorsql::engines::sqlite
