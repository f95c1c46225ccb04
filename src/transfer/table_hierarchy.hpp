// The PostgreSQL tables of a transfer that inherit from others or are
// partitions of them. A parent's plain read also answers its children's
// rows, so each row is copied once: a parent whose children are copied too
// is read without their rows, one copied alone takes them in (and says
// so). Between PostgreSQL servers the copy ties the children to their
// parent again; other destinations get every table as a plain one.
//
// A read answers a value that is safe to share between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"

namespace quorsql::transfer {

// Which rows of a table are its own in the copy: all it answers, only
// those it stores itself (ONLY), or all but those of the tables whose oids
// are listed.
struct RowScope {
  bool only = false;
  std::vector<std::string> excluded_oids;
  // MariaDB: every version of a system-versioned table's rows, current and
  // earlier (FOR SYSTEM_TIME ALL).
  bool all_versions = false;
};

// One inheritance or partition link of the source, child to parent.
struct HierarchyLink {
  std::string child;
  std::string child_oid;
  std::string parent;  // empty when the parent lies outside the schema
  std::string parent_oid;
  bool partition = false;  // the child is a partition of the parent
  std::string bound;       // the partition's "FOR VALUES ..." / "DEFAULT"
};

class TableHierarchy {
 public:
  TableHierarchy() = default;
  // The links of the source schema, for the chosen `tables`; none for
  // another engine than PostgreSQL. Throws Error with the server's text.
  static TableHierarchy read(const records::Connection& source, const std::string& database,
                             const std::vector<std::string>& tables);
  // From links already read. `name_oids` maps the schema's table names to
  // their oids, `partition_keys` a partitioned table's oid to its
  // "RANGE (col)" clause.
  TableHierarchy(std::vector<HierarchyLink> links, std::map<std::string, std::string> name_oids,
                 std::map<std::string, std::string> partition_keys,
                 const std::vector<std::string>& tables);

  RowScope scope(const std::string& table) const;
  // The descendants of the table that are not copied, whose rows it takes
  // in (empty for names outside the schema).
  std::vector<std::string> child_rows_from(const std::string& table) const;
  // The table has a parent or children on the source.
  bool in_hierarchy(const std::string& table) const;
  // Between PostgreSQL servers: the "PARTITION BY" clause a partitioned
  // table keeps, when all its partitions are copied with it.
  std::optional<std::string> kept_partition_key(const std::string& table) const;
  // The statements that tie the copied children to their copied parents:
  // ATTACH PARTITION for the partitions of a kept partitioned table,
  // INHERIT for the rest (the nearest copied ancestor). Quoted for
  // PostgreSQL; the child's name comes first in each pair.
  std::vector<std::pair<std::string, std::string>> tie_statements() const;
  // On a destination about to be recreated: the statements that free the
  // copied children of their copied parents, so that the parents can be
  // dropped.
  std::vector<std::pair<std::string, std::string>> untie_statements() const;
  // What the plan and the report of every table say when the source's
  // links cannot be read: a parent is then read with whatever rows its
  // children hold, which may come again with a child copied too.
  // "hierarchyReadFailed: <error>".
  static std::string read_failed_note(std::string_view error);
  // The plan's note codes for `table` on `destination`.
  std::vector<std::string> notes(const std::string& table, records::DbType source,
                                 records::DbType destination) const;

 private:
  std::vector<std::string> descendants(const std::string& oid) const;
  bool chosen_oid(const std::string& oid) const;
  std::optional<std::string> oid_of(const std::string& table) const;

  std::vector<HierarchyLink> links_;
  std::map<std::string, std::string> name_oids_;  // chosen table name -> oid
  std::map<std::string, std::string> partition_keys_;
};

}  // namespace quorsql::transfer
