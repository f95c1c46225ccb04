/*
 * Reads the source's inheritance and partition links once, then works out from them which rows
 * each chosen table brings and which statements tie the copies together again. Links are walked by
 * oid, since names are blank outside the current schema; names serve for lookups by table and for
 * the SQL. Nearly every answer turns on whether an oid belongs to a chosen table, so the same
 * table can get another scope or lose its partition key when the choice changes. A table without a
 * known oid is treated as a plain one.
 */
#include "transfer/table_hierarchy.hpp"

#include <algorithm>
#include <set>

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "engines/quote.hpp"

namespace quorsql::transfer {

using records::DbType;

namespace {

std::string q(std::string_view name) { return engines::quote_ident(DbType::postgres, name); }

}  // namespace

std::string TableHierarchy::read_failed_note(std::string_view error) {
  return "hierarchyReadFailed: " + std::string(error);
}

// Links are read from all schemas, so that a chain passing through another schema stays whole;
// only the names are limited to the current one.
TableHierarchy TableHierarchy::read(const records::Connection& source, const std::string& database,
                                    const std::vector<std::string>& tables) {
  if (source.db_type != DbType::postgres || tables.empty()) return {};
  // Indexes of partitioned tables inherit too; only tables carry rows.
  const auto links = catalog::pg_rows(
      source, database,
      "SELECT c.oid::text, CASE WHEN cn.nspname = current_schema() THEN c.relname ELSE '' END, "
      "p.oid::text, CASE WHEN pn.nspname = current_schema() THEN p.relname ELSE '' END, "
      "c.relispartition::text, COALESCE(pg_get_expr(c.relpartbound, c.oid), '') "
      "FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
      "JOIN pg_namespace cn ON cn.oid = c.relnamespace JOIN pg_class p ON p.oid = i.inhparent "
      "JOIN pg_namespace pn ON pn.oid = p.relnamespace WHERE c.relkind IN ('r', 'p', 'f') "
      "ORDER BY c.oid");
  // Without links the empty value does: every lookup then finds no oid, and each table is read
  // whole.
  if (links.rows.empty()) return {};
  const auto names = catalog::pg_rows(
      source, database,
      "SELECT c.relname, c.oid::text, COALESCE(pg_get_partkeydef(c.oid), '') FROM pg_class c "
      "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND "
      "c.relkind IN ('r', 'p', 'f')");
  // The fields follow HierarchyLink's order, not the query's, hence the crossed column numbers. A
  // boolean cast to text reads "true" in PostgreSQL, not "t".
  std::vector<HierarchyLink> out;
  for (const auto& r : links.rows)
    out.push_back({catalog::text_at(r, 1), catalog::text_at(r, 0), catalog::text_at(r, 3),
                   catalog::text_at(r, 2), catalog::text_at(r, 4) == "true",
                   catalog::text_at(r, 5)});
  std::map<std::string, std::string> oids;
  std::map<std::string, std::string> keys;
  for (const auto& r : names.rows) {
    oids[catalog::text_at(r, 0)] = catalog::text_at(r, 1);
    // Only partitioned tables get an entry, so the presence of an oid here later serves as the
    // test for one.
    if (!catalog::text_at(r, 2).empty()) keys[catalog::text_at(r, 1)] = catalog::text_at(r, 2);
  }
  return TableHierarchy(std::move(out), std::move(oids), std::move(keys), tables);
}

TableHierarchy::TableHierarchy(std::vector<HierarchyLink> links,
                               std::map<std::string, std::string> name_oids,
                               std::map<std::string, std::string> partition_keys,
                               const std::vector<std::string>& tables)
    : links_(std::move(links)), partition_keys_(std::move(partition_keys)) {
  // Names match exactly, case included. From here on, having an entry in name_oids_ means being
  // chosen.
  for (const auto& t : tables)
    if (auto it = name_oids.find(t); it != name_oids.end()) name_oids_[t] = it->second;
}

std::optional<std::string> TableHierarchy::oid_of(const std::string& table) const {
  auto it = name_oids_.find(table);
  if (it == name_oids_.end()) return std::nullopt;
  return it->second;
}

bool TableHierarchy::chosen_oid(const std::string& oid) const {
  return std::any_of(name_oids_.begin(), name_oids_.end(),
                     [&](const auto& e) { return e.second == oid; });
}

// Walks down with a stack and lists each oid once, even where a table inherits from several
// parents; scope relies on that when it compares sizes.
std::vector<std::string> TableHierarchy::descendants(const std::string& oid) const {
  std::vector<std::string> out;
  std::vector<std::string> todo{oid};
  while (!todo.empty()) {
    const auto at = todo.back();
    todo.pop_back();
    for (const auto& l : links_)
      if (l.parent_oid == at && std::find(out.begin(), out.end(), l.child_oid) == out.end()) {
        out.push_back(l.child_oid);
        todo.push_back(l.child_oid);
      }
  }
  return out;
}

// Say P has children A and B, and B has child C. With P and B chosen, the excluded oids are those
// of B and C, so P's read still takes in A's rows. With A chosen too, all three are excluded and
// the read becomes ONLY. With P alone nothing is excluded and the plain read stands.
RowScope TableHierarchy::scope(const std::string& table) const {
  const auto oid = oid_of(table);
  if (!oid) return {};
  const auto all = descendants(*oid);
  // A copied descendant brings its own subtree; the rest stays the parent's.
  std::set<std::string> excluded;
  for (const auto& d : all)
    if (chosen_oid(d)) {
      excluded.insert(d);
      for (const auto& below : descendants(d)) excluded.insert(below);
    }
  if (excluded.empty()) return {};
  // Everything excluded is itself a descendant, so equal sizes mean equal sets.
  if (excluded.size() == all.size()) return {true, {}};
  return {false, std::vector<std::string>(excluded.begin(), excluded.end())};
}

std::vector<std::string> TableHierarchy::child_rows_from(const std::string& table) const {
  std::vector<std::string> out;
  const auto oid = oid_of(table);
  if (!oid || scope(table).only) return out;
  const auto excluded = scope(table).excluded_oids;
  for (const auto& d : descendants(*oid)) {
    if (std::find(excluded.begin(), excluded.end(), d) != excluded.end()) continue;
    // The links of one child all carry the same name, so the first is enough; without the break a
    // child of two parents would be listed twice.
    for (const auto& l : links_)
      if (l.child_oid == d) {
        out.push_back(l.child);
        break;
      }
  }
  return out;
}

bool TableHierarchy::in_hierarchy(const std::string& table) const {
  const auto oid = oid_of(table);
  return oid && std::any_of(links_.begin(), links_.end(), [&](const HierarchyLink& l) {
           return l.child_oid == *oid || l.parent_oid == *oid;
         });
}

// Tested from the top down: a partition that is itself partitioned must keep its own key as well,
// so one leaf left out flattens every level above it. With partitions s1 and s2 and only s1
// chosen, the parent gets no key.
std::optional<std::string> TableHierarchy::kept_partition_key(const std::string& table) const {
  const auto oid = oid_of(table);
  if (!oid) return std::nullopt;
  auto key = partition_keys_.find(*oid);
  if (key == partition_keys_.end()) return std::nullopt;
  // A partitioned table holds no rows of its own: it stays one only when
  // every partition comes along to hold them.
  for (const auto& l : links_) {
    if (l.parent_oid != *oid) continue;
    if (!chosen_oid(l.child_oid)) return std::nullopt;
    if (partition_keys_.count(l.child_oid) && !kept_partition_key(l.child)) return std::nullopt;
  }
  return key->second;
}

// Pairs come in the order of the children's names. A child with several parents can yield several.
std::vector<std::pair<std::string, std::string>> TableHierarchy::tie_statements() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [child, oid] : name_oids_) {
    for (const auto& l : links_) {
      if (l.child_oid != oid) continue;
      if (l.partition) {
        if (chosen_oid(l.parent_oid) && kept_partition_key(l.parent))
          out.emplace_back(child, fmt::format("ALTER TABLE {} ATTACH PARTITION {} {}", q(l.parent),
                                              q(child), l.bound));
        // A partition is attached or left as a plain table; it never falls through to INHERIT.
        continue;
      }
      // Up through parents that are not copied, to the nearest that is.
      const HierarchyLink* up = &l;
      // With G above P above C and only G and C chosen, the climb starts at the link to P, moves
      // to P's own link and ends at G, giving C INHERIT G. The set of visited oids keeps the loop
      // finite.
      std::set<std::string> seen;
      while (up && !chosen_oid(up->parent_oid) && seen.insert(up->parent_oid).second) {
        const auto parent = up->parent_oid;
        up = nullptr;
        for (const auto& above : links_)
          if (above.child_oid == parent && !above.partition) up = &above;
      }
      // The climb also ends when no plain parent is left, so the result is tested again.
      if (up && chosen_oid(up->parent_oid))
        out.emplace_back(child, fmt::format("ALTER TABLE {} INHERIT {}", q(child), q(up->parent)));
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> TableHierarchy::untie_statements() const {
  std::vector<std::pair<std::string, std::string>> out;
  // A partition goes with its dropped parent; only plain children hold on.
  for (const auto& l : links_)
    if (!l.partition && chosen_oid(l.child_oid) && chosen_oid(l.parent_oid))
      out.emplace_back(l.child,
                       fmt::format("ALTER TABLE {} NO INHERIT {}", q(l.child), q(l.parent)));
  return out;
}

std::vector<std::string> TableHierarchy::notes(const std::string& table, DbType source,
                                               DbType destination) const {
  std::vector<std::string> out;
  if (!in_hierarchy(table)) return out;
  if (!child_rows_from(table).empty()) out.push_back("childRowsIncluded");
  bool flattened = source != DbType::postgres || destination != DbType::postgres;
  if (!flattened) {
    // The oid is surely there, as in_hierarchy has just found it.
    const auto oid = oid_of(table);
    if (partition_keys_.count(*oid) && !kept_partition_key(table)) flattened = true;
    // A partition is flattened along with a copied parent that lost its key, although nothing
    // changed in the partition itself.
    for (const auto& l : links_)
      if (l.child_oid == *oid && l.partition && chosen_oid(l.parent_oid) &&
          !kept_partition_key(l.parent))
        flattened = true;
  }
  if (flattened) out.push_back("hierarchyFlattened");
  return out;
}

}  // namespace quorsql::transfer
