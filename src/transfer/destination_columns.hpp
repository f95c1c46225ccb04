// The columns and checks of one copied table as the destination gets
// them, with a note for everything that arrives in another form or not at
// all. The plan and the copy both build them here, so the plan lists what
// the copy does.
// Runs its catalog reads on the calling thread; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "connections/server_version.hpp"
#include "records/connection.hpp"
#include "records/options.hpp"
#include "records/results.hpp"
#include "transfer/check_constraints.hpp"

namespace quorsql::transfer {

// A PostgreSQL column whose default is nextval(...), or SQLite's one
// INTEGER PRIMARY KEY, counts (auto_increment).
void mark_counter_columns(std::vector<records::ColumnInfo>& columns, records::DbType source);
// PostgreSQL identity columns show no nextval() default; the catalog names
// them. A failed read leaves the columns as they are.
void mark_pg_identity_columns(const records::Connection& source, const std::string& database,
                              const std::string& table, std::vector<records::ColumnInfo>& columns);

struct DestinationColumns {
  // As CREATE TABLE writes them: types the destination version has, a
  // foreign key's integer widened to its referenced column's, and on the
  // MySQL family one counter at most.
  std::vector<records::ColumnInfo> columns;
  std::vector<CheckConstraint> checks;
  // What arrives in another form (typeChanged, typeWidened, defaultChanged,
  // counterIndexAdded, counterChanged) and what does not arrive (defaultDropped,
  // counterDropped, checkDropped, checkReadFailed): the plan lists both,
  // the copy's report has the first as its changes and the second among
  // its warnings.
  std::vector<std::string> changes;
  std::vector<std::string> losses;
};

// REQUIRES: `source_columns` are the table's columns with their counters
// marked. `tables` are the tables of the transfer. Checks and foreign
// keys are read only when the options create the table; a failed read
// of the checks is a note "checkReadFailed: <error>".
DestinationColumns destination_columns(const records::Connection& source,
                                       const std::string& source_db, const std::string& table,
                                       const std::vector<records::ColumnInfo>& source_columns,
                                       records::DbType destination,
                                       const connections::MysqlVersion& version,
                                       const records::TransferOptions& options,
                                       const std::vector<std::string>& tables);

}  // namespace quorsql::transfer
