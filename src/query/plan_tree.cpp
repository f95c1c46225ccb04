/*
 * Turns JSON plan documents and SQLite's plan rows into PlanNode trees. For the MySQL family,
 * parse_mysql_explain_json and mysql_object_nodes call each other, peeling off one wrapper at a
 * time until a table object is reached; mysql_table_node then re-enters that walk for nested
 * subqueries. The PostgreSQL walk follows "Plans", the SQLite one parent ids. One counter is
 * passed by reference through a whole walk, so moving a node's creation behind the reading of its
 * children would change the ids.
 */
#include "query/plan_tree.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "engines/number_text.hpp"

namespace quorsql::query {
namespace json = boost::json;

namespace {

// Accepts null and non-objects, so lookups can be chained without checks, as in member(member(sub,
// "cost_info"), "prefix_cost"). The pointer leads into the document and lasts only as long as it
// does.
const json::value* member(const json::value* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  return v->get_object().if_contains(key);
}
const json::value* member(const json::value& v, std::string_view key) { return member(&v, key); }

std::optional<double> parse_float_text(std::string_view s) { return core::parse_double(s); }

std::optional<double> number_at(const json::value& obj, std::string_view key) {
  return plan_number_value(member(obj, key));
}
std::optional<std::string> text_at(const json::value& obj, std::string_view key) {
  return plan_text_value(member(obj, key));
}

// Takes `from` by value so that its nodes can be moved out; document order is kept.
void append(std::vector<PlanNode>& to, std::vector<PlanNode> from) {
  for (auto& n : from) to.push_back(std::move(n));
}

// An absent figure adds no detail, which keeps "not reported" apart from a reported 0.
void add_figure(PlanNode& node, std::string name, std::optional<double> value) {
  if (value) node.details.emplace_back(std::move(name), engines::plain_double_text(*value));
}

// MariaDB 10.11 splits a table's time into the storage engine's and the
// rest; together they are the time the table took.
std::optional<double> mariadb_table_ms(const json::value& t) {
  auto table_ms = number_at(t, "r_table_time_ms");
  if (!table_ms) return std::nullopt;
  // A missing second part counts as 0, a missing first part gives no time at all. As doubles 0.1 +
  // 0.2 make 0.30000000000000004, which the rounding below brings back to 0.3.
  double sum = *table_ms + number_at(t, "r_other_time_ms").value_or(0.0);
  // The server prints nine decimals; keep the sum from growing float noise.
  if (std::isfinite(sum)) sum = std::round(sum * 1e9) / 1e9;
  return sum;
}

// MariaDB's sort step: it wraps the table or temporary table it sorts.
PlanNode mariadb_filesort_node(const json::value& v, uint64_t& counter) {
  PlanNode node = new_plan_node(counter, "filesort");
  if (auto key = text_at(v, "sort_key")) node.details.emplace_back("sort_key", *key);
  node.actual_rows = number_at(v, "r_output_rows");
  add_figure(node, "actual_ms", number_at(v, "r_total_time_ms"));
  add_figure(node, "loops", number_at(v, "r_loops"));
  // The same object is walked again, because what is sorted sits beside "sort_key" in it.
  node.children = parse_mysql_explain_json(v, counter);
  return node;
}

// The nodes of one object of a MySQL/MariaDB plan document, before
// MariaDB's block-level subqueries are added.
std::vector<PlanNode> mysql_object_nodes(const json::value& v, uint64_t& counter) {
  // The tests run in order and the first member that matches decides; its neighbours in the object
  // are then ignored, except "subqueries", which the caller reads. A query block gets no node of
  // its own.
  if (const auto* qb = member(v, "query_block")) return parse_mysql_explain_json(*qb, counter);

  static constexpr std::pair<std::string_view, std::string_view> kWrappers[] = {
      {"ordering_operation", "ordering"},
      {"grouping_operation", "grouping"},
      {"duplicates_removal", "duplicates removal"},
  };
  for (const auto& [key, label] : kWrappers) {
    if (const auto* sub = member(v, key)) {
      PlanNode node = new_plan_node(counter, std::string(label));
      // The cost is that of the operation's own "cost_info"; without one it stays empty.
      node.cost = plan_number_value(member(member(sub, "cost_info"), "prefix_cost"));
      // Wrappers nest through this call: an ordering around a grouping around a table gives three
      // nodes in one line of descent, numbered 1, 2 and 3.
      node.children = parse_mysql_explain_json(*sub, counter);
      std::vector<PlanNode> out;
      out.push_back(std::move(node));
      return out;
    }
  }

  // MariaDB's wrappers around sorted, grouped, cached and block-joined
  // reads; without them sorted and grouped plans lose every table.
  for (std::string_view key : {"read_sorted_file", "expression_cache"})
    if (const auto* sub = member(v, key)) return parse_mysql_explain_json(*sub, counter);
  if (const auto* sub = member(v, "filesort")) {
    std::vector<PlanNode> out;
    out.push_back(mariadb_filesort_node(*sub, counter));
    return out;
  }
  if (const auto* sub = member(v, "temporary_table")) {
    PlanNode node = new_plan_node(counter, "temporary table");
    node.children = parse_mysql_explain_json(*sub, counter);
    std::vector<PlanNode> out;
    out.push_back(std::move(node));
    return out;
  }
  if (const auto* sub = member(v, "block-nl-join")) {
    const auto* table = member(sub, "table");
    // A block without a table may still hold other wrappers, so it goes back to the general walk.
    if (table == nullptr) return parse_mysql_explain_json(*sub, counter);
    std::vector<PlanNode> out;
    if (auto node = mysql_table_node(*table, counter)) {
      // The join condition sits on the block, not on its table.
      if (!node->condition) node->condition = text_at(*sub, "attached_condition");
      out.push_back(std::move(*node));
    }
    return out;
  }

  if (const auto* u = member(v, "union_result")) {
    // Each member query's nodes become children here; without "query_specifications" the union
    // stands alone.
    PlanNode node = new_plan_node(counter, "union");
    if (const auto* specs = member(u, "query_specifications"))
      node.children = parse_mysql_explain_json(*specs, counter);
    std::vector<PlanNode> out;
    out.push_back(std::move(node));
    return out;
  }

  // A "nested_loop" that is not an array falls through to the table test below.
  if (const auto* loop = member(v, "nested_loop"); loop != nullptr && loop->is_array()) {
    PlanNode node = new_plan_node(counter, "nested loop");
    for (const auto& element : loop->get_array()) {
      // An element holding a table is read directly; another, such as a "block-nl-join", goes
      // through the general walk and may add several children or none.
      if (const auto* table = member(element, "table")) {
        if (auto child = mysql_table_node(*table, counter))
          node.children.push_back(std::move(*child));
      } else {
        append(node.children, parse_mysql_explain_json(element, counter));
      }
    }
    std::vector<PlanNode> out;
    out.push_back(std::move(node));
    return out;
  }

  std::vector<PlanNode> out;
  const json::value* table = member(v, "table");
  // A table object may be reached without a "table" member around it; its "table_name" then gives
  // it away.
  if (table == nullptr && member(v, "table_name") != nullptr) table = &v;
  if (table != nullptr)
    if (auto node = mysql_table_node(*table, counter)) out.push_back(std::move(*node));
  return out;
}

// Strings come out without JSON quotes, other values as their JSON text: "Inner" gives Inner, 3
// gives 3.
std::string pg_detail_text(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  core::JsonWriter w;
  w.value(v);
  return w.take();
}

// Places the rows under `parent` depth first, keeping their order among siblings. `used` is shared
// by the whole recursion; if two rows have the same id, the one placed first takes the children.
void sqlite_children(const std::vector<SqlitePlanRow>& rows, std::vector<bool>& used,
                     int64_t parent, uint64_t& counter, std::vector<PlanNode>& out) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (used[i] || rows[i].parent != parent) continue;
    // Placed once: a row that is its own ancestor cannot loop.
    used[i] = true;
    const std::string& detail = rows[i].detail;
    PlanNode node = new_plan_node(counter, detail);
    // "SCAN t" is flagged, "SCAN t USING COVERING INDEX i" is not, nor is a line that starts with
    // "SEARCH".
    if (detail.starts_with("SCAN") && detail.find("USING") == std::string::npos)
      node.warning = "full_scan";
    sqlite_children(rows, used, rows[i].id, counter, node.children);
    out.push_back(std::move(node));
  }
}

}  // namespace

