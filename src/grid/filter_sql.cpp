/*
 * Turns the grid's filter and sort into the text of a WHERE and an ORDER BY plus the parameters
 * they use. apply_grid_filter reads the table's columns, build_filter_where matches the requested
 * names against them, and a Builder makes the fragments while collecting values. Filter values go
 * out as parameters, never as SQL text, and column names are quoted as the catalog spells them.
 * Placeholders must appear in the text in the order their values were pushed. where_clause and
 * order_by_clause add the keywords last.
 */
#include "grid/filter_sql.hpp"

#include <fmt/core.h>

#include "catalog/columns.hpp"
#include "catalog/text_rules.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "grid/statements.hpp"
#include "grid/table_facts.hpp"

namespace quorsql::grid {
namespace {

using records::FilterOp;

// Whole words are compared, not prefixes, so a type such as "interval" is not taken for "int".
bool is_integer_column(std::string_view col_type) {
  static constexpr std::string_view kWords[] = {"tinyint", "smallint", "mediumint",
                                                "int",     "integer",  "bigint"};
  const std::string t = engines::declared_type_word(col_type);
  for (auto w : kWords)
    if (t == w) return true;
  return false;
}

// Tells whether a declared type may be written into a CAST, since a type name cannot be a
// parameter. "numeric(10,2)" and "timestamp with time zone" pass; "integer[]" and names with
// capitals, quotes or underscores do not, and are compared as text instead. The json and xml types
// are kept out because PostgreSQL has no equality operator for either; the substring test catches
// jsonb as well.
bool is_cast_safe(std::string_view t) {
  if (t.empty()) return false;
  if (t.find("json") != std::string_view::npos || t.find("xml") != std::string_view::npos)
    return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
                    c == ')' || c == ',';
    if (!ok) return false;
  }
  return true;
}

// Lives for one build_filter_where call. Methods that push change params, so calling one and
// dropping its result would leave a parameter without a placeholder.
class Builder {
 public:
  explicit Builder(DbType engine) : engine_(engine) {}

  std::string quoted(const ColumnInfo& c) const { return engines::quote_ident(engine_, c.name); }

  // Text columns stay bare; others are cast with the type name the engine accepts. On SQL Server
  // the MAX matters: a CAST to NVARCHAR without a length cuts the text at 30 characters.
  std::string text_expr(const ColumnInfo& c) const {
    const std::string q = quoted(c);
    if (is_text_type(c.col_type)) return q;
    if (records::is_mysql_family(engine_)) return fmt::format("CAST({} AS CHAR)", q);
    if (engine_ == DbType::mssql) return fmt::format("CAST({} AS NVARCHAR(MAX))", q);
    return fmt::format("CAST({} AS TEXT)", q);
  }

  // The comparison side and the cast type its parameters take.
  std::pair<std::string, std::optional<std::string>> compare_expr(const ColumnInfo& c) const {
    // Only PostgreSQL needs the care, as it does not compare an integer with text by itself. An
    // integer column gives its name and "integer", a text column gives its name and no cast, and a
    // type that fails is_cast_safe is cast to text itself, so < and > then follow text order.
    const std::string q = quoted(c);
    if (engine_ != DbType::postgres || is_text_type(c.col_type)) return {q, std::nullopt};
    const std::string t(core::trim_ascii(c.col_type));
    if (is_cast_safe(t)) return {q, t};
    return {fmt::format("CAST({} AS TEXT)", q), std::nullopt};
  }

  // The value is added before the size is read, so the first placeholder gets number 1.
  std::string push(std::string value) {
    params.push_back(std::move(value));
    return catalog::placeholder_for(params.size(), engine_);
  }

  // The cast goes on the parameter and not on the column, which leaves an index on the column
  // usable.
  std::string push_cast(std::string value, const std::optional<std::string>& cast) {
    std::string p = push(std::move(value));
    return cast ? fmt::format("CAST({} AS {})", p, *cast) : p;
  }

