// The schema catalog's readers on SQL Server: foreign keys, trigger lists
// and their details, routines, databases, exact and statistical row counts
// and database properties. Each opens its own client for the call (never
// pooled), runs its fixed statement and closes the client; names that go
// into a statement are doubled-quote literals or bracketed names, never
// raw. The row mappers are pure. Safe from any thread; calls share nothing.
// Failures throw Error with the client's or the server's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/row_counts.hpp"
#include "catalog/text_rows.hpp"
#include "catalog/triggers.hpp"
#include "engines/mssql/tds_values.hpp"
#include "records/analysis_results.hpp"

namespace quorsql::catalog {

extern const char* const kMssqlForeignKeyCatalogSql;
extern const char* const kMssqlFunctionsSql;
extern const char* const kMssqlTriggerNamesSql;
// Every DML trigger, or those of one table (the bare object name).
std::string mssql_trigger_info_sql(const std::optional<std::string>& table);
// The properties statement of one database, its name as a N'' literal.
std::string mssql_properties_sql(const std::string& database);
extern const char* const kMssqlRowCountsSql;

std::vector<ForeignKeyInfo> mssql_foreign_key_rows(const std::vector<engines::mssql::Row>& rows);
std::vector<TriggerInfo> mssql_trigger_rows(const std::vector<engines::mssql::Row>& rows);
// Every cell as its display text, NULL as none.
std::vector<TextRow> mssql_text_rows(const std::vector<engines::mssql::Row>& rows);
// "UTF-8 (CP65001)", "CP{}" or the empty text.
std::string mssql_code_page_charset(const std::optional<std::string>& code_page);

std::vector<ForeignKeyInfo> mssql_foreign_keys(const Connection& conn, const std::string& database);
std::vector<TriggerInfo> mssql_trigger_info(const Connection& conn, const std::string& database,
                                            const std::optional<std::string>& table);
std::vector<std::string> mssql_trigger_names(const Connection& conn, const std::string& database);
std::vector<FunctionInfo> mssql_functions(const Connection& conn, const std::string& database);
// SELECT COUNT_BIG(*) of one table ("schema.name" or bare).
int64_t mssql_count_table_rows(const Connection& conn, const std::string& database,
                               const std::string& table);
// The partition statistics of the requested tables; same-named tables of
// several schemas are summed.
RowCounts mssql_table_row_counts(const Connection& conn, const std::string& database,
                                 const std::vector<std::string>& tables);
records::DatabaseProperties mssql_database_properties(const Connection& conn,
                                                      const std::string& database);

}  // namespace quorsql::catalog
