// explain_query: asks the server how it would run one statement (or, with
// `analyze`, runs it and reports what happened) and answers a QueryPlan
// whose tree comes from plan_tree.hpp. The MySQL family tries a chain of
// EXPLAIN forms because servers differ in which they accept; PostgreSQL
// answers a JSON plan; SQLite the rows of EXPLAIN QUERY PLAN.
//
// Every function may be called from any worker thread at once; nothing is
// shared but the pool registries, which guard themselves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/plan_tree.hpp"
#include "records/analysis_results.hpp"
#include "records/connection.hpp"

namespace quorsql::query {

inline constexpr std::string_view kNoQueryToExplain = "No query to explain";
inline constexpr std::string_view kExplainNoRows = "EXPLAIN returned no rows";
inline constexpr std::string_view kNoteAnalyzeTreeOnly = "analyze_tree_only";
inline constexpr std::string_view kNoteAnalyzeUnsupported = "analyze_unsupported";
inline constexpr std::string_view kNoteMssqlTabularOnly = "mssql_tabular_only";

// The statement to explain: `sql` trimmed of Unicode white space, then
// every trailing ";" taken off one after another and the end trimmed
// again. Throws Error "No query to explain" when `sql` is blank (tested
// before the semicolons go, so ";" gives an empty statement).
std::string normalize_explain_statement(std::string_view sql);

// One EXPLAIN form of the MySQL family: `prefix` + statement is sent.
struct MysqlExplainVariant {
  std::string_view prefix;
  bool json = false;      // the answer is a JSON plan document
  bool analyzed = false;  // the server executes the statement
  std::optional<std::string_view> note;
};

// The forms tried in order: without `analyze` only "EXPLAIN FORMAT=JSON";
// with it "EXPLAIN ANALYZE FORMAT=JSON", "ANALYZE FORMAT=JSON" (MariaDB),
// "EXPLAIN ANALYZE" (text tree) and, last, the plain JSON plan.
std::vector<MysqlExplainVariant> mysql_explain_variants(bool analyze);

// Runs one EXPLAIN text and answers the first cell of its first row (none
// for no row or NULL); throws Error with the driver's text.
using ExplainRunner = std::function<std::optional<std::string>(const std::string& sql)>;

// The MySQL-family chain over `run`: the first form that answers a cell
// wins; a failure or an empty answer moves on. Throws Error with the last
// form's failure ("EXPLAIN returned no rows" when it answered nothing), or
// with the JSON parser's message when the winning JSON does not parse.
records::QueryPlan explain_mysql_family(const std::string& statement, bool analyze,
                                        const ExplainRunner& run);

// The plan of a PostgreSQL answer: `plan_json` is the text of the first
// cell that `sent` produced. `raw` is that JSON written compactly with
// sorted keys; the tree comes from the "Plan" of the first element. Throws
// Error with the parser's message when the text is not JSON.
records::QueryPlan pg_query_plan(std::string sent, std::string_view plan_json, bool analyze);

// The plan of SQLite's rows: `raw` is one "id\tparent\tdetail" line per row.
records::QueryPlan sqlite_query_plan(std::string sent, const std::vector<SqlitePlanRow>& rows,
                                     bool analyze);

// The body of explain_query on the profile's engine. Throws Error with the
// user's text (normalising, pool, statement and parser failures).
records::QueryPlan explain_query(const records::Connection& conn, const std::string& database,
                                 const std::string& sql, bool analyze);

}  // namespace quorsql::query
