/*
 * Turns an import target, a duplicate policy and a block of rows into SQL text and parameters,
 * without contacting a server. The policy shapes the opening words on SQLite and the MySQL family,
 * and a closing ON CONFLICT clause on PostgreSQL. PostgreSQL has two forms, one placeholder per
 * cell or one array parameter per column, and the array text and its parameters must be built for
 * the same number of columns. A block is cut by calling statement_end again from each end it
 * returns.
 */
#include "import/row_statements.hpp"

#include <fmt/core.h>

#include "core/file_forms.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"

namespace quorsql::import {

using records::DbType;

namespace {

std::string column_list(const InsertTarget& t) {
  std::vector<std::string> quoted;
  quoted.reserve(t.columns.size());
  for (const auto& c : t.columns) quoted.push_back(engines::quote_ident(t.engine, c));
  return core::join(quoted, ", ");
}

// PostgreSQL gets a plain INSERT INTO for every policy because pg_suffix carries its policy, and
// the MySQL family's skip is answered in head before this is reached.
std::string verb(DbType engine, DuplicatePolicy policy) {
  const bool lite = engine == DbType::sqlite;
  switch (policy) {
    case DuplicatePolicy::skip:
      return lite ? "INSERT OR IGNORE INTO" : "INSERT INTO";
    case DuplicatePolicy::replace:
      return lite                               ? "INSERT OR REPLACE INTO"
             : records::is_mysql_family(engine) ? "REPLACE INTO"
                                                : "INSERT INTO";
    default:
      return "INSERT INTO";
  }
}

// PostgreSQL has no REPLACE: a row whose key exists is updated in place
// with every imported column, so "replace" replaces there too. A table
// without a primary key has no key to meet, so nothing can be replaced.
std::string pg_suffix(const InsertTarget& t, DuplicatePolicy policy) {
  if (policy == DuplicatePolicy::insert) return "";
  // Without a conflict target, DO NOTHING covers every unique constraint, so a replace on a table
  // with no primary key still leaves out rows that collide on another one.
  if (policy == DuplicatePolicy::skip || t.pg_key.empty()) return " ON CONFLICT DO NOTHING";
  std::vector<std::string> key, sets;
  for (const auto& k : t.pg_key) key.push_back(engines::quote_ident(DbType::postgres, k));
  for (const auto& c : t.columns) {
    const std::string q = engines::quote_ident(DbType::postgres, c);
    // EXCLUDED is the row that was about to be inserted. With key id and columns id and name,
    // quoting aside, the clause reads ON CONFLICT (id) DO UPDATE SET id = EXCLUDED.id, name =
    // EXCLUDED.name.
    sets.push_back(q + " = EXCLUDED." + q);
  }
  return " ON CONFLICT (" + core::join(key, ", ") + ") DO UPDATE SET " + core::join(sets, ", ");
}

std::string head(const InsertTarget& t, DuplicatePolicy policy) {
  if (policy == DuplicatePolicy::skip && records::is_mysql_family(t.engine))
    return "INSERT IGNORE INTO " + t.table +
           (t.columns.empty() ? " () VALUES " : " (" + column_list(t) + ") VALUES ");
  return verb(t.engine, policy) + " " + t.table + " (" + column_list(t) + ") VALUES ";
}

}  // namespace

DuplicatePolicy duplicate_policy(std::string_view word) {
  if (word == "skip") return DuplicatePolicy::skip;
  if (word == "replace") return DuplicatePolicy::replace;
  return DuplicatePolicy::insert;
}

std::string insert_rows_sql(const InsertTarget& t, DuplicatePolicy policy, std::size_t rows) {
  const std::size_t n = t.columns.size();
  std::string sql = head(t, policy);
  const bool pg = t.engine == DbType::postgres;
  for (std::size_t r = 0; r < rows; ++r) {
    sql += r ? ", (" : "(";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) sql += ", ";
      if (!pg) {
        sql += '?';
        continue;
      }
      // Numbers run row by row: with three columns, the second row's first cell is 1 * 3 + 0 + 1,
      // or $4. Parameters must follow that order, as flatten lays them out.
      sql += fmt::format("${}", r * n + i + 1);
      if (i < t.pg_types.size() && !t.pg_types[i].empty()) sql += "::" + t.pg_types[i];
    }
    sql += ')';
  }
  if (pg) sql += pg_suffix(t, policy);
  return sql;
}

// For two columns the source is unnest($1::text[], $2::text[]) AS u(c1, c2), and the select list
// casts c1 and c2 to their column types. The text does not depend on the number of rows.
std::optional<std::string> pg_unnest_insert_sql(const InsertTarget& t, DuplicatePolicy policy) {
  const std::size_t n = t.columns.size();
  if (t.engine != DbType::postgres || n == 0 || t.pg_types.size() < n) return std::nullopt;
  std::string select, args, names;
  for (std::size_t i = 0; i < n; ++i) {
    if (t.pg_types[i].empty()) return std::nullopt;
    const std::string sep = i ? ", " : "";
    select += fmt::format("{}c{}::{}", sep, i + 1, t.pg_types[i]);
    args += fmt::format("{}${}::text[]", sep, i + 1);
    names += fmt::format("{}c{}", sep, i + 1);
  }
  return "INSERT INTO " + t.table + " (" + column_list(t) + ") SELECT " + select + " FROM unnest(" +
         args + ") AS u(" + names + ")" + pg_suffix(t, policy);
}

