// The script of one table, the same record for every engine: what dumps,
// exports, sample dumps and the DDL view lay out in their own files. Each
// text field is empty or a run of complete statements with their
// separators and line breaks, so callers concatenate them unchanged.
// A plain value; copy and share freely.
#pragma once

#include <string>
#include <vector>

namespace quorsql::engines {

struct TableDdl {
  // The table's DROP and CREATE, written right after its "-- Table: " line.
  std::string drop_create_sql;
  // The statements that create the table, without any DROP.
  std::string create_sql;
  // Statements that belong after the table's rows (indexes, sequence
  // positions, comments).
  std::string post_data_sql;
  // Statements that add the table's foreign keys, gathered after the last
  // table of a script.
  std::string foreign_keys_sql;
  // Statements that create the table's triggers, gathered near the end.
  std::string triggers_sql;
  // Columns whose values are read and inserted, in table order; generated
  // and hidden columns are left out.
  std::vector<std::string> insert_columns;
  // The insert columns that the MySQL family's text protocol writes with
  // fewer digits than they hold (FLOAT without a fixed scale): a dump reads
  // them as the DOUBLE of the same value.
  std::vector<std::string> exact_float_columns;
  // The insert columns of PostgreSQL's bytea: a reader of the binary
  // format takes them as their bytes, half the size of their text.
  std::vector<std::string> byte_columns;
  // Primary-key columns in key order; empty without a key.
  std::vector<std::string> pk_columns;
  // The INSERT text carries " OVERRIDING SYSTEM VALUE".
  bool overriding_system_value = false;
  // The INSERT text is wrapped in SET IDENTITY_INSERT ON/OFF.
  bool identity_insert = false;

  bool operator==(const TableDdl&) const = default;
};

}  // namespace quorsql::engines