PlanNode new_plan_node(uint64_t& counter, std::string label) {
  PlanNode node;
  node.id = ++counter;
  node.label = std::move(label);
  return node;
}

std::optional<std::string> plan_text_value(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case json::kind::string:
      // An empty string counts as absent, so a caller's fallback label or next key applies.
      if (v->get_string().empty()) return std::nullopt;
      return std::string(v->get_string());
    case json::kind::int64:
      return std::to_string(v->get_int64());
    case json::kind::uint64:
      return std::to_string(v->get_uint64());
    case json::kind::double_:
      return core::format_json_double(v->get_double());
    // Booleans, nulls, arrays and objects have no text here.
    default:
      return std::nullopt;
  }
}

std::optional<double> plan_number_value(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case json::kind::int64:
      // Whole numbers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(v->get_int64());
    case json::kind::uint64:
      return static_cast<double>(v->get_uint64());
    case json::kind::double_:
      return v->get_double();
    case json::kind::string:
      return parse_float_text(v->get_string());
    default:
      return std::nullopt;
  }
}

std::vector<PlanNode> parse_mysql_explain_json(const json::value& v, uint64_t& counter) {
  std::vector<PlanNode> out;
  if (v.is_array()) {
    // Arrays are flattened: the nodes of all elements join one list, and nested arrays leave no
    // level of their own.
    for (const auto& element : v.get_array())
      append(out, parse_mysql_explain_json(element, counter));
    return out;
  }
  if (!v.is_object()) return out;
  // The block's own plan is walked before its subqueries, so its nodes get the lower ids.
  out = mysql_object_nodes(v, counter);
  // MariaDB lists a block's subqueries beside its plan; they belong under it.
  if (const auto* subs = member(v, "subqueries")) {
    // Subqueries hang under the first node, the one callers take as the root; as later siblings
    // they would be dropped. If the block gave no node, they become the result themselves.
    auto nodes = parse_mysql_explain_json(*subs, counter);
    if (out.empty())
      out = std::move(nodes);
    else
      append(out.front().children, std::move(nodes));
  }
  return out;
}

