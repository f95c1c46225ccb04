// The CREATE TABLE statement of every engine, built from column definitions
// already written in the engine's words (type names, default expressions).
// The one place that says where NULL, the default, the counter, the key and
// the unique columns stand on each engine. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::engines {

struct ColumnDefinition {
  std::string name;  // unquoted
  std::string type;
  std::optional<bool> nullable;  // none: nothing said
  std::string default_sql;       // the expression after DEFAULT; empty: none
  bool primary_key = false;
  bool unique = false;  // a key column is unique already
  // The engine's counter: AUTO_INCREMENT, SERIAL or BIGSERIAL in place of
  // the type, AUTOINCREMENT on SQLite's one key column, IDENTITY(1,1).
  bool counter = false;
  std::string collation;  // MySQL family
  std::string on_update;  // MySQL family: the expression after ON UPDATE
  std::string tail;       // last on the line: CHECK (...), REFERENCES ...
};

struct TableDefinition {
  std::string name;  // quoted, and qualified where the statement needs it
  std::vector<ColumnDefinition> columns;
  // Table constraints after the key and the unique columns, as written.
  std::vector<std::string> constraints;
  // MySQL family table options, each left out when absent.
  // REQUIRES: words only; callers check them.
  std::optional<std::string> engine, charset, collation;
  bool if_not_exists = false;
  bool indented = false;  // one item a line, as scripts show them
  // MySQL family: AUTO_INCREMENT right after the type, before NULL and
  // DEFAULT, as a table made from the user's column definitions reads.
  bool counter_after_type = false;
  // SQLite: one key column without a counter still gets its own PRIMARY KEY
  // line, as the other engines write it (an INTEGER column keyed so is the
  // rowid all the same).
  bool key_line_apart = false;
};

// Each column line is: name, type, then on the MySQL family COLLATE,
// NULL or NOT NULL, DEFAULT, ON UPDATE, AUTO_INCREMENT (or AUTO_INCREMENT
// right after the type, with counter_after_type); on PostgreSQL NOT
// NULL, DEFAULT; on SQLite PRIMARY KEY (and AUTOINCREMENT) for a table's
// only key column, UNIQUE, NOT NULL, DEFAULT; on SQL Server IDENTITY(1,1),
// NULL or NOT NULL, DEFAULT; the tail last. The key columns follow as one
// PRIMARY KEY (...) (but for SQLite's one inline key, unless key_line_apart), then one UNIQUE KEY
// (MySQL family) or UNIQUE (PostgreSQL, SQL Server) per unique column, then
// the constraints. Names are quoted with the quote character doubled.
std::string create_table_sql(records::DbType engine, const TableDefinition& table);

}  // namespace quorsql::engines
