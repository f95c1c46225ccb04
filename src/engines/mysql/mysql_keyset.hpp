// Reads in pages by the last row read: a MySQL-family table read in pages,
// each a request of its own with no snapshot across them (the HTTP tunnel),
// goes on after the last row handed on rather than at a place, so that a
// row written or deleted between two pages moves no other row from one page
// to the next. The order is the page's ORDER BY over the keyset's columns,
// each ascending or descending, as MariaDB sorts them: NULL before every
// value ascending, after every value descending. The last column set must
// tell rows apart (end in a key), or rows that tie with the last one are
// passed over.
//
// The functions are pure; a MysqlKeysetPages is one read's, used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mysql/mysql_cell.hpp"
#include "engines/mysql/mysql_row.hpp"

namespace quorsql::engines::mysql {

// One column of the pages' order.
struct KeysetColumn {
  std::string expr;  // the column as the page's ORDER BY names it, quoted
  bool descending = false;
  bool nullable = false;  // may hold NULL
};

// The condition that keeps the rows after one whose values of `columns`
// were `last` (SQL literals; none for NULL), in the order "ORDER BY c1
// [DESC], c2 [DESC], ...".
// REQUIRES: !columns.empty(), last.size() == columns.size().
std::string mysql_rows_after_sql(const std::vector<KeysetColumn>& columns,
                                 const std::vector<std::optional<std::string>>& last);

// Whether the rows of a column of this declared type sort as its literals
// compare, so a keyset can go on from one: not ENUM or SET, which sort by
// their place in the list but compare as text, nor a spatial or floating
// type, whose text need not be its value.
bool mysql_keyset_type(std::string_view col_type);

// The same rule read from a column of a result: not ENUM or SET (by their
// flags), nor FLOAT, DOUBLE or a spatial type.
bool mysql_keyset_column(const Column& column);

// The last row of a read in pages and the condition of the next page.
class MysqlKeysetPages {
 public:
  // `at`: the place of each of `columns` among the cells of the rows read.
  // REQUIRES: at.size() == columns.size(), !columns.empty().
  MysqlKeysetPages(std::vector<KeysetColumn> columns, std::vector<size_t> at);

  const std::vector<KeysetColumn>& columns() const { return columns_; }
  const std::vector<size_t>& at() const { return at_; }

  // Keeps the order columns of `row`, each as `literal` writes it. Where
  // the result says one is an ENUM or a SET (mysql_keyset_type), whose
  // order is not that of its literals, nothing is kept from then on: the
  // pages after go on by place.
  // REQUIRES: every place of at() is < row.size().
  void keep(const MysqlLiteralWriter& literal, const Row& row);
  // Keeps values that are SQL literals already (none for NULL), one per
  // column.
  void keep_literals(std::vector<std::optional<std::string>> last);

  // The condition of the rows after the last row kept; none before the
  // first, or once keep() found a column it cannot go on from. A page
  // without one starts at its place among the rows of the same order.
  std::optional<std::string> after() const;

 private:
  std::vector<KeysetColumn> columns_;
  std::vector<size_t> at_;
  std::vector<std::optional<std::string>> last_;
  bool kept_ = false;
  bool by_place_ = false;
};

}  // namespace quorsql::engines::mysql
