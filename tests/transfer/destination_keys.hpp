// The keys a copied schema holds, read back from the destination's own
// catalog: one line per primary key and unique index, as
// "table PRIMARY a,b" or "table UNIQUE name a", sorted.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "transfer/server_side.hpp"

namespace quorsql::transfer::testing {

// Reads the keys and foreign keys of a destination schema back from its catalog as plain sorted
// lines, so that tests can compare them with expected lists. Both readers choose a catalog query
// by the profile's database type, run it through select and join the cells of each row into a
// line; a null cell shows as the word NULL. Types other than PostgreSQL and SQLite fall into the
// default branch, whose queries are written for MySQL and MariaDB.
inline std::string text_of(const std::optional<std::string>& c) { return c ? *c : "NULL"; }

inline std::vector<std::string> destination_keys(const Side& s) {
  std::vector<std::string> out;
  switch (s.profile.db_type) {
    case records::DbType::postgres:
      // WITH ORDINALITY numbers the entries of indkey, so string_agg can list the columns in index
      // order rather than table order. An index entry that is an expression has attribute number
      // 0, matches no column and is missing from the list.
      for (const auto& r :
           select(s,
                  "SELECT t.relname, CASE WHEN ix.indisprimary THEN 'PRIMARY' ELSE 'UNIQUE ' || "
                  "i.relname END, (SELECT string_agg(a.attname, ',' ORDER BY k.ord) FROM "
                  "unnest(ix.indkey) WITH ORDINALITY k(n, ord) JOIN pg_attribute a ON "
                  "a.attrelid = t.oid AND a.attnum = k.n) FROM pg_index ix JOIN pg_class t ON "
                  "t.oid = ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid JOIN "
                  "pg_namespace n ON n.oid = t.relnamespace WHERE ix.indisunique AND "
                  "n.nspname = current_schema()"))
        out.push_back(text_of(r[0]) + " " + text_of(r[1]) + " " + text_of(r[2]));
      break;
    case records::DbType::sqlite:
      // Primary keys are read from the table's columns and not from its indexes, since an INTEGER
      // PRIMARY KEY is the rowid and has no index to list.
      for (const auto& r :
           select(s,
                  "SELECT m.name, group_concat(p.name, ',') FROM sqlite_master m, "
                  "pragma_table_info(m.name) p WHERE m.type = 'table' AND p.pk > 0 GROUP BY "
                  "m.name"))
        out.push_back(text_of(r[0]) + " PRIMARY " + text_of(r[1]));
      // Other primary keys do have an automatic unique index. The origin test skips it, or the key
      // would appear a second time as UNIQUE.
      for (const auto& r :
           select(s,
                  "SELECT m.name, l.name, (SELECT group_concat(name, ',') FROM "
                  "pragma_index_info(l.name)) FROM sqlite_master m, pragma_index_list(m.name) "
                  "l WHERE m.type = 'table' AND l.\"unique\" AND l.origin <> 'pk'"))
        out.push_back(text_of(r[0]) + " UNIQUE " + text_of(r[1]) + " " + text_of(r[2]));
      break;
    default:
      // STATISTICS holds one row per index column, so grouping by table and index makes one line
      // per key, with SEQ_IN_INDEX giving the column order. The primary key's index is named
      // PRIMARY.
      for (const auto& r :
           select(s,
                  "SELECT TABLE_NAME, IF(INDEX_NAME = 'PRIMARY', 'PRIMARY', CONCAT('UNIQUE ', "
                  "INDEX_NAME)), GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM "
                  "information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND NON_UNIQUE "
                  "= 0 GROUP BY TABLE_NAME, INDEX_NAME"))
        out.push_back(text_of(r[0]) + " " + text_of(r[1]) + " " + text_of(r[2]));
  }
  // Catalog rows come in no fixed order; sorting lets a test compare the list as a whole.
  std::sort(out.begin(), out.end());
  return out;
}

// "table name -> referenced" for each foreign key, sorted.
inline std::vector<std::string> destination_foreign_keys(const Side& s) {
  std::vector<std::string> out;
  switch (s.profile.db_type) {
    case records::DbType::postgres:
      // The regclass cast prints a table name with its schema only when the search path does not
      // find it, so tables of the current schema normally appear bare.
      for (const auto& r : select(s,
                                  "SELECT conrelid::regclass::text, confrelid::regclass::text "
                                  "FROM pg_constraint WHERE contype = 'f'"))
        out.push_back(text_of(r[0]) + " -> " + text_of(r[1]));
      break;
    case records::DbType::sqlite:
      for (const auto& r : select(s,
                                  "SELECT DISTINCT m.name, f.id, f.\"table\" FROM sqlite_master "
                                  "m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table'"))
        out.push_back(text_of(r[0]) + " -> " + text_of(r[2]));
      break;
    default:
      for (const auto& r :
           select(s,
                  "SELECT TABLE_NAME, REFERENCED_TABLE_NAME FROM "
                  "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = "
                  "DATABASE()"))
        out.push_back(text_of(r[0]) + " -> " + text_of(r[1]));
  }
  // Equal lines are kept, so the number of lines still tells how many foreign keys there are.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorsql::transfer::testing
