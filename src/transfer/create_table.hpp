// The CREATE TABLE text of a copied table, written for the destination
// engine from the source's column records: names, mapped types,
// nullability, optionally inline defaults and the MySQL AUTO_INCREMENT
// attribute, the primary key, and for the MySQL family the table's engine,
// character set and collation. Indexes, foreign keys, separate defaults
// and auto-increment restoration are later steps of the copy.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"
#include "transfer/check_constraints.hpp"
#include "transfer/copy_statements.hpp"
#include "transfer/ddl_rewrite.hpp"

namespace quorsql::transfer {

struct CreateTableFlags {
  bool drop_first = false;             // drop_if_exists
  bool inline_auto_increment = false;  // include_auto_increment && !restore_auto_increment
  bool inline_defaults = false;        // include_defaults && same db_type
  bool counters_after_rows = false;    // restore_auto_increment
};

// Drop (when asked), then CREATE TABLE as engines::create_table_sql writes
// it, one line per column, and for the MySQL family " ENGINE=... DEFAULT CHARSET=..."
// (InnoDB and utf8mb4 when the options are absent). No trailing ";".
// `checks` are written as they stand (checks_for_destination makes them
// the destination's): a MySQL-family column check on its column's line,
// every other one as a table-level CONSTRAINT.
std::string transfer_create_table_sql(std::string_view table,
                                      const std::vector<records::ColumnInfo>& columns,
                                      records::DbType destination, records::DbType source,
                                      const CreateTableFlags& flags, const TableOptions& options,
                                      const std::vector<CheckConstraint>& checks = {});

// The counter a MySQL-family table can keep: one per table, the one that
// leads the primary key when there is one, else the first; none when no
// column counts.
std::optional<size_t> mysql_kept_counter(const std::vector<records::ColumnInfo>& columns);
// The column keeps counting on SQLite: it is the table's one key column
// (the rowid, created INTEGER PRIMARY KEY AUTOINCREMENT).
bool sqlite_counts(const records::ColumnInfo& column,
                   const std::vector<records::ColumnInfo>& columns);
// The kept counter needs an index of its own: MySQL and MariaDB count only
// a column that leads an index (error 1075 otherwise), and a counter that
// is not the first column of the primary key leads none.
bool mysql_counter_needs_key(const std::vector<records::ColumnInfo>& columns);
// What becomes of the counters on `destination`, one note per column that
// loses its counter ("counterDropped: c"), keeps it with an index added
// ("counterIndexAdded: c") or keeps it in PostgreSQL's form
// ("counterChanged: c: AUTO_INCREMENT → identity"). Same engine: none.
std::vector<std::string> transfer_counter_notes(const std::vector<records::ColumnInfo>& columns,
                                                records::DbType destination,
                                                records::DbType source);
// A PostgreSQL type that can count with an identity (an integer).
bool pg_integer_type(std::string_view type);

// What of a table's columns arrives on `destination` in another form or
// not at all, one note per column and change: "typeChanged: c: from → to"
// (a PostgreSQL domain named with its base type), the default notes of
// transfer_default_notes when `defaults` are copied, and the counter notes
// when `counters` are. `source_columns` are as read (counters marked),
// `prepared` as the copy creates them, index for index.
std::vector<std::string> transfer_column_notes(
    const std::vector<records::ColumnInfo>& source_columns,
    const std::vector<records::ColumnInfo>& prepared, records::DbType destination,
    records::DbType source, bool defaults, bool counters);

// The source's columns of one table, for the foreign-key rule below.
using SourceColumnReader =
    std::function<const std::vector<records::ColumnInfo>&(const std::string& table)>;

// MySQL and MariaDB refuse a foreign key between integers of different
// widths (errno 150). For such a destination, each integer column of
// `table` that references a wider integer of a table in `transferred`
// (directly, or through that column's own keys) takes the referenced
// column's source type, which widens it without loss; same signedness
// only. Answers one note per column changed, in the destination's words:
// "typeWidened: c: SMALLINT → INT (foreign key to t.c)". Other
// destinations: nothing changes.
std::vector<std::string> widen_foreign_key_columns(
    std::string_view table, std::vector<records::ColumnInfo>& columns,
    const std::vector<ForeignKeyGroup>& keys, const std::vector<std::string>& transferred,
    const SourceColumnReader& read, records::DbType source, records::DbType destination);

// Between MySQL-family servers each type is replaced by one the destination
// version has (connections::server_version_type_text); other pairs keep
// the list as it is.
std::vector<records::ColumnInfo> adapt_columns_for_target(
    const std::vector<records::ColumnInfo>& columns, records::DbType source,
    records::DbType destination, uint32_t destination_version, bool destination_is_mariadb);

}  // namespace quorsql::transfer
