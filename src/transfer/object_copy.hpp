// The copy of views and stored routines from one connection to another:
// each definition read on the source, the destination's object of the same
// name optionally dropped, the text adapted (DEFINER, CREATE OR REPLACE,
// collations, database qualifier, identifier quotes across engines) and run
// on the destination. Views go in dependency order, each after the chosen
// views it reads from; routines follow in the order given. Every step is
// reported through the progress sink; each object gets one report.
//
// Runs one object after another on the calling thread; holds no state
// between calls. The statement builders are pure and safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"
#include "transfer/ddl_rewrite.hpp"
#include "transfer/transfer_records.hpp"

namespace quorsql::transfer {

struct ObjectCopyOptions {
  bool drop_if_exists = false;
  bool continue_on_error = false;
  bool adjust_definer = true;
  CollationMap collation_map;
};

// One report per object handled, views first. Never throws for a failing
// object: its error is in its report. Without `continue_on_error` the first
// failure ends the run. Throws Error, before anything is read or written,
// when both ends are one database (same_database).
std::vector<TransferTableReport> copy_views_and_routines(
    const ProgressSink& progress, const records::Connection& source, const std::string& source_db,
    const std::vector<std::string>& views, const std::vector<records::FunctionInfo>& routines,
    const records::Connection& destination, const std::string& destination_db,
    const ObjectCopyOptions& options);

// "name (kind)" with the kind in lower case.
std::string routine_key(const records::FunctionInfo& routine);
// The DROP that clears the way for a view or routine; "" when the
// destination has none for routines (SQLite, SQL Server).
std::string drop_view_statement(std::string_view view, records::DbType destination);
std::string drop_routine_statement(const records::FunctionInfo& routine,
                                   records::DbType destination);
// A view definition of one engine readied for another: MySQL's clauses
// between CREATE and VIEW dropped, identifier quotes turned into the
// destination's outside string literals, a trailing ";" cut (a MySQL-family
// text has lost its database's qualifiers before, definition_retarget.hpp);
// for PostgreSQL into the MySQL family, the "::" casts it can read as
// CAST() (pg_casts_as_mysql). Unchanged within one engine family.
//
// SQLite compares names without case, so its view texts may spell a table
// `categories` or [order details] where the table is "Categories" and
// "Order Details"; PostgreSQL folds an unquoted name to lower case and both
// it and the MySQL family tell table names by case. With `spellings` (the
// source's table, view and column names by their ASCII lower case), every
// name of an SQLite view text that is one of them, quoted or not, is
// written quoted as the source spells it; keywords and names spelled two
// ways stay as they stand.
using NameSpellings = std::map<std::string, std::string>;
std::string view_text_for_engine(std::string_view text, records::DbType source,
                                 records::DbType destination,
                                 const NameSpellings* spellings = nullptr);
// The names of an SQLite source for view_text_for_engine: its tables and
// views and their columns; a name spelled two ways maps to "". Throws the
// source's error.
NameSpellings sqlite_name_spellings(const records::Connection& source);

}  // namespace quorsql::transfer
