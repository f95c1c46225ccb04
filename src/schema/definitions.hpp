// Reading the definition text of one object: tables, views, MariaDB
// sequences, triggers and routines. Nothing is changed. Each call opens or
// borrows its own connection; safe from any worker thread.
#pragma once

#include <string>
#include <string_view>

#include "records/connection.hpp"

namespace quorsql::schema {

// CREATE TABLE with its indexes and foreign keys, without DROP, triggers
// or sequence positions.
std::string get_table_ddl(const records::Connection& conn, const std::string& database,
                          const std::string& table);
// The view's CREATE text; empty when the view is not found (but on the
// MySQL family, where the server's refusal is the answer).
std::string get_view_ddl(const records::Connection& conn, const std::string& database,
                         const std::string& view);
// MySQL family only ("Sequences are listed for MariaDB only." elsewhere).
std::string get_sequence_ddl(const records::Connection& conn, const std::string& database,
                             const std::string& sequence);
// Empty when the trigger is not found (the MySQL family answers the
// server's refusal).
std::string get_trigger_ddl(const records::Connection& conn, const std::string& database,
                            const std::string& trigger);
// `kind` "PROCEDURE" reads a procedure, anything else a function (MySQL
// family only). Throws "Routine not found" when the server lists none.
std::string get_function_ddl(const records::Connection& conn, const std::string& database,
                             const std::string& name, const std::string& kind);

// The answer frame of get_sequence_ddl around the CREATE text.
std::string sequence_ddl_text(std::string_view create, std::string_view quoted_name);
// "{function};\n\n{trigger};" with trailing Unicode white space cut from each.
std::string pg_trigger_ddl_text(std::string_view function_def, std::string_view trigger_def);

}  // namespace quorsql::schema
