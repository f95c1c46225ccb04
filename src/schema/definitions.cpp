/*
 * Reads the definition of one object as text from wherever its engine keeps it. Tables and views
 * are delegated to the scripting and catalog code, while sequences, triggers and routines are
 * mostly queried here and their text picked out by column position. The two text helpers only
 * frame what was read and open no connection. A missing object is not treated alike throughout:
 * the PostgreSQL and SQLite trigger reads answer an empty string, while the PostgreSQL and MySQL
 * family routine reads throw when no row comes back.
 */
#include "schema/definitions.hpp"

#include <fmt/core.h>

#include "catalog/sources.hpp"
#include "catalog/tables.hpp"
#include "connections/session.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "dump_text/dump_text.hpp"
#include "engines/mssql/mssql_catalog.hpp"
#include "engines/quote.hpp"
#include "schema/sessions.hpp"
#include "scripting/table_ddl.hpp"

namespace quorsql::schema {
namespace {

constexpr const char* kSequencesOnly = "Sequences are listed for MariaDB only.";
constexpr const char* kRoutineNotFound = "Routine not found";

// `column` counts from 0. A result without rows gives "", which is how a missing SQLite trigger
// becomes an empty answer.
std::string first_cell(const catalog::TextRows& rows, size_t column) {
  return rows.rows.empty() ? std::string() : catalog::text_at(rows.rows[0], column);
}

}  // namespace

// `quoted_name` is inserted as is, so the caller quotes it. The SELECT is part of the text for the
// reader to run; nothing here executes it.
std::string sequence_ddl_text(std::string_view create, std::string_view quoted_name) {
  return fmt::format(
      "{};\n\n-- Current state (next_not_cached_value = next value to be handed out)\nSELECT * "
      "FROM {};\n",
      create, quoted_name);
}

// pg_get_functiondef ends its text with a line break. Cutting it puts the semicolon right after
// the last visible character, so "$function$\n" becomes "$function$;" and not a semicolon on a
// line of its own.
std::string pg_trigger_ddl_text(std::string_view function_def, std::string_view trigger_def) {
  return fmt::format("{};\n\n{};", core::trim_unicode_space_end(function_def),
                     core::trim_unicode_space_end(trigger_def));
}

std::string get_table_ddl(const records::Connection& conn, const std::string& database,
                          const std::string& table) {
  // The setval lines tell where a sequence stands, which is data and not structure, so they are
  // cut from the script.
  return dump_text::strip_setval_lines(scripting::table_ddl(conn, database, table));
}

std::string get_view_ddl(const records::Connection& conn, const std::string& database,
                         const std::string& view) {
  return catalog::view_definition_any_engine(conn, database, view);
}

std::string get_sequence_ddl(const records::Connection& conn, const std::string& database,
                             const std::string& sequence) {
  if (!records::is_mysql_family(conn.db_type)) throw Error(kSequencesOnly);
  // The statement names the database, since a pooled session may have been
  // moved by the user's own USE; the text shown keeps the bare name.
  const auto rows =
      mysql_plain_rows(conn, database, "SHOW CREATE SEQUENCE " + mysql_name(database, sequence));
  // Column 0 of the answer is the name and column 1 the CREATE text.
  return sequence_ddl_text(first_cell(rows, 1), engines::quote_ident(DbType::mysql, sequence));
}

std::string get_trigger_ddl(const records::Connection& conn, const std::string& database,
                            const std::string& trigger) {
  switch (conn.db_type) {
    case DbType::postgres: {
      // The trigger's own definition only names the function it calls, so both texts are fetched.
      // The tgisinternal test leaves out triggers the server makes itself, such as those behind
      // foreign keys.
      const auto rows = catalog::pg_rows(
          conn, database,
          "SELECT pg_get_functiondef(t.tgfoid), pg_get_triggerdef(t.oid, true) FROM pg_trigger t "
          "JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
          "WHERE NOT t.tgisinternal AND t.tgname = $1 AND n.nspname = current_schema()",
          {trigger});
      // Without this return, a missing trigger would have no row to read the two texts from.
      if (rows.rows.empty()) return {};
      return pg_trigger_ddl_text(catalog::text_at(rows.rows[0], 0),
                                 catalog::text_at(rows.rows[0], 1));
    }
    case DbType::sqlite: {
      // `database` is not used here: the trigger is looked up in the main schema of the
      // connection's file.
      const auto db = catalog::open_session(conn, "");
      return first_cell(
          db->rows("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?", {trigger}), 0);
    }
    case DbType::mssql:
      // OBJECT_DEFINITION reads triggers like any other module.
      return engines::mssql::mssql_routine_definition(conn, database, trigger);
    default:
      // The columns are the trigger's name, its sql_mode and then the statement, so the text is at
      // 2.
      return first_cell(
          mysql_plain_rows(conn, database, "SHOW CREATE TRIGGER " + mysql_name(database, trigger)),
          2);
  }
}

std::string get_function_ddl(const records::Connection& conn, const std::string& database,
                             const std::string& name, const std::string& kind) {
  switch (conn.db_type) {
    case DbType::sqlite:
      throw Error("SQLite does not support stored routines.");
    case DbType::postgres: {
      // routine_definition holds the routine's body without a CREATE header, so this answer is not
      // a statement that can be run as it stands, unlike the trigger text above.
      const auto rows =
          catalog::pg_rows(conn, database,
                           "SELECT routine_definition FROM information_schema.routines "
                           "WHERE routine_schema = current_schema() AND "
                           "routine_name = $1",
                           {name});
      if (rows.rows.empty())
        throw Error("no rows returned by a query that expected to return at least one row");
      return catalog::text_at(rows.rows[0], 0);
    }
    case DbType::mssql:
      return engines::mssql::mssql_routine_definition(conn, database, name);
    default: {
      // The word becomes part of the statement, so `kind` is never pasted in; it only picks one of
      // two constants. The comparison is case-sensitive: "procedure" reads a function.
      const char* what = kind == "PROCEDURE" ? "PROCEDURE" : "FUNCTION";
      const auto rows = mysql_plain_rows(
          conn, database, fmt::format("SHOW CREATE {} {}", what, mysql_name(database, name)));
      // No row and a NULL text are separate outcomes with separate messages: the first means
      // nothing was listed, the second that the routine exists but its text is withheld.
      if (rows.rows.empty()) throw Error(kRoutineNotFound);
      // The server leaves the text NULL for an account that may not read it;
      // column 1 would be the routine's sql_mode, not its definition.
      const auto& text = catalog::cell_at(rows.rows[0], 2);
      if (!text) throw Error("The definition of this routine is not visible to this account.");
      return *text;
    }
  }
}

}  // namespace quorsql::schema
