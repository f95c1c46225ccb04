// The column catalog: the columns of one table, in column order, as
// ColumnInfo records. `table_columns` is the reader other features use to
// learn names and types; `list_columns` fills the full record that the
// command of that name answers. A table that does not exist gives an empty list.
// PostgreSQL reads the connection's current schema.
//
// Safe from any thread; no state between calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/text_rows.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

std::vector<ColumnInfo> table_columns(const Connection& conn, const std::string& database,
                                      const std::string& table);
std::vector<ColumnInfo> list_columns(const Connection& conn, const std::string& database,
                                     const std::string& table);

// The same on the command's session (any engine but SQL Server), so that
// a command's reads stay on its one connection; `database` names the MySQL
// family's database.
std::vector<ColumnInfo> table_columns(connections::Session& session, const std::string& database,
                                      const std::string& table);
std::vector<ColumnInfo> list_columns(connections::Session& session, const std::string& database,
                                     const std::string& table);

std::vector<ColumnInfo> mysql_list_columns(const Connection& conn, const std::string& database,
                                           const std::string& table);
std::vector<ColumnInfo> mysql_list_columns(connections::Session& session,
                                           const std::string& database, const std::string& table);
std::vector<ColumnInfo> pg_list_columns(connections::Session& session, const std::string& table);
std::vector<ColumnInfo> sqlite_list_columns(connections::Session& session,
                                            const std::string& table);
std::vector<ColumnInfo> pg_list_columns(const Connection& conn, const std::string& database,
                                        const std::string& table);
std::vector<ColumnInfo> sqlite_list_columns(const Connection& conn, const std::string& table);

// One detailed MySQL record: `cell` answers a column of the row by name as
// text (empty when missing); the default is read by the caller.
ColumnInfo mysql_column_def_from_row(const std::function<std::string(std::string_view)>& cell,
                                     std::optional<std::string> default_value);

// Row mappers behind the readers, exposed for their tests.
std::vector<ColumnInfo> mysql_detail_column_rows(const TextRows& rows);
std::vector<ColumnInfo> sqlite_column_rows(const TextRows& rows);

}  // namespace quorsql::catalog
