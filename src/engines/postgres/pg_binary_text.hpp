// Display texts of PostgreSQL values received in the binary format (COPY
// ... (FORMAT binary)), for the built-in types whose text the server's own
// output routines make in a way that can be followed here exactly: the
// text equals pg_value_text of the server's text form in a session with
// DateStyle ISO and TimeZone UTC. Reading binary spares the server its
// output routines and the client the text's escapes. Pure functions; safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engines/postgres/pg_connection.hpp"
#include "engines/row_sink.hpp"

namespace quorsql::engines::postgres {

// What the texts of the date and time types depend on in the session.
enum class DateTimeSession {
  iso_utc,    // DateStyle ISO and TimeZone UTC, as the pool's sessions start
  iso_other,  // DateStyle ISO, another zone: timestamptz shows its offset
  other,      // another DateStyle
};

// The session's state from what the server reports of it, without a
// round trip.
DateTimeSession date_time_session(const PGconn* conn);

// True when a value of `type` sent in binary gets the text of its text
// form here, in such a session.
bool has_binary_text(Oid type, DateTimeSession session);

// The text of the non-NULL binary value `v` of a column of `type`: a view
// of `scratch` (which it overwrites) or of static text. nullopt when `v`
// is not a well-formed value of the type. REQUIRES: has_binary_text(type,
// session) for the session the value came from.
std::optional<std::string_view> pg_binary_value_text(Oid type, std::string_view v,
                                                     std::string& scratch, BytesText bytes);
// The byte count of a binary value that pg_binary_value_text shows by its
// size ("<binary {n} bytes>"), else none: for a sink that marks such cells.
std::optional<size_t> pg_binary_size_shown(Oid type, std::string_view v, BytesText bytes);

}  // namespace quorsql::engines::postgres
