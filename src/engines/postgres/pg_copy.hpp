// COPY ... FROM STDIN on a PostgreSQL connection: the statement and its
// data lines in one call. Uses the connection from one thread and leaves it
// ready for its next statement, also when it throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engines/postgres/pg_connection.hpp"

namespace quorsql::engines::postgres {

// Sends `copy_sql` (a COPY ... FROM STDIN statement, which statements
// sent in the same message may precede: they run first), then every piece of
// `data` in order (in COPY's format; pieces need not end on a line), ends
// the copy and reads its outcome. A piece that cannot be sent ends the copy
// with `abort_message`, which the server then reports. Throws the server's
// Error (the statement refused, a bad data line, the copy aborted).
// Answers the rows the server stored (a BEFORE trigger may drop some).
// REQUIRES: no reader of this connection is open.
std::uint64_t copy_from_stdin(Connection& conn, std::string_view copy_sql,
                              std::span<const std::string_view> data, const char* abort_message);

// The same with the data made as it goes: `next` answers each piece in
// turn, an empty one after the last, so the server reads while the next is
// made. A piece views text that stays until the next call. What `next`
// throws ends the copy, which the server then refuses, and is thrown again.
std::uint64_t copy_from_stdin(Connection& conn, std::string_view copy_sql,
                              const std::function<std::string_view()>& next,
                              const char* abort_message);

// A COPY ... FROM STDIN held open across calls, so that data made piece
// by piece elsewhere (the chunks of a table copy) reaches the server as
// one statement. Uses the connection from one thread; the connection is
// ready for its next statement once end() returned or threw, or the
// object is gone. Not copyable.
class CopyIn {
 public:
  // Sends `copy_sql` (a COPY ... FROM STDIN statement, as copy_from_stdin
  // takes it). Throws the server's
  // Error when it is refused. `abort_message` ends a copy that could not
  // be sent whole. REQUIRES: no reader of this connection is open.
  CopyIn(Connection& conn, std::string_view copy_sql, const char* abort_message);
  // Aborts a copy that was not ended: the server keeps none of its rows.
  ~CopyIn();
  CopyIn(const CopyIn&) = delete;
  CopyIn& operator=(const CopyIn&) = delete;

  // Sends `data` (in COPY's format; it need not end on a line) on its way
  // to the server. False once a piece could not be sent: nothing more is,
  // and end() throws the reason.
  bool put(std::string_view data);
  // Ends the copy and reads its outcome: the rows the server stored (a
  // BEFORE trigger may drop some). With `abort` (or after a failed put) the
  // copy ends with the abort message. Throws the server's Error (a bad data
  // line, a refused value, the copy aborted).
  std::uint64_t end(bool abort = false);

 private:
  Connection& conn_;
  const char* abort_message_;
  bool sent_ = true;
  bool ended_ = false;
};

// COPY's binary format, for the column types whose values this writes in
// exactly the binary form the server's own text input would have made of
// them (so a value is stored as the text form would store it): whole
// numbers, numeric, double precision, ISO dates and timestamps without time
// zone, and text. The server still applies the column's modifier (a
// numeric's scale, a varchar's length, a timestamp's precision) as it does
// to text. A value in any other spelling is not written: the caller sends
// the rows in the text format instead, where the server reads it as it
// always does.
enum class BinaryField { int2, int4, int8, numeric, float8, date, timestamp, text };

// The binary field of a column of `type`, as format_type() names it with no
// modifier ("integer", "character varying", "bpchar", ...); none for any
// other type.
std::optional<BinaryField> binary_field_for(std::string_view type);

// The binary copy's header (before the first row) and trailer (after the
// last).
void append_binary_copy_header(std::string& out);
void append_binary_copy_trailer(std::string& out);
// Starts a row of `fields` fields.
void append_binary_row(std::string& out, std::size_t fields);
void append_binary_null(std::string& out);
// Appends `bytes` as one bytea field: the bytes themselves, which is what
// bytea's text input makes of their hex form.
void append_binary_bytes(std::string& out, std::string_view bytes);
// Appends `text` as one field of `kind` and answers true; answers false,
// appending nothing, for a text not in the one spelling written here (a
// sign but "-", spaces, an exponent, another date style, a value out of
// the type's range). Throws Error for a NUL byte in a text, as
// append_copy_text does.
bool append_binary_field(std::string& out, BinaryField kind, std::string_view text);

// Appends `text` as one field of COPY's text format: backslash, tab, line
// feed and carriage return escaped, every other byte as it is. Throws Error
// for a NUL byte, which PostgreSQL text cannot hold.
void append_copy_text(std::string& out, std::string_view text);

}  // namespace quorsql::engines::postgres
