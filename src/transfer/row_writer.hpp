// The row writer of the table copy: inserts the chunks of one table into
// the destination table, each chunk as multi-row INSERTs (PostgreSQL:
// COPY, one for as many chunks as come while it is open). Each engine
// holds one session for the whole table, so a transaction, when asked for,
// spans every chunk; a MySQL-family session over the HTTP tunnel refuses
// one (every request is a server session of its own) and carries as many
// chunks per request as its limits allow.
//
// Plain INSERTs, no IGNORE form: a chunk the destination refuses for a
// row's values (a value out of range, a duplicate key, ...) is sent again
// row by row, and each refused row is counted and named with the server's
// text; the others arrive. The writer also reads the affected counts and
// the server's warnings of every chunk and keeps the tally the copy
// reports on the table.
//
// One writer per table, used from one thread (encode() from any). Not
// copyable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "records/connection.hpp"
#include "records/options.hpp"
#include "records/results.hpp"
#include "transfer/row_forms.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::transfer {

// Rows per INSERT: 1 without extended inserts; otherwise the batch size
// (0 as 1) bounded so a statement binds at most 65535 values (MySQL family,
// PostgreSQL) or 900 (SQLite), and 200 rows for SQL Server.
size_t transfer_chunk_rows(records::DbType destination, const records::TransferOptions& options,
                           size_t column_count);

// One cell in PostgreSQL's COPY text form: \N for NULL, bytea's hex input
// for bytes, text with backslash, tab, line feed and carriage return
// escaped. Throws Error for a NUL byte, which PostgreSQL text cannot hold.
void append_copy_cell(std::string& out, const TransferCell& cell);

// What the destination did not keep as sent.
struct WriteTally {
  uint64_t sent = 0;                  // rows in statements the destination accepted
  uint64_t skipped = 0;               // rows accepted but not stored
  uint64_t warnings = 0;              // warnings the server raised while writing
  std::vector<std::string> messages;  // the first few warning texts
  uint64_t failed = 0;                // rows the destination refused
  // The first refused rows: "row 7 (id = 7): <the server's text>".
  std::vector<std::string> failures;
};

// The warnings the copy puts on the table's report; none for a clean write.
std::vector<std::string> write_tally_warnings(const WriteTally& tally);
// The table's error when rows were refused: "3 of 10 rows were not copied:
// the destination refused them (first: <text>)"; none otherwise.
std::optional<std::string> failed_rows_error(const WriteTally& tally);

// Whether `e` refuses the values of a row (data and constraint errors),
// so that the other rows of its chunk may still go, rather than the
// statement or the session.
bool refuses_row_values(const Error& e);

// One chunk of rows handed to the writer, with the form encode() made of
// them when `is_encoded` (COPY's binary form when `binary`). The writer may
// swap the storage of both for storage it is done with.
struct RowChunk {
  std::vector<TransferRow> rows;
  std::string encoded;
  bool is_encoded = false;
  bool binary = false;
};
// The next chunk to write, null when there is none; the chunk it answered
// before is the writer's no more.
using NextChunk = std::function<RowChunk*()>;

class TargetRowWriter {
 public:
  // Writes on the job's destination `session` (any engine but SQL Server,
  // whose client is the writer's own: `session` may be null there). The
  // writer opens no transaction: a job that wants one runs the writes
  // inside session->transaction(); the writer then undoes a refused
  // statement alone on a savepoint. SQL Server alone opens its own with
  // `use_transaction`, committed by finish(). `destination_types` holds one
  // type per column ("" for a column the destination lacks). Throws Error
  // with the driver's text.
  TargetRowWriter(connections::Session* session, const records::Connection& destination,
                  const std::string& database, const std::string& table,
                  const std::vector<records::ColumnInfo>& columns,
                  const std::vector<std::string>& destination_types,
                  const records::TransferOptions& options);
  ~TargetRowWriter();  // rolls SQL Server's unfinished transaction back
  TargetRowWriter(const TargetRowWriter&) = delete;
  TargetRowWriter& operator=(const TargetRowWriter&) = delete;

  // Puts `chunk.rows` in the form write_all() sends them (PostgreSQL's
  // COPY data, binary where every column has a binary form and every value
  // its one spelling, text otherwise) into `chunk.encoded`, and sets
  // `chunk.is_encoded` and `chunk.binary`, so that another thread can make
  // it while this one writes. Leaves `is_encoded` false when this writer
  // sends rows otherwise, or when the rows cannot take that form: the
  // writer then does as without it. Safe to call from any thread while the
  // writer is in use: it reads only what the constructor fixed, and the
  // one flag that a value without a binary spelling clears for good.
  void encode(RowChunk& chunk) const;
  // Sends the rows (any number). A writer that keeps rows until the
  // destination has taken them (PostgreSQL) swaps them for storage it is
  // done with, which the caller may fill again. Throws Error with the
  // driver's, client's or tunnel's text; nothing more may be written after
  // a failure. Rows written but not yet in tally().sent are sent by
  // flush() or finish().
  void write(std::vector<TransferRow>& rows);
  // Sends the rows written so far that the writer holds back, without
  // committing. Throws Error.
  void flush();
  // Writes every chunk `next` hands on, then flushes: where a COPY carries
  // several chunks (PostgreSQL), the chunks go on one COPY as they come.
  // Throws Error as write().
  void write_all(const NextChunk& next);
  // Sends what is pending (SQL Server: and commits). Throws Error.
  void finish();
  const WriteTally& tally() const;

  class Way;

 private:
  std::unique_ptr<Way> way_;
};

}  // namespace quorsql::transfer
