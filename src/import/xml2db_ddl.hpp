// The SQL and the summaries of an import model: column types per engine,
// CREATE TABLE, index, foreign-key and DROP statements, the DDL preview of
// the analysis, the table summaries, the insert column lists and SQL
// Server's literal INSERT statements. Pure functions over the model; safe
// from any thread.
//
// `space` is the database (MySQL family) or schema (PostgreSQL) that
// qualifies every table name of a statement; empty leaves names bare (the
// preview, SQLite, SQL Server).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/row_statements.hpp"
#include "import/xml2db_model.hpp"
#include "records/long_results.hpp"
#include "records/options.hpp"

namespace quorsql::import {

std::string import_column_type(const Xml2DbColumn& column, records::DbType engine);

// Without a closing ";".
std::string import_create_table_sql(const Xml2DbModel& model, std::size_t table,
                                    records::DbType engine, bool relations,
                                    std::string_view space = {});
// The parent-key index (not on the MySQL family, which has it in CREATE
// TABLE) and the foreign key (not on SQLite, which has it in CREATE TABLE);
// empty for the root table.
std::vector<std::string> import_relation_statements(const Xml2DbModel& model, std::size_t table,
                                                    records::DbType engine, bool relations,
                                                    std::string_view space = {});
// SQLite cannot add a foreign key to a table, and its connections enforce
// them while rows arrive (children before their parents), so the import
// creates its tables without REFERENCES and afterwards rebuilds each child
// table with it: one script of CREATE, INSERT ... SELECT, DROP and RENAME,
// to be run in one transaction. Empty for the root table.
std::string import_sqlite_reference_rebuild(const Xml2DbModel& model, std::size_t table);

std::string import_drop_table_sql(const Xml2DbModel& model, std::size_t table,
                                  records::DbType engine, std::string_view space = {});

// The `ddl` text of the analysis answer: drops and creates table by table,
// then every relation statement; each with ";", joined by blank lines.
std::string import_ddl_preview(const Xml2DbModel& model, records::DbType engine,
                               const records::Xml2DbOptions& options);
std::vector<records::Xml2DbTable> import_table_summaries(const Xml2DbModel& model,
                                                         records::DbType engine);

// "_id", the parent key when there is one, then the data columns: the
// order of a row's cells.
std::vector<std::string> import_insert_columns(const Xml2DbModel& model, std::size_t table);

// SQL Server: "INSERT INTO [t] (...) VALUES (...), ..." of at most 200 rows
// each, every cell an N'' literal (NULL for none).
inline constexpr std::size_t kMssqlRowsPerInsert = 200;
std::vector<std::string> mssql_insert_statements(const Xml2DbModel& model, std::size_t table,
                                                 const std::vector<ImportRow>& rows);

// The statement that creates `database` when it is missing, per engine;
// PostgreSQL's existence check is a separate query. The name is quoted
// with doubled quote characters, never cut.
std::string import_create_database_sql(records::DbType engine, std::string_view database);

}  // namespace quorsql::import
