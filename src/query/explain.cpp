/*
 * Asks an engine for the plan of one statement and turns the answer into a QueryPlan.
 * explain_query cleans the text and picks the road by the connection's engine; each road fetches
 * the raw answer and hands it to a builder. PostgreSQL and SQLite give their connection back
 * before the tree is built, while the MySQL family keeps its session until one of several EXPLAIN
 * forms has answered and been read. SQL Server stands apart: a session setting replaces the
 * EXPLAIN prefix, and its answer stays a table without a tree.
 */
#include "query/explain.hpp"

#include <boost/json/parse.hpp>

#include "connections/mysql/mysql_session.hpp"
#include "connections/pool_registry.hpp"
#include "connections/scoped_sqlite_lease.hpp"
#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "engines/mssql/mssql_client.hpp"
#include "engines/mssql/mssql_values.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "query/query_run.hpp"
#include "records/write.hpp"

namespace quorsql::query {
namespace json = boost::json;

namespace {

// Plans nest a few levels per join or subquery; the parser's default
// of 32 levels is too shallow for real ones.
json::value parse_plan_json(std::string_view text) {
  json::parse_options opts;
  opts.max_depth = 4096;
  json::error_code ec;
  json::value v = json::parse(text, ec, {}, opts);
  // This form of parse reports bad JSON through `ec` instead of throwing, so it is raised here as
  // the Error type that callers handle.
  if (ec) throw Error(ec.message());
  return v;
}

std::string compact_sorted(const json::value& v) {
  core::JsonWriter w;
  w.value(v);
  return w.take();
}

// The first cell of the plan. The extended protocol takes one statement
// only, so text after the one to explain is refused instead of run.
std::string pg_plan_text(engines::postgres::Connection& conn, const std::string& sent) {
  const engines::postgres::Result r = conn.execute_params(sent, {});
  std::optional<std::string_view> cell;
  // Reading row 0, value 0 needs both a row and a column, so both are checked first; without them
  // the cell stays empty.
  if (r.size() > 0 && !r.columns().empty()) cell = r.row(0).value(0);
  // A NULL plan is as good as none.
  if (!cell) throw Error(std::string(kExplainNoRows));
  // The cell is only a view and the result it was read from ends here, so the text is copied out.
  return std::string(*cell);
}

// Takes id, parent and detail from columns 0, 1 and 3 and passes over column 2. A missing column
// or another storage class leaves 0 or an empty text, so SQLite is not made to convert a value.
std::vector<SqlitePlanRow> sqlite_plan_rows(engines::sqlite::Statement& st) {
  std::vector<SqlitePlanRow> rows;
  const int columns = st.column_count();
  auto int_at = [&](int i) -> int64_t {
    // The bounds test comes first, so no storage class is asked of a column the answer lacks.
    return i < columns && st.storage_class(i) == SQLITE_INTEGER ? st.int64(i) : 0;
  };
  while (st.step()) {
    SqlitePlanRow row;
    row.id = int_at(0);
    row.parent = int_at(1);
    if (columns > 3 && st.storage_class(3) == SQLITE_TEXT) row.detail = std::string(st.text(3));
    rows.push_back(std::move(row));
  }
  return rows;
}

records::QueryPlan explain_sqlite(const records::Connection& conn, const std::string& statement,
                                  bool analyze) {
  std::string sent = "EXPLAIN QUERY PLAN " + statement;
  std::vector<SqlitePlanRow> rows;
  {
    // The statement is declared after the lease and so ends before it; both are gone when the tree
    // is built.
    connections::ScopedSqliteLease db(conn);
    auto st = db->prepare(sent);
    rows = sqlite_plan_rows(st);
  }
  return sqlite_query_plan(std::move(sent), rows, analyze);
}

records::QueryPlan explain_pg(const records::Connection& conn, const std::string& database,
                              const std::string& statement, bool analyze) {
  auto pool = connections::get_pg_pool(conn, database);
  std::string sent =
      (analyze ? "EXPLAIN (FORMAT JSON, ANALYZE, BUFFERS) " : "EXPLAIN (FORMAT JSON) ") + statement;
  std::string text;
  {
    auto lease = pool->acquire();
    // Asked for before the query runs, so that it also holds when the query throws.
    lease.reset_on_return();  // the explained text is the user's
    text = pg_plan_text(*lease, sent);
  }
  return pg_query_plan(std::move(sent), text, analyze);
}

records::QueryPlan explain_mysql(const records::Connection& conn, const std::string& database,
                                 const std::string& statement, bool analyze) {
  // Held for the whole chain so every form reuses its connection.
  connections::MysqlSession session(conn, database);
  session.reset_on_return();  // the explained text is the user's
  // An Error from the session leaves the lambda and is caught inside explain_mysql_family, which
  // then tries its next form on the same session.
  return explain_mysql_family(statement, analyze,
                              [&](const std::string& sql) -> std::optional<std::string> {
                                const auto rows = session.road_rows(sql).rows.rows;
                                if (rows.empty() || rows[0].empty()) return std::nullopt;
                                return rows[0][0];
                              });
}

}  // namespace

std::string normalize_explain_statement(std::string_view sql) {
  std::string_view s = core::trim_unicode_space(sql);
  if (s.empty()) throw Error(std::string(kNoQueryToExplain));
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  // Removing semicolons can bare new blanks: "SELECT 1 ;;" is "SELECT 1 " after the loop and
  // "SELECT 1" here.
  return std::string(core::trim_unicode_space_end(s));
}

// Each prefix ends with a blank because the statement is joined straight onto it. The caller stops
// at the first form that answers, so the order decides which plan the user sees.
std::vector<MysqlExplainVariant> mysql_explain_variants(bool analyze) {
  if (!analyze) return {{"EXPLAIN FORMAT=JSON ", true, false, std::nullopt}};
  // The notes mark a step down from what was asked: the third form has no JSON to build a tree
  // from, the fourth does not execute the statement.
  return {
      {"EXPLAIN ANALYZE FORMAT=JSON ", true, true, std::nullopt},
      {"ANALYZE FORMAT=JSON ", true, true, std::nullopt},
      {"EXPLAIN ANALYZE ", false, true, kNoteAnalyzeTreeOnly},
      {"EXPLAIN FORMAT=JSON ", true, false, kNoteAnalyzeUnsupported},
  };
}

records::QueryPlan explain_mysql_family(const std::string& statement, bool analyze,
                                        const ExplainRunner& run) {
  // Both lists of forms hold at least one entry, so this text is overwritten before the final
  // throw can use it.
  std::string last_error = "no EXPLAIN variant was attempted";
  for (const auto& variant : mysql_explain_variants(analyze)) {
    std::string sent = std::string(variant.prefix) + statement;
    std::optional<std::string> cell;
    try {
      cell = run(sent);
    } catch (const Error& e) {
      last_error = e.what();
      continue;
    }
    if (!cell) {
      last_error = std::string(kExplainNoRows);
      continue;
    }
    records::QueryPlan plan;
    plan.statement = std::move(sent);
    plan.raw = std::move(*cell);
    plan.analyzed = variant.analyzed;
    if (variant.note) plan.note = std::string(*variant.note);
    if (variant.json) {
      uint64_t counter = 0;
      // Parsing stands outside the try block: once a form has answered, bad JSON ends the call
      // instead of starting the next form, which could execute the statement again.
      auto nodes = parse_mysql_explain_json(parse_plan_json(plan.raw), counter);
      if (!nodes.empty()) plan.root = std::move(nodes.front());
    }
    return plan;
  }
  throw Error(last_error);
}

records::QueryPlan pg_query_plan(std::string sent, std::string_view plan_json, bool analyze) {
  const json::value doc = parse_plan_json(plan_json);
  records::QueryPlan plan;
  // Unlike the MySQL family's `raw`, which is the server's own text, this one is written anew from
  // the parsed document.
  plan.raw = compact_sorted(doc);
  // PostgreSQL wraps its plan in an array of objects. Any other shape leaves the root empty, but
  // `raw` still carries the document.
  if (doc.is_array() && !doc.get_array().empty() && doc.get_array()[0].is_object()) {
    if (const auto* p = doc.get_array()[0].get_object().if_contains("Plan")) {
      uint64_t counter = 0;
      if (auto root = parse_pg_explain_json(*p, counter)) plan.root = std::move(*root);
    }
  }
  plan.statement = std::move(sent);
  plan.analyzed = analyze;
  return plan;
}

// Rows (2, 0, "SCAN t") and (5, 0, "USE TEMP B-TREE FOR ORDER BY") give two tab-separated lines
// with no line break after the last. `raw` holds every row, including those the tree finds no
// place for.
records::QueryPlan sqlite_query_plan(std::string sent, const std::vector<SqlitePlanRow>& rows,
                                     bool analyze) {
  records::QueryPlan plan;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) plan.raw.push_back('\n');
    plan.raw += std::to_string(rows[i].id);
    plan.raw.push_back('\t');
    plan.raw += std::to_string(rows[i].parent);
    plan.raw.push_back('\t');
    plan.raw += rows[i].detail;
  }
  if (auto root = sqlite_plan_tree(rows)) plan.root = std::move(*root);
  plan.statement = std::move(sent);
  // EXPLAIN QUERY PLAN does not execute the statement, so a request to analyze changes nothing but
  // this note.
  if (analyze) plan.note = std::string(kNoteAnalyzeUnsupported);
  return plan;
}

