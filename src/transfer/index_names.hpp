// The names a transfer gives its indexes on a destination where indexes
// and tables share one namespace (PostgreSQL, SQLite). Each name is the
// one transfer_index_name gives, unless another relation of the
// destination or of the transfer holds it: then a "_2", "_3", ... suffix
// makes it unique. The destination's own indexes of a copied table do not
// count, since they go with the table; so a second run gives the same names
// as the first. Sequences are named by the same rule, and the sequences a
// copied table's columns own do not count for that table's own. Elsewhere index names are per table
// and stay as they are.
//
// One object serves one transfer or plan, one table after another; not
// safe for concurrent use.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::transfer {

// A relation of the destination: for an index, the table it belongs to.
struct DestinationRelation {
  std::string name;
  std::string index_of;  // empty for anything but an index
  // For a sequence a column owns (a serial's or an identity's): its table.
  std::string sequence_of;
};

// The relations of the destination schema (PostgreSQL: current_schema());
// none for the engines whose index names are per table. Throws Error with
// the server's text.
std::vector<DestinationRelation> destination_relations(const records::Connection& destination,
                                                       const std::string& database);

// Index names are per table in the MySQL family and SQL Server but per
// schema in PostgreSQL and SQLite: copied that way, a name that does not
// hold the table's name gets it in front (at most 63 bytes). The copy drops
// an existing destination index under the same name.
std::string transfer_index_name(std::string_view index, std::string_view table,
                                records::DbType source, records::DbType destination);

class IndexNames {
 public:
  // Names as transfer_index_name gives them, with nothing else known.
  IndexNames() = default;
  IndexNames(records::DbType source, records::DbType destination,
             const std::vector<std::string>& tables, std::vector<DestinationRelation> relations);

  // The destination name of `index` of `table`; the same pair answers the
  // same name every time, and no other pair of this object gets it.
  std::string name(std::string_view index, std::string_view table);
  // A destination index named like `table` that belongs to a table of the
  // transfer (left by an earlier run): it stands in the way of the table's
  // DROP TABLE and goes with its own table anyway.
  std::optional<DestinationRelation> index_in_the_way(std::string_view table) const;
  // The destination name of the source's sequence `source_sequence`, which
  // `wanted` names there, for a counter of `table`: unique as index names
  // are, the same every time, and kept from the index names given later.
  std::string sequence_name(std::string_view source_sequence, std::string_view wanted,
                            std::string_view table);

 private:
  // A sequence of `table` is named once the table is created anew, when
  // the sequences its columns owned are gone with it; an index of an
  // existing table may still meet them.
  bool taken(const std::string& lower_name, std::string_view table, bool sequence) const;
  std::string unique_name(const std::string& base, std::string_view table, bool sequence);

  records::DbType source_ = records::DbType::mysql;
  records::DbType destination_ = records::DbType::mysql;
  bool shared_namespace_ = false;
  std::set<std::string> tables_;  // lower case, with their key names
  std::vector<DestinationRelation> relations_;
  std::map<std::string, std::string> given_;      // "table\0index" -> name
  std::map<std::string, std::string> sequences_;  // source sequence -> name
  std::set<std::string> given_lower_;
};

}  // namespace quorsql::transfer
