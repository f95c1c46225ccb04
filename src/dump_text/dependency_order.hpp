// Creation order of objects whose definitions use each other: each name
// after the names it depends on, catalog order kept otherwise, cycles broken
// at their earliest name. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorsql::dump_text {

// (dependent, dependency): the first uses the second.
using DependencyPair = std::pair<std::string, std::string>;

// An object with the SQL Server type code that ranks it (functions "FN",
// "IF", "TF" first, views "V" next, everything else last).
struct RankedObject {
  std::string key;
  std::string type_code;
};

// True when every dependency of `candidate` that is among `names` (and is
// not the candidate itself) is already in `placed`.
bool dependencies_satisfied(const std::vector<std::string>& names,
                            const std::vector<DependencyPair>& pairs,
                            const std::vector<std::string>& placed, const std::string& candidate);

// The names, each once, every one after its dependencies; the earliest
// ready name goes next, the first remaining one when none is ready.
std::vector<std::string> order_by_dependencies(const std::vector<std::string>& names,
                                               const std::vector<DependencyPair>& pairs);
// The same, taking the ready name of lowest rank first.
std::vector<std::string> order_by_dependencies_ranked(const std::vector<std::string>& names,
                                                      const std::vector<DependencyPair>& pairs,
                                                      const std::vector<RankedObject>& objects);

// `chosen` with the tables that inherit from or are partitions of a chosen
// one, at any depth, each added right after its parent unless chosen
// already; then every table after its parents, whatever order they were
// chosen in. `parents` holds (table, parent) pairs.
std::vector<std::string> with_descendants(const std::vector<std::string>& chosen,
                                          const std::vector<DependencyPair>& parents);

// True when `name` occurs in `definition` as a whole identifier, letter
// case ignored (full Unicode lower case). REQUIRES: name is not empty.
bool references_name(std::string_view definition, std::string_view name);

}  // namespace quorsql::dump_text
