/*
 * Turns catalog records of indexes and foreign keys into what the destination needs. Two filters
 * decide an index's fate: one asks whether it can be rebuilt from column names, the other whether
 * its kind exists only in the MySQL family. The statement builder skips an index that fails
 * either, while the warning builder reports just those stopped by the second. Foreign keys take a
 * separate path, from one row per column to one group per constraint.
 */
#include "transfer/index_statements.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/text.hpp"
#include "engines/quote.hpp"
#include "transfer/index_names.hpp"

namespace quorsql::transfer {
namespace {

// A single blank column name rejects the whole index, since leaving out just that part would build
// a different index.
bool rebuildable(const IndexInfo& index) {
  if (is_primary_key_index(index) || index.columns.empty()) return false;
  for (const auto& c : index.columns)
    if (core::trim_ascii(c).empty()) return false;
  return true;
}

// NO ACTION is the SQL default, so it is folded, in any letter case, into the same empty value as
// a missing rule.
std::optional<std::string> rule(const std::optional<std::string>& r) {
  if (!r || core::iequals_ascii(*r, "no action")) return std::nullopt;
  return r;
}

}  // namespace

bool mysql_only_index(const IndexInfo& index, DbType destination) {
  return !records::is_mysql_family(destination) &&
         (core::iequals_ascii(index.index_type, "FULLTEXT") ||
          core::iequals_ascii(index.index_type, "SPATIAL"));
}

std::vector<std::string> dropped_index_warnings(std::string_view table,
                                                const std::vector<IndexInfo>& indexes,
                                                DbType destination) {
  std::vector<std::string> out;
  for (const auto& index : indexes)
    if (rebuildable(index) && mysql_only_index(index, destination))
      out.push_back(
          fmt::format("{} index {} of {} is not created: only MySQL and MariaDB have such indexes",
                      core::ascii_upper(index.index_type), index.name, table));
  return out;
}

std::vector<std::string> transfer_index_statements(std::string_view table,
                                                   const std::vector<IndexInfo>& indexes,
                                                   DbType source, DbType destination,
                                                   IndexNames* names) {
  std::vector<std::string> out;
  const bool mysql_dest = records::is_mysql_family(destination);
  for (const auto& index : indexes) {
    // A plain index in their place would be one the copy back refuses
    // (a key on a TEXT column without a length).
    if (!rebuildable(index) || mysql_only_index(index, destination)) continue;
    const std::string kind = core::ascii_upper(index.index_type);
    // The catalog reports a length for a SPATIAL index's column (MariaDB:
    // 32), which the server refuses to be given.
    const bool prefixes = mysql_dest && kind != "SPATIAL" && kind != "FULLTEXT";
    std::vector<std::string> cols;
    for (size_t i = 0; i < index.columns.size(); ++i) {
      std::string entry = engines::quote_ident(destination, index.columns[i]);
      // sub_parts may be shorter than columns, and a null or zero entry means the whole column.
      // Columns a, b with sub_parts 10 give a(10), b, each name quoted.
      if (prefixes && i < index.sub_parts.size() && index.sub_parts[i] && *index.sub_parts[i] != 0)
        entry += fmt::format("({})", *index.sub_parts[i]);
      cols.push_back(std::move(entry));
    }
    const char* prefix = "";
    // The kind is tested before the unique flag, so a FULLTEXT or SPATIAL index never gets UNIQUE
    // as well.
    if (kind == "SPATIAL")
      prefix = "SPATIAL ";
    else if (kind == "FULLTEXT")
      prefix = "FULLTEXT ";
    else if (index.unique)
      prefix = "UNIQUE ";
    // Reached for kept indexes only, so a skipped index takes no name from the shared names
    // object.
    const std::string name = names ? names->name(index.name, table)
                                   : transfer_index_name(index.name, table, source, destination);
    out.push_back(fmt::format("CREATE {}INDEX {} ON {} ({})", prefix,
                              engines::quote_ident(destination, name),
                              engines::quote_ident(destination, table), core::join(cols, ", ")));
  }
  return out;
}

std::vector<ForeignKeyGroup> group_foreign_keys(const std::vector<records::ForeignKeyInfo>& rows) {
  // The groups point into rows and copy nothing until the output is built.
  std::vector<std::vector<const records::ForeignKeyInfo*>> groups;
  for (const auto& r : rows) {
    // Skipping happens before a group is made, so every group holds at least one row and front()
    // is valid below.
    if (core::trim_ascii(r.column_name).empty() || core::trim_ascii(r.referenced_table).empty())
      continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
      return g.front()->table_name == r.table_name &&
             g.front()->constraint_name == r.constraint_name;
    });
    if (it == groups.end())
      groups.push_back({&r});
    else
      it->push_back(&r);
  }
  std::vector<ForeignKeyGroup> out;
  out.reserve(groups.size());
  for (auto& g : groups) {
    // Must run before front() is read: the table, rules and schema come from the row with the
    // lowest ordinal. Rows arriving with ordinals 2, 1 come out as 1, 2, and equal ordinals keep
    // their input order.
    std::stable_sort(g.begin(), g.end(), [](auto* a, auto* b) { return a->ordinal < b->ordinal; });
    ForeignKeyGroup k;
    k.table = g.front()->table_name;
    k.constraint = g.front()->constraint_name;
    k.referenced_table = g.front()->referenced_table;
    k.on_delete = rule(g.front()->on_delete);
    k.on_update = rule(g.front()->on_update);
    k.referenced_schema = g.front()->referenced_schema;
    // Both lists grow together, so position i in one pairs with position i in the other.
    for (auto* r : g) {
      k.columns.push_back(r->column_name);
      k.referenced_columns.push_back(r->referenced_column);
    }
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace quorsql::transfer
