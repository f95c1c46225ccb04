/*
 * Builds the SQL condition that resumes a paged read after its last row, and decides which columns
 * can carry one. MysqlKeysetPages::keep turns each row's order columns into literals, replacing
 * those of the row before, and after() hands the latest set to mysql_rows_after_sql. Two flags
 * steer this: one says that values are held, the other, once set, turns the condition off for
 * good.
 */
#include "engines/mysql/mysql_keyset.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"
#include "engines/column_types.hpp"

namespace quorsql::engines::mysql {

namespace {

// The rows whose column `c` comes after `v` in the column's own order.
// None where no value does (NULL is the last of a descending column).
std::optional<std::string> column_after(const KeysetColumn& c,
                                        const std::optional<std::string>& v) {
  // NULL sorts first ascending, so every non-NULL value follows it; descending it sorts last, so
  // nothing does.
  if (!v) {
    if (c.descending) return std::nullopt;
    return c.expr + " IS NOT NULL";
  }
  // A comparison with NULL is never true, so this leaves out the NULL rows, which ascending order
  // has already passed.
  if (!c.descending) return c.expr + " > " + *v;
  if (!c.nullable) return c.expr + " < " + *v;
  return "(" + c.expr + " < " + *v + " OR " + c.expr + " IS NULL)";
}

// "= NULL" matches no row in SQL, so a NULL needs IS NULL to hold its column fixed.
std::string column_equal(const KeysetColumn& c, const std::optional<std::string>& v) {
  return v ? c.expr + " = " + *v : c.expr + " IS NULL";
}

}  // namespace

std::string mysql_rows_after_sql(const std::vector<KeysetColumn>& columns,
                                 const std::vector<std::optional<std::string>>& last) {
  // Equal on the columns before i and after on column i, for some i:
  // MariaDB reads this form as ranges of an index, while a row comparison
  // such as (a, b) > (1, 2) scans the index from its start at every page.
  std::vector<std::string> terms;
  std::vector<std::string> equal;
  // For a ascending and b descending and nullable, with last values 1 and 2, this gives (a > 1 OR
  // (a = 1 AND (b < 2 OR b IS NULL))).
  for (size_t i = 0; i < columns.size(); ++i) {
    if (auto after = column_after(columns[i], last[i])) {
      std::vector<std::string> parts = equal;
      parts.push_back(std::move(*after));
      terms.push_back(parts.size() == 1 ? parts[0] : "(" + core::join(parts, " AND ") + ")");
    }
    // Added even when the column gave no term, since later columns can still move on among rows
    // that tie here.
    equal.push_back(column_equal(columns[i], last[i]));
  }
  // Every column is descending and stood at NULL, so no row is left and the condition must match
  // none.
  if (terms.empty()) return "FALSE";
  if (terms.size() == 1) return terms[0];
  return "(" + core::join(terms, " OR ") + ")";
}

bool mysql_keyset_type(std::string_view col_type) {
  static constexpr std::array<std::string_view, 14> kNot = {"enum",
                                                            "set",
                                                            "float",
                                                            "double",
                                                            "real",
                                                            "point",
                                                            "linestring",
                                                            "polygon",
                                                            "multipoint",
                                                            "multilinestring",
                                                            "multipolygon",
                                                            "geometry",
                                                            "geometrycollection",
                                                            "double precision"};
  const std::string word = declared_type_word(col_type);
  return std::find(kNot.begin(), kNot.end(), word) == kNot.end();
}

bool mysql_keyset_column(const Column& column) {
  // The server sends ENUM and SET values with a string type, so the flags are what tell them
  // apart.
  if ((column.flags & (ENUM_FLAG | SET_FLAG)) != 0) return false;
  switch (column.type) {
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_GEOMETRY:
      return false;
    default:
      return true;
  }
}

MysqlKeysetPages::MysqlKeysetPages(std::vector<KeysetColumn> columns, std::vector<size_t> at)
    : columns_(std::move(columns)), at_(std::move(at)) {}

void MysqlKeysetPages::keep(const MysqlLiteralWriter& literal, const Row& row) {
  if (by_place_) return;
  // Checked only until values are held.
  if (!kept_)
    for (size_t j : at_)
      if ((row.column(j).flags & (ENUM_FLAG | SET_FLAG)) != 0) {
        by_place_ = true;
        return;
      }
  last_.resize(at_.size());
  for (size_t j = 0; j < at_.size(); ++j) {
    if (!row.value(at_[j])) {
      last_[j].reset();
      continue;
    }
    // Starts from an empty string, so the append never adds to the previous row's literal.
    std::string& text = last_[j].emplace();
    literal.append(text, row, at_[j]);
  }
  kept_ = true;
}

void MysqlKeysetPages::keep_literals(std::vector<std::optional<std::string>> last) {
  last_ = std::move(last);
  kept_ = true;
}

std::optional<std::string> MysqlKeysetPages::after() const {
  if (!kept_ || by_place_) return std::nullopt;
  return mysql_rows_after_sql(columns_, last_);
}

}  // namespace quorsql::engines::mysql
