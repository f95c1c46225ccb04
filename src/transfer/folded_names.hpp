// Names a destination holds as one: SQLite compares table and view names
// without ASCII case, and so does the MySQL family where the server's
// lower_case_table_names is set. Copying `Item` and `item` there would
// leave one object where the source has two, so such names are refused
// before anything is written.
//
// Pure but for folds_names, which reads one server setting; safe from any
// thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::transfer {

// Whether `destination` compares table and view names without ASCII case:
// SQLite always; the MySQL family when @@lower_case_table_names is not 0,
// and when the setting cannot be read (unknown is not "keeps case");
// PostgreSQL and SQL Server never (quoted names keep their case; SQL
// Server's folding follows a collation the copy does not take apart).
bool folds_names(const records::Connection& destination);

// For each of `names` that another of them equals without ASCII case, the
// error of its group: "Item, item and ITEM are one name on SQLite, which
// compares names without case: none of them is copied (rename them on the
// source first)". Names given twice with the same spelling are one name.
std::map<std::string, std::string> folded_name_errors(const std::vector<std::string>& names,
                                                      const std::string& engine);

}  // namespace quorsql::transfer