std::optional<PlanNode> mysql_table_node(const json::value& t, uint64_t& counter) {
  if (!t.is_object()) return std::nullopt;
  const auto access = text_at(t, "access_type");
  const auto filtered = number_at(t, "filtered");

  PlanNode node = new_plan_node(counter, access.value_or("table"));
  node.access = access;
  node.table = text_at(t, "table_name");
  node.key = text_at(t, "key");
  // The fallbacks step in only when a figure is absent: a reported 0 is kept.
  node.rows = number_at(t, "rows_examined_per_scan");
  if (!node.rows) node.rows = number_at(t, "rows_produced_per_join");
  if (!node.rows) node.rows = number_at(t, "rows");  // MariaDB's estimate
  node.actual_rows = number_at(t, "r_rows");
  node.filtered = filtered;

  // A single total is preferred; the sum of MariaDB's two parts is used only without it.
  auto total_ms = number_at(t, "r_total_time_ms");
  if (!total_ms) total_ms = mariadb_table_ms(t);
  add_figure(node, "actual_ms", total_ms);
  add_figure(node, "loops", number_at(t, "r_loops"));
  add_figure(node, "actual_filtered", number_at(t, "r_filtered"));

  node.condition = text_at(t, "attached_condition");
  if (const auto* cost = member(t, "cost_info")) {
    // "prefix_cost" covers the join up to and including this table, "read_cost" this table's
    // reading only, so the second is just a fallback.
    node.cost = plan_number_value(member(cost, "prefix_cost"));
    if (!node.cost) node.cost = plan_number_value(member(cost, "read_cost"));
  }

  if (const auto* parts = member(t, "used_key_parts"); parts != nullptr && parts->is_array()) {
    std::string joined;
    for (const auto& p : parts->get_array()) {
      // Entries that are not strings are skipped: ["a", 1, "b"] gives "a, b", and a list without
      // strings adds no detail.
      if (!p.is_string()) continue;
      if (!joined.empty()) joined += ", ";
      joined += p.get_string();
    }
    if (!joined.empty()) node.details.emplace_back("used_key_parts", std::move(joined));
  }

  // A node carries one warning, and a full scan comes before a weak filter. `filtered` is a
  // percentage: 25 is flagged as low selectivity, exactly 30 is not.
  if (access && *access == "ALL")
    node.warning = "full_scan";
  else if (filtered && *filtered < 30.0)
    node.warning = "low_selectivity";

  // "materialized" is MariaDB's name for a derived table or a materialised
  // subquery.
  for (std::string_view key :
       {"materialized_from_subquery", "materialized", "attached_subqueries", "insert_from"})
    if (const auto* sub = member(t, key))
      append(node.children, parse_mysql_explain_json(*sub, counter));
  return node;
}

