// Creating tables from column definitions, views from the user's text, and
// databases. The statement builders are pure and tested without a server;
// the runners send one statement each. Safe from any worker thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/column_def.hpp"
#include "records/connection.hpp"

namespace quorsql::schema {

using records::NewColumnDef;
using Columns = std::vector<NewColumnDef>;

// The letters and digits (Unicode classes) and "_" of `text` in order, and
// "-" too when `hyphen`: the only characters a character-set or engine word
// may bring into a statement.
std::string charset_word(std::string_view text, bool hyphen = false);

// CREATE TABLE texts. Names are quoted with the quote character doubled.
// MySQL: an absent engine is InnoDB, an absent character set utf8mb4; a
// given one is filtered by charset_word and its clause left out when
// nothing remains.
std::string mysql_create_table_sql(std::string_view database, std::string_view table,
                                   const Columns& columns, const std::optional<std::string>& engine,
                                   const std::optional<std::string>& charset);
std::string pg_create_table_sql(std::string_view schema, std::string_view table,
                                const Columns& columns);
// One key column carries " PRIMARY KEY" itself (so AUTOINCREMENT can
// follow); several form one PRIMARY KEY (a, b) table constraint.
std::string sqlite_create_table_sql(std::string_view table, const Columns& columns);
std::string mssql_create_table_sql(std::string_view table, const Columns& columns);

// Builds and runs the engine's statement; answers the text it ran. Throws
// "Tabela mora imati barem jednu kolonu" for no columns, before connecting.
std::string create_table(const records::Connection& conn, const std::string& database,
                         const std::string& table, const Columns& columns,
                         const std::optional<std::string>& engine,
                         const std::optional<std::string>& charset);
// Runs the user's statement unchanged in `database` (on the MySQL family
// the pooled session is first set to that database, whatever the user's
// SQL did to it before).
void create_view(const records::Connection& conn, const std::string& database,
                 const std::string& ddl);
void create_database(const records::Connection& conn, const std::string& name,
                     const std::optional<std::string>& charset,
                     const std::optional<std::string>& collation);

// CREATE DATABASE texts.
std::string mysql_create_database_sql(std::string_view name,
                                      const std::optional<std::string>& charset,
                                      const std::optional<std::string>& collation);
std::string pg_create_database_sql(std::string_view name,
                                   const std::optional<std::string>& charset);

}  // namespace quorsql::schema
