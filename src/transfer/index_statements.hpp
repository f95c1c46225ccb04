// The secondary indexes and foreign keys of a copied table on the
// destination: one CREATE INDEX per index that can be rebuilt from column
// names (primary keys are part of CREATE TABLE, expression indexes are left
// out), the index names used there, and the catalog's foreign-key rows
// grouped into one record per constraint for foreign_key_statements.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"
#include "transfer/copy_statements.hpp"

namespace quorsql::transfer {

class IndexNames;

// FULLTEXT and SPATIAL indexes exist in the MySQL family only: towards any
// other engine they are not created (the plan's "fulltextIndexDropped").
bool mysql_only_index(const IndexInfo& index, DbType destination);
// One warning per rebuildable index that mysql_only_index leaves out.
std::vector<std::string> dropped_index_warnings(std::string_view table,
                                                const std::vector<IndexInfo>& indexes,
                                                DbType destination);
// "CREATE [UNIQUE |FULLTEXT |SPATIAL ]INDEX n ON t (cols)" per kept index,
// in input order, without ";". Prefix lengths only towards the MySQL family.
// With `names`, the indexes are named by it (and it remembers them);
// otherwise by transfer_index_name.
std::vector<std::string> transfer_index_statements(std::string_view table,
                                                   const std::vector<IndexInfo>& indexes,
                                                   DbType source, DbType destination,
                                                   IndexNames* names = nullptr);
// One group per (table, constraint) in order of first appearance, columns
// by ordinal; "no action" rules become absent.
std::vector<ForeignKeyGroup> group_foreign_keys(const std::vector<records::ForeignKeyInfo>& rows);

}  // namespace quorsql::transfer
