// The foreign keys of a table copy's run: those between the tables about
// to be recreated, dropped ahead of the copy; those of the copied tables,
// added once every table holds its rows; and every key dropped ahead that
// the destination lacks afterwards, added again. Failures are warnings of
// the tables' reports.
#pragma once

#include <string>
#include <vector>

#include "transfer/copy_run.hpp"
#include "transfer/copy_statements.hpp"

namespace quorsql::transfer {

// Keys between the tables about to be recreated stand in the way of their
// drops. Keys of other tables are left alone: a table that one of them
// still references fails its own drop and says so. Answers the keys that
// were dropped, to be put back when the copy does not bring them.
std::vector<ForeignKeyGroup> predrop_foreign_keys(const Run& r,
                                                  const std::vector<std::string>& tables);

// Adds the foreign keys of the tables that arrived (or stand with an error:
// refused rows or a refused trigger, `standing`) between the tables of the run.
void foreign_key_phase(const Run& r, std::vector<TransferTableReport>& reports,
                       const std::vector<std::string>& standing);

// Every key dropped ahead of the copy that the destination lacks now (its
// table failed or was never reached) is added again under its own name;
// one that cannot be is named in a warning of its table.
void restore_predropped_keys(const Run& r, const std::vector<ForeignKeyGroup>& dropped,
                             std::vector<TransferTableReport>& reports);

}  // namespace quorsql::transfer
