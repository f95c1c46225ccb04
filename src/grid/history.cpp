/*
 * Reads the versions of a table by first taking its CREATE TABLE text apart. That text shows
 * whether the table is versioned and which columns hold the period; the type of the end column
 * then decides how a current row is recognised, and the results are spliced into one page query. A
 * separate count with the same clause and the same bound instant gives the total for paging. The
 * text helpers run no query, so they can be exercised on plain strings.
 */
#include "grid/history.hpp"

#include <chrono>

#include <fmt/core.h>

#include "catalog/column_filters.hpp"
#include "catalog/text_rows.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "engines/quote.hpp"
#include "grid/page_read.hpp"
#include "grid/statements.hpp"
#include "grid/table_facts.hpp"

namespace quorsql::grid {
namespace {

using records::DbType;

// "`a``b`" back to "a`b".
std::string unquote_backticks(std::string_view q) {
  // The outer pair goes only when both ends carry a backtick, so a bare ROW_END passes unchanged.
  // The size test keeps a lone backtick from counting as both ends.
  if (q.size() >= 2 && q.front() == '`' && q.back() == '`') q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    out.push_back(q[i]);
    if (q[i] == '`' && i + 1 < q.size() && q[i + 1] == '`') ++i;
  }
  return out;
}

uint64_t count_cell(const catalog::TextRows& r) {
  // No row, an empty cell or any non-digit gives 0, so an odd count cell costs the total but not
  // the page.
  if (r.rows.empty()) return 0;
  const std::string t = catalog::text_at(r.rows[0], 0);
  if (t.empty()) return 0;
  uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

std::pair<std::string, std::string> history_period_columns(std::string_view create_sql) {
  const std::string upper = core::ascii_upper(create_sql);
  const size_t at = upper.find("PERIOD FOR SYSTEM_TIME");
  if (at != std::string::npos) {
    // Names are read as the server quoted them: a doubled backtick inside a
    // name stays part of it.
    std::vector<std::string> names;
    // The offset was found in the upper-cased copy but is applied to the original. That holds
    // because ASCII upper-casing changes no lengths, and it keeps the names in their own case.
    std::string_view rest = create_sql.substr(at);
    size_t i = 0;
    while (names.size() < 2) {
      const size_t open = rest.find('`', i);
      if (open == std::string_view::npos) break;
      std::string name;
      size_t j = open + 1;
      bool closed = false;
      while (j < rest.size()) {
        if (rest[j] == '`') {
          // In "`a``b`" the pair at index 2 adds one backtick and moves on by two; the backtick at
          // index 5 has no twin and closes the name.
          if (j + 1 < rest.size() && rest[j + 1] == '`') {
            name.push_back('`');
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        name.push_back(rest[j++]);
      }
      // An unterminated name is dropped, which leaves fewer than two names and leads to the
      // pseudo-columns below.
      if (!closed) break;
      names.push_back(std::move(name));
      i = j + 1;
    }
    if (names.size() == 2)
      return {engines::quote_ident(DbType::mariadb, names[0]),
              engines::quote_ident(DbType::mariadb, names[1])};
  }
  return {"ROW_START", "ROW_END"};
}

std::string history_current_test(std::string_view end_expr, std::string_view end_type) {
  // A bigint end column holds no time to compare with NOW(6); its current rows carry the largest
  // unsigned 64-bit value instead.
  if (core::iequals_ascii(end_type, "bigint"))
    return fmt::format("{} = 18446744073709551615", end_expr);
  return fmt::format("{} > NOW(6)", end_expr);
}

std::vector<std::string> list_versioned_tables(const records::Connection& conn,
                                               const std::string& database) {
  if (!records::is_mysql_family(conn.db_type)) return {};
  const auto s = open_grid_session(conn, database);
  auto r = rows_kept(
      *s,
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE = "
      "'SYSTEM VERSIONED' ORDER BY TABLE_NAME",
      {database});
  std::vector<std::string> out;
  out.reserve(r.rows.size());
  for (const auto& row : r.rows)
    if (const auto& c = catalog::cell_at(row, 0)) out.push_back(*c);
  return out;
}

records::QueryResult query_table_history(const records::Connection& conn,
                                         const std::string& database, const std::string& table,
                                         const std::optional<std::string>& as_of, uint32_t limit,
                                         uint32_t offset) {
  if (!records::is_mysql_family(conn.db_type))
    throw Error("Row history exists for MariaDB system-versioned tables only.");
  const auto session = open_grid_session(conn, database);
  const Place s = place_of(*session, database);
  const std::string tq = table_name(s, table);

  const auto create = rows_kept(s.session, "SHOW CREATE TABLE " + tq, {});
  // The second cell holds the statement. No row leaves it empty, which the next test reports as
  // not versioned.
  const std::string create_sql = create.rows.empty() ? "" : catalog::text_at(create.rows[0], 1);
  if (core::ascii_upper(create_sql).find("WITH SYSTEM VERSIONING") == std::string::npos)
    throw Error::format("Table '{}' is not system-versioned.", table);

  const auto [start, end] = history_period_columns(create_sql);
  std::string end_type = "timestamp";
  // Only a named end column needs its type looked up. A column declared as ROW_END comes back in
  // backticks, so it differs from the bare pseudo-column and is looked up too.
  if (end != "ROW_END") {
    auto t =
        rows_kept(s.session,
                  "SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND "
                  "TABLE_NAME = ? AND COLUMN_NAME = ?",
                  {s.home, table, unquote_backticks(end)});
    if (!t.rows.empty() && catalog::cell_at(t.rows[0], 0)) end_type = *t.rows[0][0];
  }
  const std::string current = history_current_test(end, end_type);

  // Vector columns must be read through the server's to-text function; a
  // failed column read falls back to every column.
  std::string select_list = tq + ".*";
  try {
    if (auto v = read_vector_info(s, table)) select_list = v->select_list;
  } catch (const Error&) {
    // Every column as stored: a vector column then shows its bytes, nothing is left out.
  }

  const char* clause = as_of ? "AS OF TIMESTAMP ?" : "ALL";
  // The clause has one "?" exactly when this list has one value, and the count and the page both
  // use the pair.
  Values bound;
  if (as_of) bound.push_back(*as_of);

  const auto count = rows_kept(
      s.session, fmt::format("SELECT COUNT(*) FROM {} FOR SYSTEM_TIME {}", tq, clause), bound);
  // The period columns come first under their aliases. The default select list is qualified with
  // the table name because MariaDB takes a bare "*" only at the start of a list.
  const std::string page_sql = fmt::format(
      "SELECT {} AS `__valid_from`, IF({}, NULL, {}) AS `__valid_to`, {} FROM {} FOR SYSTEM_TIME "
      "{} ORDER BY {} DESC LIMIT {} OFFSET {}",
      start, current, end, select_list, tq, clause, start, limit, offset);
  // The clock starts after the count, so the reported time covers the page read alone.
  const auto t0 = std::chrono::steady_clock::now();
  records::QueryResult out = read_page(s.session, page_sql, bound);
  out.execution_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  out.rows_total = count_cell(count);
  out.query_id.reset();
  return out;
}

}  // namespace quorsql::grid
