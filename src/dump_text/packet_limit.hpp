// The statement size a server takes, read when a script of rows is written
// so that its INSERT statements fit. Callable from any worker thread; each
// call takes its own session and keeps nothing.
#pragma once

#include <cstddef>
#include <string>

#include "records/connection.hpp"

namespace quorsql::dump_text {

// The MySQL family's max_allowed_packet for a session of the profile on
// `database` (pool or HTTP tunnel); 0 for the other engines, whose
// statements have no such bound. Throws the session's error text.
size_t server_packet_bytes(const records::Connection& conn, const std::string& database);

}  // namespace quorsql::dump_text