  // A comparison value of column `c`. On the MySQL family an integer column
  // compared with a text value converts every row's value to compare it,
  // which slows a filtered count over many rows by a fifth; a value that is
  // an integer is cast to one, so integers are compared. Any other text
  // keeps the server's own comparison.
  std::string push_compared(const ColumnInfo& c, std::string value,
                            const std::optional<std::string>& cast) {
    if (records::is_mysql_family(engine_) && is_integer_column(c.col_type)) {
      // Signed is tried first: "-5" is cast to SIGNED, while "18446744073709551615" is too large
      // for int64_t and falls to UNSIGNED below. "1.5" fits neither and stays text.
      if (core::parse_integer<int64_t>(value))
        return fmt::format("CAST({} AS SIGNED)", push(std::move(value)));
      if (core::parse_integer<uint64_t>(value))
        return fmt::format("CAST({} AS UNSIGNED)", push(std::move(value)));
    }
    return push_cast(std::move(value), cast);
  }

  // The escape character here must be the one escape_like_pattern inserts. ILIKE ignores case on
  // PostgreSQL; elsewhere LIKE follows the engine's own case rules. A NULL column matches neither
  // LIKE nor NOT LIKE.
  std::string like(const ColumnInfo& c, std::string pattern, bool negated) {
    const std::string t = text_expr(c);
    const std::string p = push(std::move(pattern));
    return fmt::format("{} {}{} {} ESCAPE '!'", t, negated ? "NOT " : "",
                       engine_ == DbType::postgres ? "ILIKE" : "LIKE", p);
  }

  std::string escaped(std::string_view v) const { return escape_like_pattern(v, engine_); }

  // In placeholder order; build_filter_where moves it out once the last condition is built.
  std::vector<std::string> params;

 private:
  DbType engine_;
};

// An exact match wins over one that differs in case, so with both "ID" and "id" present each can
// be reached. The result refers into `columns`, which must outlive it.
const ColumnInfo& find_column(const std::vector<ColumnInfo>& columns, const std::string& name) {
  for (const auto& c : columns)
    if (c.name == name) return c;
  for (const auto& c : columns)
    if (core::iequals_ascii(c.name, name)) return c;
  throw Error::format("Unknown column: {}", name);
}

using core::join;

// A search of only blanks counts as none.
bool has_search(const std::optional<GridFilter>& f) {
  return f && f->search && !core::trim_ascii(*f->search).empty();
}

}  // namespace

// Makes the text match literally: "50%_a!" becomes "50!%!_a!!". On SQL Server "[" opens a
// character set, so it is escaped there too.
std::string escape_like_pattern(std::string_view text, DbType engine) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '!' || c == '%' || c == '_' || (c == '[' && engine == DbType::mssql))
      out.push_back('!');
    out.push_back(c);
  }
  return out;
}

// For "50%", starts gives "50!%%": an escaped percent sign, then the wildcard. like and notlike
// share the last form, as the caller adds the NOT.
std::string like_pattern(FilterOp op, std::string_view value, DbType engine) {
  const std::string v = escape_like_pattern(value, engine);
  if (op == FilterOp::starts) return v + "%";
  if (op == FilterOp::ends) return "%" + v;
  return "%" + v + "%";
}

