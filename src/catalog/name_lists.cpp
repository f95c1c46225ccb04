/*
 * Builds the per-column pieces of SQL statements: quoted names, assignments, placeholders and
 * search conditions. Each builder returns one piece per input, in input order, and leaves the
 * joining with commas, AND or OR to its caller. The values must be bound in that same order,
 * because the placeholders are either positional or numbered from the index. Names go through
 * quote_ident for the engine concerned.
 */
#include "catalog/name_lists.hpp"
#include "engines/quote.hpp"

#include <algorithm>

#include <fmt/core.h>

namespace quorsql::catalog {
namespace {

// Calls f with each name and its zero-based index; builders with numbered placeholders add 1,
// since $n and @Pn start at 1.
template <typename F>
Pieces each(const Names& names, F f) {
  Pieces out;
  out.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) out.push_back(f(names[i], i));
  return out;
}

// An absent VectorInfo means no vector columns. The name must match exactly, including case.
bool is_vector_column(const std::optional<VectorInfo>& v, const std::string& name) {
  return v && std::find(v->names.begin(), v->names.end(), name) != v->names.end();
}

// With a from_text_function of "F" a vector column gives "F(?)" and any other "?". Both hold
// exactly one placeholder, so the number of bound values does not depend on the vectors. Reading v
// is allowed here because a true answer implies that it holds a value.
std::string vector_value(const std::optional<VectorInfo>& v, const std::string& name) {
  return is_vector_column(v, name) ? fmt::format("{}(?)", v->from_text_function) : "?";
}

}  // namespace

Pieces quote_idents_mysql(const Names& names) {
  return each(names,
              [](const std::string& n, size_t) { return engines::quote_ident(DbType::mysql, n); });
}

Pieces quote_idents_pg(const Names& names) {
  return each(names, [](const std::string& n, size_t) {
    return engines::quote_ident(DbType::postgres, n);
  });
}

Pieces quote_idents_mssql(const Names& names) {
  return each(names,
              [](const std::string& n, size_t) { return engines::quote_ident(DbType::mssql, n); });
}

// Declares every column as TEXT, whatever data it will hold: a becomes `a` TEXT.
Pieces quote_idents_text_columns_mysql(const Names& names) {
  return each(names, [](const std::string& n, size_t) {
    return engines::quote_ident(DbType::mysql, n) + " TEXT";
  });
}

Pieces quote_idents_text_columns_pg(const Names& names) {
  return each(names, [](const std::string& n, size_t) {
    return engines::quote_ident(DbType::postgres, n) + " TEXT";
  });
}

Pieces mysql_assignments(const Names& names) {
  return each(names, [](const std::string& n, size_t) {
    return engines::quote_ident(DbType::mysql, n) + " = ?";
  });
}

Pieces mysql_vector_assignments(const Names& names, const std::optional<VectorInfo>& vectors) {
  return each(names, [&](const std::string& n, size_t) {
    return fmt::format("{} = {}", engines::quote_ident(DbType::mysql, n), vector_value(vectors, n));
  });
}

Pieces mysql_vector_placeholders(const Names& names, const std::optional<VectorInfo>& vectors) {
  return each(names, [&](const std::string& n, size_t) { return vector_value(vectors, n); });
}

// `first` is the number of parameters already used earlier in the statement: with first = 2 the
// first name gets parameter 3, and with 0 it gets 1. A wrong value would bind these columns to
// another clause's values.
Pieces pg_assignments(const Names& names, const query::CastMap& casts, uint64_t first) {
  return each(names, [&](const std::string& n, size_t i) {
    return fmt::format("{} = {}", engines::quote_ident(DbType::postgres, n),
                       query::pg_placeholder_with_cast(casts, n, first + i + 1));
  });
}

// Numbers like pg_assignments: first = 2 makes the first piece end in @P3.
Pieces mssql_assignments(const Names& names, uint64_t first) {
  return each(names, [&](const std::string& n, size_t i) {
    return fmt::format("{} = @P{}", engines::quote_ident(DbType::mssql, n), first + i + 1);
  });
}

// Numbering starts at 1 with no offset, so the key values must be the statement's first
// parameters. PostgreSQL compares the column's text form, which lets a key of any type be matched
// against a text value. A NULL key matches nothing, as = is never true for NULL.
Pieces cell_key_predicates(const Names& names, DbType engine) {
  return each(names, [&](const std::string& n, size_t i) {
    const std::string q = engines::quote_ident(engine, n);
    switch (engine) {
      case DbType::postgres:
        return fmt::format("{}::text = ${}", q, i + 1);
      case DbType::mssql:
        return fmt::format("{} = @P{}", q, i + 1);
      default:
        return fmt::format("{} = ?", q);
    }
  });
}

Pieces pg_import_placeholders(const Names& names,
                              const std::map<std::string, std::string, std::less<>>& declared) {
  return each(names, [&](const std::string& n, size_t i) {
    auto it = declared.find(n);
    // A column with no declared type, or an empty one, gets a bare placeholder. The type is
    // inserted as it stands, so it must already be valid SQL: "int4" for the first column gives
    // $1::int4.
    if (it != declared.end() && !it->second.empty())
      return fmt::format("${}::{}", i + 1, it->second);
    return fmt::format("${}", i + 1);
  });
}

Pieces search_column_conditions(const std::vector<SearchColumn>& columns, DbType engine) {
  Pieces out;
  out.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    std::string expr = engines::quote_ident(engine, columns[i].name);
    if (!columns[i].text_column) {
      // LIKE needs text, so other columns are cast. The target differs by engine because MySQL's
      // CAST accepts CHAR but not TEXT.
      const char* target = is_mysql_family(engine)   ? "CHAR"
                           : engine == DbType::mssql ? "NVARCHAR(MAX)"
                                                     : "TEXT";
      expr = fmt::format("CAST({} AS {})", expr, target);
    }
    // The bound pattern must use ! before a literal %, _ or !. One value is bound per column, even
    // when the same pattern is searched in all of them. ILIKE ignores case on PostgreSQL;
    // elsewhere LIKE follows the engine's own rules.
    out.push_back(fmt::format("{} {} {} ESCAPE '!'", expr,
                              engine == DbType::postgres ? "ILIKE" : "LIKE",
                              placeholder_for(i + 1, engine)));
  }
  return out;
}

// Here the caller picks the escape character, which must be the one used in the bound patterns. It
// is placed between single quotes unchanged, so it cannot be a quote itself.
Pieces mssql_search_column_conditions(const std::vector<SearchColumn>& columns, char escape) {
  Pieces out;
  out.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    std::string expr = engines::quote_ident(DbType::mssql, columns[i].name);
    if (!columns[i].text_column) expr = fmt::format("CAST({} AS NVARCHAR(MAX))", expr);
    out.push_back(fmt::format("{} LIKE @P{} ESCAPE '{}'", expr, i + 1, escape));
  }
  return out;
}

}  // namespace quorsql::catalog
