// Plan trees from the servers' EXPLAIN answers: the JSON plan documents of
// MySQL and MariaDB (also MariaDB's ANALYZE figures), the JSON plans of
// PostgreSQL and the rows of SQLite's EXPLAIN QUERY PLAN, each turned into
// one tree of records::PlanNode with the server's figures and at most one
// warning per node ("full_scan", "low_selectivity", "estimate_off").
//
// Pure functions of their input: they never fail and report nothing; what
// they do not recognise is left out of the tree. Safe from any thread.
//
// Numbering: a parse owns one counter starting at 0; creating a node
// increments it and takes the new value as the node's id, and a node is
// created before its children are read, so ids run from 1 in pre-order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "records/analysis_results.hpp"

namespace quorsql::query {

using records::PlanNode;

// A node numbered from `counter` (incremented first) with `label`; every
// optional field absent, no details, no children.
PlanNode new_plan_node(uint64_t& counter, std::string label);

// A non-empty JSON string as it stands; a JSON number as its JSON text
// ("7", "12.0", "1e16"); anything else, and nullptr, gives none.
std::optional<std::string> plan_text_value(const boost::json::value* v);

// A JSON number as a double; a JSON string that reads whole as a decimal
// float ("1.20", "1e5", "inf"; no blanks around it) as that float; anything
// else, and nullptr, gives none.
std::optional<double> plan_number_value(const boost::json::value* v);

// The MySQL/MariaDB plan document `v` walked into its nodes, in document
// order. The caller takes the first node as the root; an empty list means
// no tree.
std::vector<PlanNode> parse_mysql_explain_json(const boost::json::value& v, uint64_t& counter);

// The node of one MySQL "table" object (with its subqueries as children),
// or none when `v` is not an object.
std::optional<PlanNode> mysql_table_node(const boost::json::value& v, uint64_t& counter);

// The node of one PostgreSQL plan object (the value under "Plan") with its
// sub-plans, or none when `v` is not an object.
std::optional<PlanNode> parse_pg_explain_json(const boost::json::value& v, uint64_t& counter);

// One row of SQLite's EXPLAIN QUERY PLAN; parent 0 for a top-level line.
struct SqlitePlanRow {
  int64_t id = 0;
  int64_t parent = 0;
  std::string detail;

  bool operator==(const SqlitePlanRow&) const = default;
};

// The tree of the rows: none for no rows, the one top-level node, or a
// "query plan" node (numbered last) over several top-level nodes. A row is
// placed at most once, so rows that do not form a tree still end.
std::optional<PlanNode> sqlite_plan_tree(const std::vector<SqlitePlanRow>& rows);

}  // namespace quorsql::query
