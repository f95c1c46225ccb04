#include "grid/grid_ops.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/core.h>

#include "catalog/columns.hpp"
#include "catalog/name_lists.hpp"
#include "connections/mysql/galera_rows.hpp"
#include "connections/mysql/mysql_session.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "grid/mssql_rows.hpp"
#include "grid/table_facts.hpp"

namespace quorsql::grid {
namespace {

using records::is_mysql_family;

using core::join;

// Tables without vector columns, and a failed read, give none: the
// statement is then built with plain placeholders.
std::optional<catalog::VectorInfo> vector_info(const Place& p, const std::string& table) {
  try {
    return read_vector_info(p, table);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Row locks where the engine has them, so the match checked is the match
// the following statement sees.
std::string lock_suffix(records::DbType engine) {
  return engine == records::DbType::sqlite ? "" : " FOR UPDATE";
}

// The check and the UPDATE as one counted transaction, kept only when the
// check finds exactly one row; otherwise nothing is kept and the error is
// `none_text` or `many_text`. The caller's check carries the engine's row
// lock (SQLite's immediate transaction holds the whole file), so the UPDATE
// changes the row that was checked. Answers the rows the UPDATE changed.
uint64_t update_one_row(const Place& p, const std::string& check_sql, const Values& check_values,
                        const std::string& update_sql, const Values& values, const char* none_text,
                        const char* many_text) {
  bool unanswered = false;
  const CountedRun run =
      counted_transaction(p.session,
                          {{{check_sql, check_values}, CountedStep::Count::returned_rows, 1},
                           {{update_sql, values}, CountedStep::Count::affected_rows, std::nullopt}},
                          unanswered);
  if (run.stopped_at) throw Error(run.counts.back() == 0 ? none_text : many_text);
  return run.counts.at(1);
}

// PostgreSQL rewrites an INSERT into a table or view with an ON INSERT rule,
// and its count is then the original statement's (0) whenever a rule
// stored the row instead.
bool pg_has_insert_rule(const Place& p, const std::string& table) {
  return !rows_kept(p.session,
                    "SELECT 1 FROM pg_catalog.pg_rewrite r JOIN pg_catalog.pg_class c ON c.oid = "
                    "r.ev_class JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE "
                    "n.nspname = $1 AND c.relname = $2 AND r.ev_type = '3' LIMIT 1",
                    {p.home, table})
              .rows.empty();
}

// The INSERT between two counts of the table's rows, in one transaction on
// one snapshot (rows that other sessions commit meanwhile are not counted):
// where a rule stored the row instead, what the table shows of it is what
// was stored. A rule may change the row on its way, so no value is matched.
uint64_t pg_insert_counted_by_rows(const Place& p, const std::string& t, const std::string& insert,
                                   const Values& values) {
  const std::string count = fmt::format("SELECT count(*) FROM {}", t);
  int64_t before = 0, after = 0;
  uint64_t inserted = 0;
  p.session.transaction([&] {
    execute_kept(p.session, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", {});
    before = first_count(rows_kept(p.session, count, {}));
    inserted = execute_kept(p.session, insert, values);
    if (inserted == 0) after = first_count(rows_kept(p.session, count, {}));
  });
  if (inserted != 0) return inserted;
  return after > before ? static_cast<uint64_t>(after - before) : 0;
}

}  // namespace

std::string csv_quote_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

query::CastMap pg_column_casts(connections::Session& session, const std::string& table) {
  query::CastMap casts;
  try {
    for (const auto& c : catalog::pg_list_columns(session, table))
      casts[c.name] = pg_cast_suffix(c.col_type);
  } catch (const Error&) {
    // Without casts the server reports a type mismatch itself.
    casts.clear();
  }
  return casts;
}

namespace {

// The one row's INSERT or UPDATE on the session; the count the server gave.
uint64_t write_row(const Place& p, const std::string& table,
                   const std::vector<std::string>& col_names, const Values& new_values,
                   const std::vector<std::string>& pk_columns, const Values& pk_original_values,
                   bool is_new, const HexFlags& pk_hex) {
  const auto engine = p.session.engine();
  std::optional<catalog::VectorInfo> vectors;
  query::CastMap casts;
  if (is_mysql_family(engine)) vectors = vector_info(p, table);
  if (engine == records::DbType::postgres) casts = pg_column_casts(p.session, table);
  const std::string t = table_name(p, table);

  if (is_new) {
    // Untouched cells arrive as null; leaving them out lets defaults and
    // identity columns fill them.
    std::vector<std::string> names;
    Values values;
    for (size_t i = 0; i < col_names.size(); ++i)
      if (new_values[i]) {
        names.push_back(col_names[i]);
        values.push_back(new_values[i]);
      }
    std::string sql;
    if (names.empty()) {
      sql = is_mysql_family(engine) ? fmt::format("INSERT INTO {} () VALUES ()", t)
                                    : fmt::format("INSERT INTO {} DEFAULT VALUES", t);
    } else if (is_mysql_family(engine)) {
      sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", t,
                        join(catalog::quote_idents_mysql(names), ", "),
                        join(catalog::mysql_vector_placeholders(names, vectors), ", "));
    } else {
      std::vector<std::string> ph;
      for (size_t i = 0; i < names.size(); ++i)
        ph.push_back(engine == records::DbType::postgres
                         ? query::pg_placeholder_with_cast(casts, names[i], i + 1)
                         : std::string("?"));
      sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", t,
                        join(catalog::quote_idents_pg(names), ", "), join(ph, ", "));
    }
    if (engine == records::DbType::postgres && pg_has_insert_rule(p, table))
      return pg_insert_counted_by_rows(p, t, sql, values);
    return execute_kept(p.session, sql, values);
  }

  if (pk_columns.empty() || pk_columns.size() != pk_original_values.size())
    throw Error(kPkRequired);
  const std::vector<std::string> keys = catalog::required_key_values(pk_original_values);
  if (col_names.empty()) return 0;

  std::string set_list;
  switch (engine) {
    case records::DbType::postgres:
      set_list = join(catalog::pg_assignments(col_names, casts, 0), ", ");
      break;
    case records::DbType::sqlite: {
      std::vector<std::string> sets;
      for (const auto& q : catalog::quote_idents_pg(col_names)) sets.push_back(q + " = ?");
      set_list = join(sets, ", ");
      break;
    }
    default:
      set_list = join(catalog::mysql_vector_assignments(col_names, vectors), ", ");
      break;
  }
  // Numbered after the SET values for the UPDATE, from 1 for the check.
  const std::string key_where = key_conditions(engine, pk_columns, col_names.size(), casts, pk_hex);
  const std::string check_where = key_conditions(engine, pk_columns, 0, casts, pk_hex);
  Values key_values;
  for (size_t i = 0; i < keys.size(); ++i)
    key_values.push_back(key_param(engine, keys[i], i < pk_hex.size() && pk_hex[i]));
  Values values = new_values;
  values.insert(values.end(), key_values.begin(), key_values.end());

  return update_one_row(
      p, fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 2{}", t, check_where, lock_suffix(engine)),
      key_values, fmt::format("UPDATE {} SET {} WHERE {}", t, set_list, key_where), values,
      "No row of the table has these key values any more; nothing was saved.",
      "These key values match more than one row of the table; nothing was saved.");
}

// `rows` written into `table` with the words for a table whose rows stay
// on this Galera node. The change is stored by now, so a failed read is
// said as a warning, not as the write's failure.
SavedRows with_warnings(const Place& p, const std::string& table, uint64_t rows) {
  SavedRows out{rows, {}};
  if (rows == 0 || !is_mysql_family(p.session.engine())) return out;
  try {
    if (auto alone = connections::rows_stay_on_this_node(p.session, p.database, table))
      out.warnings.push_back(std::move(*alone));
  } catch (const Error& e) {
    out.warnings.push_back(
        std::string("The change is stored, but whether it reaches the cluster's other nodes "
                    "could not be read: ") +
        e.text());
  }
  return out;
}

}  // namespace

SavedRows save_row(const Connection& conn, const std::string& database, const std::string& table,
                   const std::vector<std::string>& col_names, const Values& new_values,
                   const std::vector<std::string>& pk_columns, const Values& pk_original_values,
                   bool is_new, const HexFlags& pk_hex) {
  if (col_names.size() != new_values.size())
    throw Error::format("The row has {} columns but {} values; nothing was saved.",
                        col_names.size(), new_values.size());
  if (!is_new) check_hex_flags(conn.db_type, pk_hex, pk_original_values.size());
  if (conn.db_type == records::DbType::mssql)
    return {mssql_save_row(conn, database, table, col_names, new_values, pk_columns,
                           pk_original_values, is_new),
            {}};
  const auto session = open_grid_session(conn, database);
  const Place p = place_of(*session, database);
  return with_warnings(
      p, table,
      write_row(p, table, col_names, new_values, pk_columns, pk_original_values, is_new, pk_hex));
}

namespace {

void check_tuples(records::DbType engine, const std::vector<std::string>& pk_columns,
                  const Tuples& tuples, const HexFlags& hex) {
  if (pk_columns.empty()) throw Error(kBadPk);
  for (const auto& t : tuples)
    if (t.size() != pk_columns.size()) throw Error(kBadPk);
  check_hex_flags(engine, hex, tuples.size() * pk_columns.size());
}

// The bound values of tuples [first, first + n), each as key_param makes it.
Values key_params(records::DbType engine, const Tuples& tuples, const HexFlags& hex, size_t first,
                  size_t n) {
  Values out;
  const size_t width = tuples.empty() ? 0 : tuples[0].size();
  for (size_t r = first; r < first + n; ++r)
    for (size_t c = 0; c < tuples[r].size(); ++c) {
      const size_t at = r * width + c;
      out.push_back(key_param(engine, tuples[r][c], at < hex.size() && hex[at]));
    }
  return out;
}

// The flags of tuples [first, first + n).
HexFlags hex_of(const HexFlags& hex, size_t width, size_t first, size_t n) {
  if (hex.empty()) return {};
  return HexFlags(hex.begin() + static_cast<std::ptrdiff_t>(first * width),
                  hex.begin() + static_cast<std::ptrdiff_t>((first + n) * width));
}

}  // namespace

std::vector<uint64_t> existing_pk_values(const Connection& conn, const std::string& database,
                                         const std::string& table,
                                         const std::vector<std::string>& pk_columns,
                                         const Tuples& keys, const HexFlags& keys_hex) {
  std::vector<uint64_t> found;
  if (keys.empty()) return found;
  check_tuples(conn.db_type, pk_columns, keys, keys_hex);
  if (conn.db_type == records::DbType::mssql)
    return mssql_existing_pk_values(conn, database, table, pk_columns, keys);
  const auto session = open_grid_session(conn, database);
  const Place p = place_of(*session, database);
  query::CastMap casts;
  if (conn.db_type == records::DbType::postgres) casts = pg_column_casts(p.session, table);
  const size_t width = pk_columns.size();
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string sql = fmt::format(
        "SELECT 1 FROM {} WHERE {} LIMIT 1", table_name(p, table),
        key_predicate(conn.db_type, pk_columns, 1, casts, hex_of(keys_hex, width, i, 1)));
    if (!rows_kept(p.session, sql, key_params(conn.db_type, keys, keys_hex, i, 1)).rows.empty())
      found.push_back(i);
  }
  return found;
}

size_t delete_chunk_size(size_t key_columns) { return key_columns > 1000 ? 1 : 1000 / key_columns; }

SavedRows delete_rows(const Connection& conn, const std::string& database, const std::string& table,
                      const std::vector<std::string>& pk_columns, const Tuples& pk_rows,
                      const HexFlags& pk_rows_hex) {
  if (pk_rows.empty()) return {};
  check_tuples(conn.db_type, pk_columns, pk_rows, pk_rows_hex);
  // A tuple given twice names one row; counting it twice would make the
  // match check below fail. A value as hex and the same text as text are
  // two keys.
  const size_t width = pk_columns.size();
  Tuples unique;
  HexFlags unique_hex;
  std::set<std::pair<std::vector<std::string>, HexFlags>> seen;
  for (size_t r = 0; r < pk_rows.size(); ++r) {
    HexFlags flags = hex_of(pk_rows_hex, width, r, 1);
    if (!seen.insert({pk_rows[r], flags}).second) continue;
    unique.push_back(pk_rows[r]);
    unique_hex.insert(unique_hex.end(), flags.begin(), flags.end());
  }
  if (conn.db_type == records::DbType::mssql)
    return {mssql_delete_rows(conn, database, table, pk_columns, unique), {}};

  const auto session = open_grid_session(conn, database);
  const Place p = place_of(*session, database);
  query::CastMap casts;
  if (conn.db_type == records::DbType::postgres) casts = pg_column_casts(p.session, table);
  const std::string t = table_name(p, table);
  const size_t chunk = delete_chunk_size(pk_columns.size());
  auto refuse_count = [](uint64_t deleted, uint64_t n) {
    if (deleted < n)
      throw Error::format(
          "{} of the rows to delete no longer exist in the table; nothing was deleted.",
          n - deleted);
    throw Error("The key values match more rows than were selected; nothing was deleted.");
  };
  // One transaction: a chunk that finds fewer or more rows than it was
  // given undoes the whole deletion instead of leaving half of it.
  std::vector<CountedStep> steps;
  for (size_t first = 0; first < unique.size(); first += chunk) {
    const size_t n = std::min(chunk, unique.size() - first);
    CountedStep step{{fmt::format("DELETE FROM {} WHERE {}", t,
                                  key_predicate(conn.db_type, pk_columns, n, casts,
                                                hex_of(unique_hex, width, first, n))),
                      key_params(conn.db_type, unique, unique_hex, first, n)},
                     CountedStep::Count::affected_rows,
                     n};
    steps.push_back(std::move(step));
  }
  CountedRun run;
  bool unanswered = false;
  try {
    run = counted_transaction(p.session, steps, unanswered);
  } catch (const Error& e) {
    // The server's own failure, its kind and code kept, and what became of
    // the rows: they go together or not at all.
    const std::string outcome =
        unanswered ? fmt::format(
                         "The connection was lost before the deletion's end was confirmed: its "
                         "{} rows may or may not have been deleted; read the table again.",
                         unique.size())
                   : std::string("Nothing was deleted.");
    throw Error(e.kind(), fmt::format("{} {}", e.text(), outcome), e.code(), e.sqlstate());
  }
  if (run.stopped_at) refuse_count(run.counts.back(), *steps[*run.stopped_at].expected);
  uint64_t total = 0;
  for (uint64_t n : run.counts) total += n;
  return with_warnings(p, table, total);
}

namespace {

// The casts of `table` in `schema`, for a table outside the current schema.
query::CastMap pg_column_casts_in(const Place& p, const std::string& schema,
                                  const std::string& table) {
  query::CastMap casts;
  const catalog::TextRows rows = rows_kept(
      p.session,
      "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod) FROM "
      "pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN "
      "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = "
      "$2 AND a.attnum > 0 AND NOT a.attisdropped",
      {schema, table});
  for (const auto& r : rows.rows)
    if (r.size() == 2 && r[0] && r[1]) casts[*r[0]] = pg_cast_suffix(*r[1]);
  return casts;
}

}  // namespace

SavedRows save_query_row(const Connection& conn, const std::string& database,
                         const std::string& table, const std::vector<std::string>& all_col_names,
                         const Values& original_values,
                         const std::vector<std::string>& changed_col_names,
                         const Values& new_values, const std::optional<std::string>& schema) {
  if (changed_col_names.empty()) return {};
  if (changed_col_names.size() != new_values.size())
    throw Error::format("The row has {} changed columns but {} values; nothing was saved.",
                        changed_col_names.size(), new_values.size());
  if (all_col_names.empty() || original_values.empty())
    throw Error("The row has no columns to find it by; nothing was saved.");
  if (conn.db_type == records::DbType::mssql)
    return {mssql_update_query_row(conn, database, table, all_col_names, original_values,
                                   changed_col_names, new_values),
            {}};
  const auto session = open_grid_session(conn, database);
  const Place p = place_of(*session, database);
  const auto engine = conn.db_type;
  const bool own_schema = engine == records::DbType::postgres && schema && !schema->empty();
  query::CastMap casts;
  if (own_schema)
    casts = pg_column_casts_in(p, *schema, table);
  else if (engine == records::DbType::postgres)
    casts = pg_column_casts(p.session, table);
  auto quote = [&](const std::string& n) { return engines::quote_ident(engine, n); };
  auto placeholder = [&](const std::string& column, uint64_t n) {
    return engine == records::DbType::postgres ? query::pg_placeholder_with_cast(casts, column, n)
                                               : std::string("?");
  };
  std::vector<std::string> sets;
  for (size_t i = 0; i < changed_col_names.size(); ++i)
    sets.push_back(quote(changed_col_names[i]) + " = " + placeholder(changed_col_names[i], i + 1));
  // json and xml have no equality operator: such a value is matched by
  // its text, which the grid shows as the server keeps it.
  auto by_text = [&](const std::string& column) {
    const auto it = casts.find(column);
    return it != casts.end() && (it->second == "::json" || it->second == "::xml");
  };
  // The condition is written twice: numbered after the SET values for the
  // UPDATE, and from 1 for the match check.
  auto condition = [&](uint64_t first) {
    std::vector<std::string> conds;
    uint64_t k = first;
    const size_t n = std::min(all_col_names.size(), original_values.size());
    for (size_t i = 0; i < n; ++i) {
      if (!original_values[i])
        conds.push_back(quote(all_col_names[i]) + " IS NULL");
      else if (by_text(all_col_names[i]))
        conds.push_back(quote(all_col_names[i]) + "::text = $" + std::to_string(k++));
      else
        conds.push_back(quote(all_col_names[i]) + " = " + placeholder(all_col_names[i], k++));
    }
    return join(conds, " AND ");
  };
  Values cond_values;
  for (size_t i = 0; i < std::min(all_col_names.size(), original_values.size()); ++i)
    if (original_values[i]) cond_values.push_back(original_values[i]);
  Values values = new_values;
  values.insert(values.end(), cond_values.begin(), cond_values.end());

  const std::string t =
      own_schema ? engines::quote_qualified(engine, *schema, table) : table_name(p, table);
  const std::string where = condition(changed_col_names.size() + 1);
  std::string sql;
  if (engine == records::DbType::postgres)
    sql = fmt::format("UPDATE {} SET {} WHERE ctid = (SELECT ctid FROM {} WHERE {} LIMIT 1)", t,
                      join(sets, ", "), t, where);
  else if (is_mysql_family(engine))
    sql = fmt::format("UPDATE {} SET {} WHERE {} LIMIT 1", t, join(sets, ", "), where);
  else
    sql = fmt::format("UPDATE {} SET {} WHERE {}", t, join(sets, ", "), where);

  const uint64_t n = update_one_row(
      p, fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 2{}", t, condition(1), lock_suffix(engine)),
      cond_values, sql, values,
      "No row of the table matches the row's values any more; nothing was saved.",
      "The row's values match more than one row of the table; nothing was saved.");
  return with_warnings(p, table, n);
}

}  // namespace quorsql::grid
