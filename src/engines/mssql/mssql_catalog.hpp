// SQL Server's answers to the schema catalog and the script of one table.
// Each operation opens its own client, runs its fixed queries and closes it;
// the SQL builders and row mappers are pure and tested without a server.
// Safe to call from any thread; calls share nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/mssql/mssql_client.hpp"
#include "engines/table_ddl_record.hpp"
#include "records/results.hpp"

namespace quorsql::engines::mssql {

std::vector<std::string> mssql_list_databases(const records::Connection& profile);
std::vector<std::string> mssql_list_base_tables(const records::Connection& profile,
                                                const std::string& database);
std::vector<std::string> mssql_list_views(const records::Connection& profile,
                                          const std::string& database);
// `table` is "schema.name" or a bare name; a bare name resolves as the
// server resolves it for the login (default schema, then dbo).
std::vector<records::ColumnInfo> mssql_list_columns(const records::Connection& profile,
                                                    const std::string& database,
                                                    const std::string& table);
std::vector<records::IndexInfo> mssql_list_indexes(const records::Connection& profile,
                                                   const std::string& database,
                                                   const std::string& table);
std::vector<records::ForeignKeyInfo> mssql_list_foreign_keys(const records::Connection& profile,
                                                             const std::string& database);
// The empty text when the object does not exist.
std::string mssql_view_definition(const records::Connection& profile, const std::string& database,
                                  const std::string& name);
std::string mssql_routine_definition(const records::Connection& profile,
                                     const std::string& database, const std::string& name);

// The query texts.
std::string mssql_columns_sql(std::string_view table);
std::string mssql_indexes_sql(std::string_view table);
std::string mssql_definition_sql(std::string_view name);
extern const char* const kMssqlDatabasesSql;
extern const char* const kMssqlBaseTablesSql;
extern const char* const kMssqlViewsSql;
extern const char* const kMssqlForeignKeysSql;

// Row mappers of the column, index and foreign-key queries.
std::vector<records::ColumnInfo> mssql_column_rows(const std::vector<Row>& rows);
std::vector<records::IndexInfo> mssql_index_rows(const std::vector<Row>& rows);
std::vector<records::ForeignKeyInfo> mssql_fk_rows(const std::vector<Row>& rows);

// The rows of the six catalog queries of one table.
struct MssqlTableRows {
  std::vector<Row> columns, keys, checks, indexes, foreign_keys, triggers;
};

// The six query texts for `table` ("schema.name" or bare, dbo assumed).
std::vector<std::string> mssql_table_script_queries(std::string_view table);
// Builds the record from the rows. Throws "Table '{}' not found" when the
// column rows are empty. The DROP refuses, with the server's error, a table
// that other tables' foreign keys still reference: dropping their keys here
// would lose them in a script that does not rebuild them.
TableDdl mssql_table_script_from_rows(std::string_view table, const MssqlTableRows& rows);
// Connects and runs the queries one after the other on one client.
TableDdl mssql_table_script(const records::Connection& conn, const std::string& database,
                            const std::string& table);
// "" for NULL, NO_ACTION or empty; else "_" becomes " " (SET_NULL: SET NULL).
std::string mssql_fk_action_text(const Row& row, size_t column);

}  // namespace quorsql::engines::mssql
