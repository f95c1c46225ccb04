// The table copy: each chosen table recreated on the destination with its
// rows, defaults, indexes, auto-increment counters and triggers, then the
// foreign keys between the tables that arrived. Rows travel in chunks from
// the source's streamed read to the destination's writer, so memory stays
// flat whatever the size of the table. Every step is reported through the
// progress sink; "copying" events are throttled to a few per second.
//
// Runs one table after another on the calling thread, which writes while a
// thread of the copy reads the source table; progress is reported from the
// calling thread only. Holds no state between calls. The statements it
// builds are those of copy_statements.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/options.hpp"
#include "transfer/transfer_records.hpp"

namespace quorsql::transfer {

// The warning of the first report when "use transaction" was asked for an
// HTTP-tunnel destination, which cannot keep one across its requests.
inline constexpr std::string_view kTunnelNoTransaction =
    "Use transaction was turned off: over the HTTP tunnel every request is a server session of "
    "its own, so no transaction spans the writes, and each table's rows stay as they are written.";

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

}  // namespace quorsql::transfer