namespace {

// SQL Server gives its plan as rows while SHOWPLAN_ALL is on; the statement
// itself is not run, with or without `analyze`.
records::QueryPlan explain_mssql(const records::Connection& conn, const std::string& database,
                                 const std::string& statement) {
  namespace ms = engines::mssql;
  ms::MssqlClient client = ms::mssql_connect(conn, database);
  // SQL Server wants this setting in a batch of its own. A failure here must leave the function,
  // as it does: without the setting the next call would execute the statement.
  ms::mssql_execute(client, "SET SHOWPLAN_ALL ON");
  std::vector<ms::Row> rows;
  // Keeps the statement's error until the setting has been turned off again; it is thrown after
  // that.
  std::optional<Error> failure;
  try {
    rows = ms::mssql_query_rows(client, statement);
  } catch (const Error& e) {
    failure = e;
  }
  try {
    ms::mssql_execute(client, "SET SHOWPLAN_ALL OFF");
  } catch (const Error&) {
    // The client is closed right after; its session setting goes with it.
  }
  if (failure) throw *failure;
  records::QueryResult table;
  // Column names and types come from the first row, so an answer without rows has no headings
  // either.
  if (!rows.empty() && rows.front().columns)
    for (const auto& c : *rows.front().columns) {
      table.columns.push_back(c.name);
      table.column_types.push_back(ms::tds_type_name(c.type));
    }
  for (const auto& r : rows) {
    records::Row cells;
    cells.reserve(r.cells.size());
    for (const auto& c : r.cells) cells.push_back(ms::mssql_cell_text(c));
    table.rows.push_back(std::move(cells));
  }
  table.rows_total = table.rows.size();
  records::QueryPlan plan;
  // Shows the two batches as one text, although they were sent separately.
  plan.statement = "SET SHOWPLAN_ALL ON\n" + statement;
  plan.note = std::string(kNoteMssqlTabularOnly);
  plan.tabular = std::move(table);
  return plan;
}

}  // namespace

records::QueryPlan explain_query(const records::Connection& conn, const std::string& database,
                                 const std::string& sql, bool analyze) {
  // Done before an engine is chosen, so a blank text fails without opening a connection.
  const std::string statement = normalize_explain_statement(sql);
  switch (conn.db_type) {
    case records::DbType::postgres:
      return explain_pg(conn, database, statement, analyze);
    case records::DbType::sqlite:
      return explain_sqlite(conn, statement, analyze);
    case records::DbType::mssql:
      return explain_mssql(conn, database, statement);
    default:
      // Every engine not named above is treated as MySQL family; a new DbType lands here unless it
      // gets its own case.
      return explain_mysql(conn, database, statement, analyze);
  }
}

}  // namespace quorsql::query
