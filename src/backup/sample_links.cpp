/*
 * Groups flat foreign-key records into one link per constraint, then reads those links in two
 * directions. sample_plan_tables walks from child to parent to find the tables that take part,
 * while order_parents_first holds a child back until its parents are placed. key_match_condition
 * stands apart from the links and turns a batch of key tuples into the condition that selects the
 * matching rows.
 */
#include "backup/sample_links.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "catalog/statement_pieces.hpp"
#include "core/text.hpp"
#include "dump_text/dump_text.hpp"
#include "engines/quote.hpp"

namespace quorsql::backup {

std::vector<FkLink> group_fk_links(const std::vector<records::ForeignKeyInfo>& records,
                                   const std::set<std::string>& known) {
  // std::map orders the pairs byte by byte, a proper prefix first.
  std::map<std::pair<std::string, std::string>, std::vector<const records::ForeignKeyInfo*>> groups;
  for (const auto& r : records) groups[{r.table_name, r.constraint_name}].push_back(&r);
  std::vector<FkLink> links;
  for (auto& [key, group] : groups) {
    // The loop below fills both column lists from the same record, so index i in one pairs with
    // index i in the other. Records arriving with ordinals 2, 1 are put back to 1, 2 first.
    std::stable_sort(group.begin(), group.end(),
                     [](const auto* a, const auto* b) { return a->ordinal < b->ordinal; });
    const auto* first = group.front();
    // Both table names come from the group's first record alone, so the records of one constraint
    // must agree on the referenced table.
    if (known.count(first->table_name) == 0 || known.count(first->referenced_table) == 0) continue;
    FkLink link{first->table_name, {}, first->referenced_table, {}};
    for (const auto* r : group) {
      link.child_columns.push_back(r->column_name);
      link.parent_columns.push_back(r->referenced_column);
    }
    links.push_back(std::move(link));
  }
  return links;
}

std::vector<SamplePlanEntry> sample_plan_tables(const std::vector<std::string>& selected,
                                                const std::vector<FkLink>& links,
                                                bool include_parents) {
  std::vector<SamplePlanEntry> plan;
  // A name selected twice gets two entries. Referrers are then recorded on the first one only,
  // since the search below stops there.
  for (const auto& name : selected) plan.push_back({name, true, false, {}});
  if (!include_parents) return plan;
  // Indexes, not references: entries appended during the visit move the
  // vector's storage. A table that has an entry is never appended again,
  // so cycles end.
  for (size_t i = 0; i < plan.size(); ++i) {
    const std::string child = plan[i].name;
    for (const auto& link : links) {
      if (link.child != child || link.parent == child) continue;
      auto it = std::find_if(plan.begin(), plan.end(),
                             [&](const SamplePlanEntry& e) { return e.name == link.parent; });
      if (it == plan.end()) {
        // With links a to b and b to c and only a selected, visiting a appends b (referenced by
        // a), and the same loop later reaches b and appends c (referenced by b).
        plan.push_back({link.parent, false, false, {child}});
      } else if (std::find(it->referenced_by.begin(), it->referenced_by.end(), child) ==
                 it->referenced_by.end()) {
        // A table already planned keeps its selected flag and only gains a referrer; two
        // constraints between the same pair of tables name the child once.
        it->referenced_by.push_back(child);
      }
    }
  }
  return plan;
}

std::vector<std::string> order_parents_first(const std::vector<std::string>& names,
                                             const std::vector<FkLink>& links) {
  const std::set<std::string> present(names.begin(), names.end());
  std::map<std::string, std::set<std::string>> parents;
  // A parent outside `names` would never be placed, and a self-link would make a table wait for
  // itself, so neither counts as something to wait for.
  for (const auto& l : links)
    if (l.child != l.parent && present.count(l.child) && present.count(l.parent))
      parents[l.child].insert(l.parent);

  std::vector<std::string> remaining = names, out;
  std::set<std::string> placed;
  while (!remaining.empty()) {
    // Each pass searches from the front, so the earliest ready name wins. For a, b, c where a
    // refers to c, the result is b, c, a.
    auto ready = std::find_if(remaining.begin(), remaining.end(), [&](const std::string& n) {
      auto p = parents.find(n);
      if (p == parents.end()) return true;
      return std::all_of(p->second.begin(), p->second.end(),
                         [&](const std::string& q) { return placed.count(q) != 0; });
    });
    if (ready == remaining.end()) ready = remaining.begin();  // a cycle
    // The name is copied into `placed` before the next line moves the string out.
    placed.insert(*ready);
    out.push_back(std::move(*ready));
    remaining.erase(ready);
  }
  return out;
}

std::string key_match_condition(records::DbType engine, const std::vector<std::string>& columns,
                                const std::vector<std::vector<std::string>>& tuples) {
  std::vector<std::string> quoted;
  for (const auto& c : columns) quoted.push_back(engines::quote_ident(engine, c));
  if (quoted.size() == 1) {
    std::vector<std::string> values;
    // An empty tuple becomes NULL, which keeps the list valid SQL and matches no row.
    for (const auto& t : tuples) values.push_back(t.empty() ? "NULL" : t.front());
    return quoted.front() + " IN (" + core::join(values, ", ") + ")";
  }
  return core::join(catalog::sample_parent_predicates(quoted, tuples), " OR ");
}

}  // namespace quorsql::backup
