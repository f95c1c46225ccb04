// The table copy: each chosen table recreated on the destination with its
// rows, defaults, indexes, auto-increment counters and triggers, then the
// foreign keys between the tables that arrived. Rows travel in chunks from
// the source's streamed read to the destination's writer, so memory stays
// flat whatever the size of the table. Every step is reported through the
// progress sink; "copying" events are throttled to a few per second.
//
// Runs one table after another on the calling thread, which writes while a
// thread of the copy reads the source table; progress is reported from the
// calling thread only. Holds no state between calls. Also the small statement builders the copy adds to the
// translation layer (pure, safe from any thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/options.hpp"
#include "records/results.hpp"
#include "transfer/ddl_rewrite.hpp"
#include "transfer/transfer_records.hpp"

namespace quorsql::transfer {

using ProgressSink = std::function<void(const TransferProgress&)>;

// The reports of the attempted tables, in order. Throws Error only when
// both ends are one database (same_database), an SQLite destination file
// cannot be opened, or the destination database check or creation fails
// (nothing is copied).
std::vector<TransferTableReport> transfer_tables(const records::Connection& source,
                                                 const std::string& source_db,
                                                 const std::vector<std::string>& tables,
                                                 const records::Connection& destination,
                                                 const std::string& destination_db,
                                                 records::TransferOptions options,
                                                 const ProgressSink& progress);

// The DEFINER rule of a copy's definitions: keep (adjust off), set to the
// destination's CURRENT_USER(), or strip when that cannot be learned or
// the destination is not of the MySQL family. Never fails.
DefinerMode resolve_target_definer(const records::Connection& destination,
                                   const std::string& database, bool adjust);
// "`user`@`host`" from CURRENT_USER()'s answer, split at the last "@" (none:
// host "%"), backticks doubled.
std::string definer_account(std::string_view current_user);

// Statement builders of the copy; names quoted by engines::quote_ident.
std::string truncate_table_statement(std::string_view table, records::DbType destination);
std::string drop_index_statement(std::string_view index, std::string_view table,
                                 records::DbType destination);
std::string drop_foreign_key_statement(std::string_view table, std::string_view constraint,
                                       records::DbType destination);
// "ALTER TABLE t MODIFY COLUMN c <type> NULL|NOT NULL AUTO_INCREMENT".
std::string restore_auto_increment_statement(std::string_view table,
                                             const records::ColumnInfo& column,
                                             std::string_view type);

// The counter of a PostgreSQL column after its rows arrived: an identity
// that goes on after the largest copied value, or at the source's next
// value when that is higher (a gap the source had).
std::string pg_counter_statement(std::string_view table, std::string_view column,
                                 std::optional<uint64_t> source_next);
// "ALTER TABLE t AUTO_INCREMENT = n".
std::string mysql_counter_statement(std::string_view table, uint64_t next);

}  // namespace quorsql::transfer