std::optional<PlanNode> parse_pg_explain_json(const json::value& v, uint64_t& counter) {
  if (!v.is_object()) return std::nullopt;
  PlanNode node = new_plan_node(counter, text_at(v, "Node Type").value_or("node"));
  node.table = text_at(v, "Relation Name");
  node.access = text_at(v, "Scan Direction");
  node.key = text_at(v, "Index Name");
  node.rows = number_at(v, "Plan Rows");
  node.actual_rows = number_at(v, "Actual Rows");
  node.cost = number_at(v, "Total Cost");
  // Only the first condition found is kept, so an index scan with both a filter and an index
  // condition shows the filter.
  node.condition = text_at(v, "Filter");
  if (!node.condition) node.condition = text_at(v, "Index Cond");
  if (!node.condition) node.condition = text_at(v, "Hash Cond");

  static constexpr std::pair<std::string_view, std::string_view> kDetails[] = {
      {"Actual Total Time", "actual_ms"},
      {"Actual Loops", "loops"},
      {"Rows Removed by Filter", "rows_removed"},
      {"Shared Hit Blocks", "shared_hit"},
      {"Shared Read Blocks", "shared_read"},
      {"Join Type", "join_type"},
      {"Sort Method", "sort_method"},
  };
  for (const auto& [key, name] : kDetails) {
    const auto* value = member(v, key);
    // A JSON null is left out, while 0, false and an empty string are kept as details.
    if (value != nullptr && !value->is_null())
      node.details.emplace_back(std::string(name), pg_detail_text(*value));
  }

  // A sequential scan is flagged whatever its size, and its row estimate is then not judged.
  if (node.label == "Seq Scan") {
    node.warning = "full_scan";
  } else if (node.rows && node.actual_rows) {
    const double estimate = *node.rows;
    const double actual = *node.actual_rows;
    // An estimate of 0 would divide by zero; the ratio 0 used instead passes neither test below,
    // so such a node gets no warning.
    const double ratio = estimate > 0 ? actual / estimate : 0.0;
    // An estimate of 10 against 500 actual rows gives 50 and is flagged; 5000 against 200 gives
    // 0.04 and is flagged too. Nodes with 100 actual rows or fewer are left alone, however far
    // off.
    if (actual > 100 && (ratio > 10 || (ratio > 0 && ratio < 0.1))) node.warning = "estimate_off";
  }

  // An entry that is not an object is skipped without using up an id.
  if (const auto* plans = member(v, "Plans"); plans != nullptr && plans->is_array())
    for (const auto& child : plans->get_array())
      if (auto c = parse_pg_explain_json(child, counter)) node.children.push_back(std::move(*c));
  return node;
}

std::optional<PlanNode> sqlite_plan_tree(const std::vector<SqlitePlanRow>& rows) {
  uint64_t counter = 0;
  std::vector<bool> used(rows.size(), false);
  std::vector<PlanNode> top;
  sqlite_children(rows, used, 0, counter, top);
  // Also reached when there are rows but none has parent 0, since the walk starts from there.
  if (top.empty()) return std::nullopt;
  if (top.size() == 1) return std::move(top.front());
  // Whether this node is needed is known only after the walk, so it takes the last id: over three
  // placed rows it is 4.
  PlanNode root = new_plan_node(counter, "query plan");
  root.children = std::move(top);
  return root;
}

}  // namespace quorsql::query
