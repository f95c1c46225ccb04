// CHECK constraints of a copied table: read from the source, and written
// for the destination as they stand within one SQL (the MySQL family
// counts as one), or, between engines, when the expression uses nothing
// but the table's columns, literals, comparisons, arithmetic and
// AND / OR / NOT / IN / BETWEEN / IS [NOT] NULL / LIKE, or is the MySQL
// family's json_valid(column) (a JSON column). Any other check does not
// arrive and is named in a note.
// table_check_constraints runs one query on the caller's thread; the rest
// are pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"

namespace quorsql::transfer {

struct CheckConstraint {
  std::string name;
  std::string expression;  // inside CHECK ( ... )
  // MariaDB: the column a column-level check belongs to.
  std::optional<std::string> column;
  // PostgreSQL's NOT VALID (SQL Server's WITH NOCHECK): rows from before it
  // may break it, so no copy creates it with the table (its note says so).
  bool not_valid = false;

  bool operator==(const CheckConstraint&) const = default;
};

// The checks of one table of the source's database (PostgreSQL: of its
// current schema; SQL Server: `table` may carry its schema), in name order.
// Throws Error with the driver's text.
std::vector<CheckConstraint> table_check_constraints(const records::Connection& conn,
                                                     const std::string& database,
                                                     const std::string& table);

// SQL Server's query for the checks of `table` ("orders" or "dbo.orders"):
// name, definition, and 1 for one added WITH NOCHECK.
std::string mssql_check_constraints_sql(std::string_view table);

// A PostgreSQL domain's rules, for a copy that leaves the domain behind.
struct DomainRules {
  bool not_null = false;
  std::vector<CheckConstraint> checks;  // VALUE already the column's name
};
// The rules of the domain `column` uses, in the source's current schema;
// none when it has no domain. Throws Error with the driver's text.
DomainRules pg_domain_rules(const records::Connection& conn, const std::string& database,
                            const records::ColumnInfo& column);
// A domain's check written for one column: the word VALUE, outside quotes,
// becomes the column's quoted name.
std::string domain_check_for_column(std::string_view expression, std::string_view column);

// The checks of SQLite's CREATE TABLE text, in text order; a check
// without a CONSTRAINT name is named "<table>_check<n>".
std::vector<CheckConstraint> sqlite_check_constraints(std::string_view create_sql,
                                                      std::string_view table);

// MariaDB's JSON column is a text with CHECK (json_valid(`c`)): the
// column it checks, when that is the whole expression.
std::optional<std::string> json_valid_column(std::string_view expression, records::DbType source);

// The expression written for `target`, none when it cannot be carried.
// `columns` are the table's columns (their names are the only names an
// expression of another engine may use).
std::optional<std::string> portable_check(std::string_view expression, records::DbType source,
                                          records::DbType target,
                                          const std::vector<records::ColumnInfo>& columns);

struct CheckOutcome {
  std::vector<CheckConstraint> kept;  // expressions in the destination's SQL
  // "checkDropped: <column or constraint>: CHECK (<expression>)"
  std::vector<std::string> notes;
};
CheckOutcome checks_for_destination(const std::vector<CheckConstraint>& checks,
                                    records::DbType source, records::DbType target,
                                    const std::vector<records::ColumnInfo>& columns);

}  // namespace quorsql::transfer
