// Text values bound to the `?` placeholders of a prepared statement. A
// statement is used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>

#include "core/text_table.hpp"

namespace quorsql::engines::mysql {

using TextParams = std::vector<std::optional<std::string>>;

// Binds `values` as strings (nullopt as NULL). The driver reads the values
// and their lengths at execute time, so this object and `values` must live
// until the statement has been executed.
// Throws Error when the statement has another number of placeholders.
class StmtTextBinds {
 public:
  StmtTextBinds(MYSQL_STMT* stmt, const TextParams& values);
  // Binds before the statement is prepared, for a prepare and execute in one
  // request; the server checks the number of placeholders.
  struct BeforePrepare {};
  StmtTextBinds(MYSQL_STMT* stmt, const TextParams& values, BeforePrepare);
  StmtTextBinds(const StmtTextBinds&) = delete;
  StmtTextBinds& operator=(const StmtTextBinds&) = delete;

 private:
  void bind(MYSQL_STMT* stmt, const TextParams& values);
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
};

// Rows [begin, end) of `rows` bound to the placeholders of a one-row
// statement for one bulk execute, which runs the statement once per row in
// a single request (MariaDB's array binding; see takes_bulk_execute): per
// placeholder the cells' addresses, lengths and NULL marks, read in place.
// The driver reads them when it builds the request, so this object and
// `rows` must live until then; the destructor puts the statement back to
// single executes.
// Throws Error when a row's width differs from the number of placeholders.
class StmtBulkBinds {
 public:
  StmtBulkBinds(MYSQL_STMT* stmt, const core::TextTable& rows, std::size_t begin, std::size_t end);
  ~StmtBulkBinds();
  StmtBulkBinds(const StmtBulkBinds&) = delete;
  StmtBulkBinds& operator=(const StmtBulkBinds&) = delete;
  // Binds rows [begin, end) instead, for the next request.
  void bind(const core::TextTable& rows, std::size_t begin, std::size_t end);

 private:
  MYSQL_STMT* stmt_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::vector<const char*>> cells_;
  std::vector<std::vector<unsigned long>> lengths_;
  std::vector<std::vector<char>> marks_;
};

// Whether the server runs a bulk execute (and a prepare with its execute
// in one request): MariaDB servers do, MySQL servers do not.
bool takes_bulk_execute(MYSQL* conn);

// Prepares `sql` on a fresh statement handle and executes it with `values`:
// in one round trip where the server can (MariaDB), else prepare, then
// execute. Answers 0, or non-zero with the error on `stmt` (or its
// connection). Throws Error when binding fails.
int prepare_and_execute(MYSQL_STMT* stmt, std::string_view sql, const TextParams& values);

}  // namespace quorsql::engines::mysql
