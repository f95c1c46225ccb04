// The CREATE TABLE text of a copied table, written for the destination
// engine from the source's column records: names, mapped types,
// nullability, optionally inline defaults and the MySQL AUTO_INCREMENT
// attribute, the primary key, and for the MySQL family the table's engine,
// character set and collation. Indexes, foreign keys, separate defaults
// and auto-increment restoration are later steps of the copy.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/results.hpp"
#include "transfer/ddl_rewrite.hpp"

namespace quorsql::transfer {

struct CreateTableFlags {
  bool drop_first = false;             // drop_if_exists
  bool inline_auto_increment = false;  // include_auto_increment && !restore_auto_increment
  bool inline_defaults = false;        // include_defaults && same db_type
};

// What the column line builders share with the text around them.
struct ColumnLineContext {
  records::DbType source;
  records::DbType destination;
  CreateTableFlags flags;
  // Primary-key entries, quoted, in column order; filled by the builders.
  std::vector<std::string> primary_key;
  // SQLite: exactly one key column, declared on its own line.
  bool sqlite_inline_key = false;
};

// Drop (when asked), CREATE TABLE, one line per column, the table-level
// primary key, and for the MySQL family " ENGINE=... DEFAULT CHARSET=..."
// (InnoDB and utf8mb4 when the options are absent). No trailing ";".
std::string transfer_create_table_sql(std::string_view table,
                                      const std::vector<records::ColumnInfo>& columns,
                                      records::DbType destination, records::DbType source,
                                      const CreateTableFlags& flags, const TableOptions& options);

std::string col_defs_transfer_mysql(const records::ColumnInfo& column, ColumnLineContext& ctx);
std::string col_defs_transfer_pg(const records::ColumnInfo& column, ColumnLineContext& ctx);
std::string col_defs_transfer_sqlite(const records::ColumnInfo& column, ColumnLineContext& ctx);
std::string col_defs_transfer_mssql(const records::ColumnInfo& column, ColumnLineContext& ctx);

// Between MySQL-family servers each type is replaced by one the destination
// version has (connections::server_version_type_text); other pairs keep
// the list as it is.
std::vector<records::ColumnInfo> adapt_columns_for_target(
    const std::vector<records::ColumnInfo>& columns, records::DbType source,
    records::DbType destination, uint32_t destination_version, bool destination_is_mariadb);

}  // namespace quorsql::transfer
