// The table side of a sample dump: the foreign keys of a database as links
// between tables, the plan of the tables a sample involves, the order in
// which tables are written (each after the tables it refers to), the WHERE
// condition that fetches parent rows by key. The plan entry and the table
// summary are wire records (records/long_results). Pure functions: no
// database, no failure; safe from any thread. Names are compared as exact texts throughout.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "records/connection.hpp"
#include "records/long_results.hpp"
#include "records/results.hpp"

namespace quorsql::backup {

// One foreign key between two tables (a table may refer to itself).
struct FkLink {
  std::string child;
  std::vector<std::string> child_columns;  // in the constraint's order
  std::string parent;
  std::vector<std::string> parent_columns;  // position by position

  bool operator==(const FkLink&) const = default;
};

// A table of the plan; `referenced_by` holds the plan tables that refer to
// this one, each once, in the order found.
using SamplePlanEntry = records::SamplePlanTable;

// A table as written; `added_rows` are the rows that came in as parents of
// other rows.
using SampleTableSummary = records::SampleExportTable;

// One link per (table, constraint) group, groups in byte order of table
// then constraint, columns by ordinal (ties keep their input order). A
// group whose table or referenced table is not in `known` gives none.
std::vector<FkLink> group_fk_links(const std::vector<records::ForeignKeyInfo>& records,
                                   const std::set<std::string>& known);

// The selected tables in the given order, then (with `include_parents`)
// every table they reach through links, breadth first. Self-links add
// nothing. `has_pk` stays false for the caller to fill in.
std::vector<SamplePlanEntry> sample_plan_tables(const std::vector<std::string>& selected,
                                                const std::vector<FkLink>& links,
                                                bool include_parents);

// `names` reordered so that each comes after the names it refers to; in a
// cycle the first remaining name is taken. Every name is kept as often as
// it occurs.
std::vector<std::string> order_parents_first(const std::vector<std::string>& names,
                                             const std::vector<FkLink>& links);

// "col IN (v1, v2)" for one key column, "(a = v1 AND b = w1) OR (...)"
// for several; columns quoted for the engine, values (SQL literals)
// inserted unchanged. REQUIRES: at least one tuple.
std::string key_match_condition(records::DbType engine, const std::vector<std::string>& columns,
                                const std::vector<std::vector<std::string>>& tuples);

}  // namespace quorsql::backup
