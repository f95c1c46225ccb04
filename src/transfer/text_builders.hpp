// Small SQL fragments and look-ups of the table copy, its row reader and
// the view and routine copy: quoting maps over lists of names,
// a column's destination type by name, the MySQL page query of the row
// reader over the HTTP tunnel, the statement that replaces an existing
// view, a routine text readied for the destination's schema, and a row's
// text by column name.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"
#include "transfer/ddl_rewrite.hpp"

namespace quorsql::transfer {

// `name` in backticks, a backtick inside doubled.
std::vector<std::string> quote_idents_mysql_doubled(const std::vector<std::string>& names);
// "name", a double quote inside doubled.
std::vector<std::string> quote_idents_pg_copy(const std::vector<std::string>& names);
// Per wanted column: the type (the domain when there is one) of the first
// column of `columns` of the same name, ASCII case ignored; "" for none.
std::vector<std::string> find_column_type_ci(const std::vector<records::ColumnInfo>& wanted,
                                             const std::vector<records::ColumnInfo>& columns);
// "SELECT e1, e2 FROM `db`.`t` [FOR SYSTEM_TIME ALL] [WHERE after] ORDER
// BY o1 LIMIT n OFFSET m"; the entries and `after` are SQL written by the
// caller.
std::string transfer_page_select_mysql(const std::vector<std::string>& select,
                                       const std::vector<std::string>& order,
                                       std::string_view database, std::string_view table,
                                       bool all_versions, const std::optional<std::string>& after,
                                       uint64_t page_size, uint64_t offset);
// The definition with its definer adjusted and CREATE turned into CREATE OR
// REPLACE (SQL Server CREATE OR ALTER); SQLite has neither form.
std::string view_replace_statement(std::string_view definition, const TargetDefiner& mode,
                                   records::DbType destination);
// The text under `column` (ASCII case ignored); "" when missing or NULL.
std::string column_text_by_name(const std::vector<std::string>& names,
                                const std::vector<std::optional<std::string>>& row,
                                std::string_view column);
// pg_get_functiondef's text with the schema qualifier of the routine's own
// name removed, so that it is created in the destination's schema.
std::string unqualified_pg_routine(std::string_view definition, std::string_view quoted_schema);

}  // namespace quorsql::transfer