FilterSql build_filter_where(const std::optional<GridFilter>& filter,
                             const std::optional<GridSort>& sort,
                             const std::vector<ColumnInfo>& columns, DbType engine) {
  Builder b(engine);
  std::vector<std::string> conds;
  if (has_search(filter)) {
    const std::string pattern = fmt::format("%{}%", b.escaped(core::trim_ascii(*filter->search)));
    std::vector<std::string> ors;
    // Each column pushes its own copy of the pattern, so a search over three columns adds three
    // parameters.
    for (const auto& c : columns)
      if (!is_binary_type(c.col_type)) ors.push_back(b.like(c, pattern, false));
    // With nothing but binary columns the search must match no row; leaving the condition out
    // would show them all. The parentheses are needed because AND binds tighter than OR.
    conds.push_back(ors.empty() ? "1 = 0" : fmt::format("({})", join(ors, " OR ")));
  }
  if (filter) {
    for (const auto& cond : filter->conditions) {
      const ColumnInfo& c = find_column(columns, cond.column);
      const std::string q = b.quoted(c);
      auto [cmp, cast] = b.compare_expr(c);
      // The value is pushed when this is called, so the cases that take no value add no parameter.
      auto compare = [&](const char* op) {
        return fmt::format("{} {} {}", cmp, op, b.push_compared(c, cond.value, cast));
      };
      switch (cond.op) {
        case FilterOp::eq:
          conds.push_back(compare("="));
          break;
        case FilterOp::ne:
          // Rows where the column is NULL do not match <>, by SQL's rules for NULL.
          conds.push_back(compare("<>"));
          break;
        case FilterOp::lt:
          conds.push_back(compare("<"));
          break;
        case FilterOp::gt:
          conds.push_back(compare(">"));
          break;
        case FilterOp::le:
          conds.push_back(compare("<="));
          break;
        case FilterOp::ge:
          conds.push_back(compare(">="));
          break;
        case FilterOp::like:
        case FilterOp::notlike:
        case FilterOp::starts:
        case FilterOp::ends:
          conds.push_back(
              b.like(c, like_pattern(cond.op, cond.value, engine), cond.op == FilterOp::notlike));
          break;
        case FilterOp::null:
          conds.push_back(q + " IS NULL");
          break;
        case FilterOp::notnull:
          conds.push_back(q + " IS NOT NULL");
          break;
        case FilterOp::empty:
          // The text form is compared because MySQL finds the number 0 equal to '', which would
          // count zeros as empty, and PostgreSQL cannot read '' as a number.
          conds.push_back(fmt::format("({} IS NULL OR {} = '')", q, b.text_expr(c)));
          break;
        case FilterOp::notempty:
          conds.push_back(fmt::format("({} IS NOT NULL AND {} <> '')", q, b.text_expr(c)));
          break;
        case FilterOp::inlist:
        case FilterOp::notinlist: {
          std::vector<std::string> ph;
          // Pieces are trimmed and pushed one by one, so "1, 2" gives two parameters. The
          // single-value comparisons above keep the blanks of their value.
          for (const auto& piece : catalog::split_commas(cond.value))
            ph.push_back(b.push_compared(c, std::string(core::trim_ascii(piece)), cast));
          conds.push_back(fmt::format(
              "{} {}IN ({})", cmp, cond.op == FilterOp::notinlist ? "NOT " : "", join(ph, ", ")));
          break;
        }
      }
    }
  }
  FilterSql out;
  if (sort) {
    const ColumnInfo& c = find_column(columns, sort->column);
    // Sorts by the column itself and not its text form, so 9 comes before 10 in a numeric column.
    out.order_sql = fmt::format("{} {}", b.quoted(c), sort->desc ? "DESC" : "ASC");
  }
  out.where_sql = join(conds, " AND ");
  out.params = std::move(b.params);
  return out;
}

// Lets callers skip reading the columns when there is nothing to build.
bool filter_needs_columns(const std::optional<GridFilter>& filter,
                          const std::optional<GridSort>& sort) {
  return (filter && !filter->conditions.empty()) || has_search(filter) || sort;
}

FilterSql apply_grid_filter(const Connection& conn, const std::string& database,
                            const std::string& table, const std::optional<GridFilter>& filter,
                            const std::optional<GridSort>& sort) {
  if (!filter_needs_columns(filter, sort)) return {};
  // SQL Server reads its columns through the connection; the other engines open a grid session and
  // use the overload below.
  if (conn.db_type == DbType::mssql)
    return build_filter_where(filter, sort, catalog::table_columns(conn, database, table),
                              conn.db_type);
  return apply_grid_filter(*open_grid_session(conn, database), database, table, filter, sort);
}

// For a caller that already holds a session, so the columns are read on that same connection.
FilterSql apply_grid_filter(connections::Session& session, const std::string& database,
                            const std::string& table, const std::optional<GridFilter>& filter,
                            const std::optional<GridSort>& sort) {
  if (!filter_needs_columns(filter, sort)) return {};
  const auto columns = catalog::table_columns(session, database, table);
  // No columns: the table may be gone or refused, which is what to say.
  if (columns.empty()) ask_table_is_there(place_of(session, database), table);
  // If the check above returns, building goes on without columns: a condition or sort then throws
  // "Unknown column", and a search alone becomes "1 = 0".
  return build_filter_where(filter, sort, columns, session.engine());
}

// The leading space lets the result be appended straight to a statement; no conditions give an
// empty string, not a bare WHERE.
std::string where_clause(std::string_view where_sql) {
  return where_sql.empty() ? std::string() : fmt::format(" WHERE {}", where_sql);
}

std::string order_by_clause(const FilterSql& f) {
  return f.order_sql.empty() ? std::string() : fmt::format(" ORDER BY {}", f.order_sql);
}

}  // namespace quorsql::grid
