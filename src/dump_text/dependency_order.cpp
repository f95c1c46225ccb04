/*
 * Puts objects that use each other into creation order by repeated selection: each round takes,
 * from the names still remaining, one whose dependencies are already placed, by list position
 * alone or by lowest rank first. Both public orderings share this loop, and with_descendants sends
 * its widened list through it as well. references_name stands apart and searches a definition's
 * text for a whole identifier. No state is kept between calls, and the lists are searched
 * linearly, so long lists cost much more than short ones.
 */
#include "dump_text/dependency_order.hpp"

#include <algorithm>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quorsql::dump_text {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The first entry with the key decides; a key without an entry ranks 2, among the types placed
// last.
int rank_of(const std::vector<RankedObject>& objects, const std::string& key) {
  for (const RankedObject& o : objects) {
    if (o.key != key) continue;
    if (o.type_code == "FN" || o.type_code == "IF" || o.type_code == "TF") return 0;
    if (o.type_code == "V") return 1;
    return 2;
  }
  return 2;
}

// rank: nullptr orders by list position alone.
std::vector<std::string> order(const std::vector<std::string>& names,
                               const std::vector<DependencyPair>& pairs,
                               const std::vector<RankedObject>* objects) {
  std::vector<std::string> remaining = names, placed;
  placed.reserve(names.size());
  while (!remaining.empty()) {
    // Stays 0 when no name is ready, which means a cycle remains. The first remaining name is then
    // placed whatever its rank, so each round shortens the list and the loop ends.
    size_t pick = 0;
    int best = std::numeric_limits<int>::max();
    bool found = false;
    // The scan starts from the front again after each placement, so a name held back goes in as
    // soon as it can: for a, b, c where a uses c, the result is b, c, a.
    for (size_t i = 0; i < remaining.size(); ++i) {
      if (!dependencies_satisfied(names, pairs, placed, remaining[i])) continue;
      const int rank = objects ? rank_of(*objects, remaining[i]) : 0;
      // The strict comparison keeps the earlier of two ready names of equal rank.
      if (!found || rank < best) {
        pick = i;
        best = rank;
        found = true;
        if (!objects) break;
      }
    }
    placed.push_back(std::move(remaining[pick]));
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  return placed;
}

bool identifier_char(UChar32 c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
           c == '_';
  return u_isalnum(c) != 0;
}

}  // namespace

bool dependencies_satisfied(const std::vector<std::string>& names,
                            const std::vector<DependencyPair>& pairs,
                            const std::vector<std::string>& placed, const std::string& candidate) {
  for (const auto& [dependent, dependency] : pairs) {
    if (dependent != candidate || dependency == candidate) continue;
    if (contains(names, dependency) && !contains(placed, dependency)) return false;
  }
  return true;
}

std::vector<std::string> order_by_dependencies(const std::vector<std::string>& names,
                                               const std::vector<DependencyPair>& pairs) {
  return order(names, pairs, nullptr);
}

std::vector<std::string> order_by_dependencies_ranked(const std::vector<std::string>& names,
                                                      const std::vector<DependencyPair>& pairs,
                                                      const std::vector<RankedObject>& objects) {
  return order(names, pairs, &objects);
}

std::vector<std::string> with_descendants(const std::vector<std::string>& chosen,
                                          const std::vector<DependencyPair>& parents) {
  std::vector<std::string> out;
  // Depth first, so a grandchild follows its own parent.
  const auto add = [&](const std::string& name, bool is_chosen, auto& self) -> void {
    // A descendant that was itself chosen waits for its own turn in the loop over `chosen`. The
    // check against `out` also ends the recursion when the parent pairs form a loop.
    if (contains(out, name) || (!is_chosen && contains(chosen, name))) return;
    out.push_back(name);
    for (const auto& [table, parent] : parents)
      if (parent == name) self(table, false, self);
  };
  for (const std::string& name : chosen) add(name, true, add);
  // A child chosen ahead of its parent still cannot be created before it.
  return order_by_dependencies(out, parents);
}

bool references_name(std::string_view definition, std::string_view name) {
  if (name.empty()) return false;
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(definition.data(), definition.size()));
  icu::UnicodeString needle =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()));
  text.toLower();
  needle.toLower();
  int32_t from = 0;
  while (from <= text.length()) {
    const int32_t at = text.indexOf(needle, from);
    if (at < 0) return false;
    const int32_t end = at + needle.length();
    // Both neighbours are read as whole code points, so a letter outside the BMP is not mistaken
    // for half of a surrogate pair. For "order" in "orders o, [order]" the first hit fails on the
    // "s" and the bracketed one matches.
    const bool before_ok = at == 0 || !identifier_char(text.char32At(text.moveIndex32(at, -1)));
    const bool after_ok = end >= text.length() || !identifier_char(text.char32At(end));
    if (before_ok && after_ok) return true;
    from = end;
  }
  return false;
}

}  // namespace quorsql::dump_text
