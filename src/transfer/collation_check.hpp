// Which collations a copy to a MySQL or MariaDB server needs that the
// destination lacks: those of the selected source tables (when both ends
// are the same engine and tables are created with character sets) and any
// the caller names. Each missing one comes with the destination's
// collations of its character set and a proposal.
//
// Runs its statements one after another on the calling thread, through the
// HTTP tunnel or the shared MySQL pool of each profile; keeps no state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/connection.hpp"
#include "records/long_results.hpp"

namespace quorsql::transfer {

// One entry of the destination's collation catalogue.
struct DestCollation {
  std::string name;
  std::string charset;
  bool is_default = false;
};

using CollationCheck = std::pair<std::vector<records::CollationIssue>, std::optional<std::string>>;

// (issues in byte order of the collation names, error text). The demand
// holds the tables' collations with `compare_source`, their columns' with
// `column_collations`, and `extra_collations`. A read that fails answers no
// issues and its error text unchanged; it never throws.
CollationCheck check_transfer_collations(const records::Connection& source,
                                         const std::string& source_db,
                                         const std::vector<std::string>& tables,
                                         const records::Connection& destination,
                                         const std::vector<std::string>& extra_collations,
                                         bool compare_source, bool column_collations = false);

// The issues of `demand` (collation -> source tables) against `catalogue`.
std::vector<records::CollationIssue> collation_issues(
    const std::map<std::string, std::vector<std::string>>& demand,
    const std::vector<DestCollation>& catalogue);

}  // namespace quorsql::transfer
