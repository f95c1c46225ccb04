/*
 * Builds two in-memory tables from information_schema, the collations the source uses with their
 * tables and the collations the destination offers, then reports each used one that is not
 * offered. check_transfer_collations runs the queries and turns a failed read into error text,
 * while collation_issues does the comparison without any connection. The demand is read first, so
 * the destination is not queried when nothing is needed. Names are matched without regard to ASCII
 * case, and suggest_collation picks the proposal for each missing one.
 */
#include "transfer/collation_check.hpp"

#include <algorithm>
#include <map>

#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/rows.hpp"
#include "transfer/collation_suggestion.hpp"

namespace quorsql::transfer {
namespace {

using Demand = std::map<std::string, std::vector<std::string>>;

std::string cell(const std::vector<std::string>& row, size_t i) {
  return i < row.size() ? row[i] : "";
}

// The map orders its keys by bytes, so its own lookup would miss a name that differs only in case;
// hence the walk over the entries.
bool has_key_ci(const Demand& demand, const std::string& name) {
  for (const auto& [k, v] : demand)
    if (core::iequals_ascii(k, name)) return true;
  return false;
}

dump_text::TextRows run(const records::Connection& conn, const std::string& database,
                        const char* sql, const std::vector<std::string>& binds) {
  return dump_text::mysql_query_rows(conn, database, sql, binds);
}

// May be called repeatedly on one catalogue: a name already present keeps its first entry,
// including its default flag. Rows lacking a name or character set are skipped, since an entry is
// found by both.
void add_catalogue_rows(std::vector<DestCollation>& catalogue, const dump_text::TextRows& rows) {
  for (const auto& row : rows) {
    DestCollation c{cell(row, 0), cell(row, 1), core::iequals_ascii(cell(row, 2), "yes")};
    if (c.name.empty() || c.charset.empty()) continue;
    const bool known = std::any_of(catalogue.begin(), catalogue.end(), [&](const DestCollation& d) {
      return core::iequals_ascii(d.name, c.name);
    });
    if (!known) catalogue.push_back(std::move(c));
  }
}

}  // namespace

std::vector<records::CollationIssue> collation_issues(const Demand& demand,
                                                      const std::vector<DestCollation>& catalogue) {
  std::vector<records::CollationIssue> out;
  for (const auto& [collation, tables] : demand) {
    const bool present =
        std::any_of(catalogue.begin(), catalogue.end(),
                    [&](const DestCollation& d) { return core::iequals_ascii(d.name, collation); });
    if (present) continue;
    records::CollationIssue issue;
    issue.collation = collation;
    // The character set is the text before the first underscore: "utf8mb4_0900_ai_ci" gives
    // "utf8mb4". A name without one, such as "binary", is taken whole, because substr accepts npos
    // as its length.
    issue.charset = collation.substr(0, collation.find('_'));
    issue.tables = tables;
    std::optional<std::string> default_name;
    for (const auto& d : catalogue) {
      if (!core::iequals_ascii(d.charset, issue.charset)) continue;
      issue.available.push_back(d.name);
      if (d.is_default && !default_name) default_name = d.name;
    }
    // Sorted before the call because suggest_collation falls back to the first element, which
    // makes that fallback independent of the server's row order.
    std::sort(issue.available.begin(), issue.available.end());
    issue.suggested = suggest_collation(collation, issue.available, default_name);
    // Moves the proposal to the front of the list. Erasing it first keeps it from appearing twice;
    // the rest stay sorted.
    if (issue.suggested) {
      std::erase(issue.available, *issue.suggested);
      issue.available.insert(issue.available.begin(), *issue.suggested);
    }
    out.push_back(std::move(issue));
  }
  return out;
}

CollationCheck check_transfer_collations(const records::Connection& source,
                                         const std::string& source_db,
                                         const std::vector<std::string>& tables,
                                         const records::Connection& destination,
                                         const std::vector<std::string>& extra_collations,
                                         bool compare_source, bool column_collations) {
  if (!records::is_mysql_family(destination.db_type) ||
      (!compare_source && !column_collations && extra_collations.empty()))
    return {};
  Demand demand;
  // Rows (table, collation) of the source: each wanted table once under
  // each collation it uses.
  const auto add_demand = [&](const char* sql) {
    for (const auto& row : run(source, source_db, sql, {source_db})) {
      const std::string name = cell(row, 0);
      const std::string collation = cell(row, 1);
      if (collation.empty()) continue;
      const bool wanted = std::any_of(tables.begin(), tables.end(), [&](const std::string& t) {
        return core::iequals_ascii(t, name);
      });
      if (!wanted) continue;
      auto& users = demand[collation];
      // A table can arrive twice under one collation, once from its own default and once from its
      // columns, so the list is checked before adding.
      if (std::find(users.begin(), users.end(), name) == users.end()) users.push_back(name);
    }
  };
  try {
    if (compare_source)
      add_demand(
          "SELECT TABLE_NAME, TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
          "?");
    // Columns keep their own collations within the family.
    if (column_collations)
      add_demand(
          "SELECT DISTINCT TABLE_NAME, COLLATION_NAME FROM information_schema.COLUMNS WHERE "
          "TABLE_SCHEMA = ? AND COLLATION_NAME IS NOT NULL");
  } catch (const std::exception& e) {
    // Whatever demand was gathered before the failure is dropped, so a partial answer never looks
    // complete.
    return {{}, e.what()};
  }
  // The bare subscript creates an entry with no tables, so an extra collation still yields an
  // issue, with an empty table list.
  for (const auto& extra : extra_collations)
    if (!has_key_ci(demand, extra)) demand[extra];
  if (demand.empty()) return {};

  std::vector<DestCollation> catalogue;
  try {
    add_catalogue_rows(catalogue, run(destination, "",
                                      "SELECT COLLATION_NAME, CHARACTER_SET_NAME, IS_DEFAULT FROM "
                                      "information_schema.COLLATIONS",
                                      {}));
  } catch (const std::exception& e) {
    // Without the catalogue each demanded collation would seem missing, so this failure ends the
    // check.
    return {{}, e.what()};
  }
  try {
    // MariaDB lists its uca1400 collations in COLLATIONS without a character set prefix; their
    // full names, such as "utf8mb4_uca1400_ai_ci", come from this table. Rows are added only once
    // the query has succeeded, so a refusal leaves the first list intact.
    add_catalogue_rows(catalogue,
                       run(destination, "",
                           "SELECT FULL_COLLATION_NAME, CHARACTER_SET_NAME, IS_DEFAULT FROM "
                           "information_schema.COLLATION_CHARACTER_SET_APPLICABILITY",
                           {}));
  } catch (const std::exception&) {
    // Servers without this column refuse the statement; their first list is whole.
  }
  return {collation_issues(demand, catalogue), std::nullopt};
}

}  // namespace quorsql::transfer