std::vector<std::optional<std::string>> pg_unnest_params(const ImportRows& rows, std::size_t begin,
                                                         std::size_t end, std::size_t width) {
  // Sizes start at 2 for the braces. A text cell adds its bytes, two quotes, a comma and one spare
  // byte, and a NULL adds five with its comma. This is only a reservation: more escapes make the
  // string grow.
  std::vector<std::size_t> sizes(width, 2);
  for (std::size_t r = begin; r < end; ++r)
    for (std::size_t i = 0; i < width; ++i) {
      const auto cell = rows.cell(r, i);
      sizes[i] += cell ? cell->size() + 4 : 5;
    }
  std::vector<std::optional<std::string>> out(width);
  for (std::size_t i = 0; i < width; ++i) {
    std::string& a = out[i].emplace();
    a.reserve(sizes[i]);
    a += '{';
    for (std::size_t r = begin; r < end; ++r) {
      if (r > begin) a += ',';
      const auto cell = rows.cell(r, i);
      if (!cell) {
        // Unquoted NULL is the array's null element, while a cell holding the text NULL is quoted
        // below and stays text.
        a += "NULL";
        continue;
      }
      a += '"';
      std::size_t from = 0;
      for (;;) {
        // Inside a quoted array element only the backslash and the double quote need escaping, so
        // the runs between them are copied whole.
        const std::size_t hit = cell->find_first_of("\\\"", from);
        if (hit == std::string::npos) break;
        a.append(*cell, from, hit - from);
        a += '\\';
        a += (*cell)[hit];
        from = hit + 1;
      }
      a.append(*cell, from, std::string::npos);
      a += '"';
    }
    a += '}';
  }
  return out;
}

std::size_t statement_end(const ImportRows& rows, std::size_t begin, std::size_t width,
                          const StatementLimits& limits) {
  const std::size_t by_params = width == 0 ? limits.max_rows : limits.max_params / width;
  // With 100 columns, 65535 / 100 allows 655 rows, fewer than the default 1000. A width above
  // max_params would give 0, which is raised to 1 so that the caller still advances.
  const std::size_t max_rows = std::max<std::size_t>(1, std::min(limits.max_rows, by_params));
  std::size_t end = begin;
  // Every cell at its most (its bytes, quotes and comma, or NULL's four)
  // within the limit: only rows and widths cut, and no cell is read, which
  // matters before the first statement of a block, while the server waits.
  if (rows.text_bytes() + 4 * width * rows.rows() <= limits.max_bytes) {
    while (end < rows.rows() && end - begin < max_rows && rows.width(end) == width) ++end;
    // When the row at begin has another width nothing is taken, yet begin + 1 is returned;
    // write_rows checks the width before it calls.
    return std::max(end, begin + 1);
  }
  std::size_t bytes = 0;
  while (end < rows.rows() && end - begin < max_rows && rows.width(end) == width) {
    // Each cell's bytes, its quotes and comma (or NULL's four).
    std::size_t row_bytes = rows.row_bytes(end) + 3 * width;
    for (std::size_t c = 0; c < width; ++c) row_bytes += rows.cell(end, c) ? 0 : 1;
    // The size limit applies only from the second row on, so a single row larger than max_bytes
    // still gets a statement of its own.
    if (end > begin && bytes + row_bytes > limits.max_bytes) break;
    bytes += row_bytes;
    ++end;
  }
  return std::max(end, begin + 1);
}

std::optional<std::string> insert_rules_refusal(const InsertTarget& t, DuplicatePolicy policy) {
  // A plain insert passes because it carries no ON CONFLICT clause.
  if (!t.pg_insert_rules || policy == DuplicatePolicy::insert) return std::nullopt;
  return "The table has rules on INSERT, and PostgreSQL runs no skip or replace of existing rows "
         "(ON CONFLICT) on such a table; nothing was imported. Import it with \"insert\".";
}

std::uint64_t stored_rows(const InsertTarget& t, std::uint64_t affected, std::uint64_t rows) {
  return t.pg_insert_rules ? rows : affected;
}

void ImportCounts::add_statement(std::uint64_t affected, std::uint64_t rows) {
  inserted += affected;
  // The comparison keeps the unsigned subtraction from wrapping when affected exceeds rows. For
  // 1000 rows with 990 affected, skipped grows by 10.
  if (affected < rows) skipped += rows - affected;
}

void decode_byte_cells(ImportRows& rows, const std::vector<bool>& byte_columns,
                       records::DbType engine) {
  bool any = false;
  for (bool b : byte_columns) any = any || b;
  if (!any) return;
  for (std::size_t r = 0; r < rows.rows(); ++r)
    for (std::size_t i = 0; i < rows.width(r) && i < byte_columns.size(); ++i) {
      const auto v = byte_columns[i] ? rows.cell(r, i) : std::nullopt;
      if (!v) continue;
      if (auto bytes = core::file_hex_bytes(*v)) {
        // Replacing the leading 0 with a backslash keeps the length, so 0x4142 becomes \x4142,
        // while the raw form shrinks to the two bytes AB. Neither outgrows the cell it is written
        // back into.
        if (engine == records::DbType::postgres)  // "0x.." becomes "\\x.."
          rows.shrink_cell(r, i, "\\" + std::string(v->substr(1)));
        else
          rows.shrink_cell(r, i, *bytes);
      }
    }
}

// Tally::fail adds the block's first row to the index, so row 4 of a block starting at 1000 is
// reported as 1005.
std::string row_error(std::size_t row_index, std::string_view text) {
  return fmt::format("Red {}: {}", row_index + 1, text);
}

}  // namespace quorsql::import
