// COPY ... FROM STDIN on a PostgreSQL connection: the statement and its
// data lines in one call. Uses the connection from one thread and leaves it
// ready for its next statement, also when it throws.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engines/postgres/pg_connection.hpp"

namespace quorsql::engines::postgres {

// Sends `copy_sql` (a COPY ... FROM STDIN statement), then every piece of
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

// Appends `text` as one field of COPY's text format: backslash, tab, line
// feed and carriage return escaped, every other byte as it is. Throws Error
// for a NUL byte, which PostgreSQL text cannot hold.
void append_copy_text(std::string& out, std::string_view text);

}  // namespace quorsql::engines::postgres
