// Preparing the statements of a script for the server a restore runs them
// on: client commands and table locks are left out, MariaDB-only syntax is
// taken out for MySQL and MySQL-only syntax for MariaDB, DEFINER clauses go
// when asked. The rewrites read the statement through the restore's lexer
// and never touch quoted values, so row data comes through unchanged (only
// a SET statement's own setting texts, such as its sql_mode list, are
// rewritten inside quotes).
//
// Also here: the table a CREATE TABLE statement creates (for the DROP the
// restore may put before it). Everything is pure text work, safe from any
// thread, and never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/connection.hpp"
#include "script/sql_lexer.hpp"
#include "script/statement.hpp"

namespace quorsql::restore {

// Fixed for one restore; see detect_statement_flags.
struct StatementPrepFlags {
  bool mariadb_target = false;
  bool mysql_target = false;
  bool old_mysql_target = false;  // MySQL before 8
  bool strip_definer_clauses = true;
};

// The flags for a profile of `engine` whose server reported `version`
// (empty when unknown, and on engines outside the MySQL family).
StatementPrepFlags detect_statement_flags(records::DbType engine, std::string_view version,
                                          bool strip_definer);

// The major version: the text before the first "." read as an unsigned
// 32-bit number with an optional "+"; 0 when it is no such number.
unsigned major_version(std::string_view version);

// One statement of kind sql prepared for the target; nothing when it is to
// be left out.
std::optional<std::string> normalize_script_statement(std::string_view statement,
                                                      const StatementPrepFlags& flags);

// One split statement as a run treats it: nothing when it is left out
// without a word (client commands, DELIMITER lines, table locks, and an
// include, which the run follows itself); else the text to run, of the
// statement's kind (a COPY's data and a \\connect line as the splitter gave
// them), or, with `left_out`, a statement a MySQL target has no form of
// (MariaDB sequences), which the run reports as not run.
struct RunStatement {
  std::string text;
  bool left_out = false;
  script::StatementKind kind = script::StatementKind::sql;
};
// The statement's text is moved into the answer where it runs unchanged,
// so a long one is not held twice.
std::optional<RunStatement> prepare_run_statement(script::Statement statement,
                                                  const StatementPrepFlags& flags);

// How one split statement of kind sql fares under each kind of target, so a
// script can be counted before the target is known. Agrees with
// normalize_script_statement.
struct StatementFate {
  bool kept_plain = false;     // both targets false
  bool kept_mysql = false;     // mysql_target (old or new)
  bool kept_mariadb = false;   // mariadb_target
  bool creates_table = false;  // create_table_target answers a name
  // BEGIN, COMMIT, END or ROLLBACK (not ROLLBACK TO): the script runs its
  // own transactions.
  bool controls_transaction = false;
};
StatementFate statement_fate(std::string_view statement, script::ScriptDialect dialect);

// The table a statement that begins with CREATE TABLE (after an optional
// MySQL executable comment opener) creates: its own name and, when the
// statement qualifies it, the database or schema. Quotes are taken off and
// doubled quotes undone; a bare PostgreSQL name is folded to lower case as
// the server does. Nothing for any other statement or an unreadable name.
struct TableTarget {
  std::optional<std::string> schema;
  std::string name;
};
std::optional<TableTarget> create_table_target(std::string_view statement,
                                               script::ScriptDialect dialect);
// The table's own name of create_table_target (MySQL family rules).
std::optional<std::string> create_table_name(std::string_view statement);
// "DROP TABLE IF EXISTS <name>" with the engine's identifier quoting.
std::string drop_table_statement(records::DbType engine, const TableTarget& target);

// The lexical rules for a profile's engine (SQL Server has none here: its
// scripts are cut into GO batches).
script::ScriptDialect dialect_for(records::DbType engine);

}  // namespace quorsql::restore
