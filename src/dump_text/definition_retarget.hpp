// The definitions of a MySQL-family database's triggers, routines, events
// and views, made to name another database instead: the one a copy is made
// in, or none, for a script loaded into whatever database it is run in.
// The dump, the transfer and the database rename all move definitions with
// this one rule, so a copy never reaches back into its source.
//
// A name qualified with the source database, quoted (backticks, and double
// quotes under ANSI_QUOTES) or bare, is read by the lexer under the sql_mode
// the object was created with; longer names, other databases' names and
// what texts and comments hold stay as written, but for the backtick-quoted
// qualifier, which is dynamic SQL or an executable comment's code there.
// Where "db.x" may as well be column x of a table or alias named like the
// database, the database's own names tell the two apart, and a reference
// they cannot tell is kept as written.
//
// A DefinitionRetarget belongs to one copy on one thread; the functions
// below are pure and safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorsql::dump_text {

// What a database holds by name: its tables, views, sequences, routines and
// events as stored, and the column names of its tables in ASCII lower case.
struct DatabaseNames {
  std::set<std::string> objects;
  std::set<std::string> columns;
};

// A definition made for the copy.
struct RetargetedDefinition {
  std::string text;
  // The first "db.x" left as written, because x may be a column of a table
  // or alias named like the database; none when every reference followed.
  std::optional<std::string> kept;
};

class DefinitionRetarget {
 public:
  // Qualifiers naming `from` are made to name `to`, or taken off when `to`
  // is empty. `names` reads the names of `from`; it is called at most once,
  // and only for a definition where "from.x" may be a column.
  DefinitionRetarget(std::string from, std::string to, std::function<DatabaseNames()> names);

  // `kind` as SHOW CREATE names the object ("TRIGGER", "VIEW", "PROCEDURE",
  // ...): a trigger's head (its own name and its table) and a view's (its
  // name) always follow. `sql_mode` is the object's, none for a view (the
  // server prints views with backticks). Throws what `names` throws.
  RetargetedDefinition operator()(std::string_view definition, std::string_view kind,
                                  const std::optional<std::string>& sql_mode);

 private:
  const DatabaseNames& names();

  std::string from_, to_;
  std::function<DatabaseNames()> read_names_;
  std::optional<DatabaseNames> names_;
};

// The line a copy adds where a reference was kept as written.
std::string kept_reference_warning(std::string_view reference, std::string_view database);

}  // namespace quorsql::dump_text
