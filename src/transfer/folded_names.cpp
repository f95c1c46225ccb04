/*
 * Finds names that would collapse into one object on a destination that ignores case. folds_names
 * decides whether the destination does so, and folded_name_errors groups the names by their
 * lower-case form and gives each member of a colliding group the same message.
 */
#include "transfer/folded_names.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "core/text.hpp"

namespace quorsql::transfer {

using records::DbType;

bool folds_names(const records::Connection& destination) {
  switch (destination.db_type) {
    case DbType::sqlite:
      return true;
    case DbType::mysql:
    case DbType::mariadb:
      try {
        const auto r = catalog::mysql_rows(destination, "", "SELECT @@lower_case_table_names");
        // An empty reply counts as folding, like a failed read: a needless refusal costs less than
        // two tables merged into one.
        return r.rows.empty() || catalog::text_at(r.rows[0], 0) != "0";
      } catch (const std::exception&) {
        return true;
      }
    default:
      return false;
  }
}

std::map<std::string, std::string> folded_name_errors(const std::vector<std::string>& names,
                                                      const std::string& engine) {
  std::map<std::string, std::vector<std::string>> by_folded;
  for (const auto& n : names) {
    auto& group = by_folded[core::ascii_lower(n)];
    // Repeated spellings are kept once, so a name listed twice does not collide with itself.
    if (std::find(group.begin(), group.end(), n) == group.end()) group.push_back(n);
  }
  std::map<std::string, std::string> out;
  for (const auto& [folded, group] : by_folded) {
    if (group.size() < 2) continue;
    std::string listed =
        core::join(std::vector(group.begin(), group.end() - 1), ", ") + " and " + group.back();
    const std::string error = fmt::format(
        "{} are one name on {}, which compares names without case: none of them is copied "
        "(rename them on the source first)",
        listed, engine);
    // Keyed by the original spelling, so callers can look up names exactly as they passed them.
    for (const auto& n : group) out[n] = error;
  }
  return out;
}

}  // namespace quorsql::transfer
