// One table of a transfer made ready before anything is written: its
// source columns with their counters marked, the columns and checks the
// destination gets with the notes of what arrives changed or not at all,
// its indexes and their statements, and the default statements run after
// the rows. The plan lists it and the copy runs it, so both answer the
// same conditions.
//
// Runs its catalog reads on the calling thread; keeps no state. Safe from
// any thread, with `names` used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connections/server_version.hpp"
#include "records/connection.hpp"
#include "records/options.hpp"
#include "records/results.hpp"
#include "transfer/destination_columns.hpp"
#include "transfer/index_names.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::transfer {

struct PreparedTable {
  // Why the table cannot be copied: its columns could not be read, or it
  // has none (the catalog's answer for a table that is not there). The
  // other fields are empty then.
  std::optional<std::string> error;
  // As the source has them, counters marked (mark_counter_columns and, from
  // PostgreSQL, its identity columns).
  std::vector<records::ColumnInfo> source_columns;
  // Column collations mapped through the user's map within the MySQL family.
  DestinationColumns arriving;
  // Read when the options include indexes; a failed read leaves them empty
  // with its error here.
  std::vector<records::IndexInfo> indexes;
  std::optional<std::string> index_read_error;
  // CREATE INDEX per index the destination can take, named by `names`.
  std::vector<std::string> index_sql;
  // The defaults added after CREATE TABLE across engines.
  std::vector<std::string> default_sql;
  // A MariaDB destination creates the table WITH SYSTEM VERSIONING, as the
  // source has it, and with `carries_history` its earlier row versions
  // arrive too (read FOR SYSTEM_TIME ALL, with their row_start and row_end);
  // otherwise only its current rows, and the notes say how many stay behind.
  bool keeps_versioning = false;
  bool carries_history = false;
};

// REQUIRES: `tables` are the tables of the transfer, `table` among them;
// `names` is the transfer's one IndexNames; `takes_history` comes from
// destination_takes_history. The table's columns and indexes are read on
// `source_session` when given (the copy's own session on the source).
// Throws only what the reads of destination_columns throw.
PreparedTable prepare_table(const records::Connection& source, const std::string& source_db,
                            const std::string& table, records::DbType destination,
                            const connections::MysqlVersion& version,
                            const records::TransferOptions& options,
                            const std::vector<std::string>& tables, IndexNames& names,
                            bool takes_history = false,
                            connections::Session* source_session = nullptr);

// Whether earlier row versions can be copied from `source` to
// `destination`: both MariaDB on the pool road (the tunnel pages a read
// and opens a session per request), and the destination lets a session
// insert history (system_versioning_insert_history, MariaDB 10.11, with
// secure_timestamp leaving timestamps to be set), as the server says
// whether or not the destination database exists yet. A failed read is
// false.
bool destination_takes_history(const records::Connection& source,
                               const records::Connection& destination);

// The session setting of a writer that inserts history, put back when its
// connection is closed.
inline constexpr const char* kInsertHistorySql = "SET SESSION system_versioning_insert_history = 1";

}  // namespace quorsql::transfer
