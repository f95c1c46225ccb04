// The sequences of a MariaDB database for the schema tree. MySQL answers
// the same statement with no rows; the other engines answer an empty list
// without connecting.
//
// Safe from any thread; no state between calls. Failures throw Error with
// the pool's or the driver's text unchanged.
#pragma once

#include <string>
#include <vector>

#include "catalog/engine.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

std::vector<std::string> list_sequences(const Connection& conn, const std::string& database);
std::vector<std::string> list_sequences(connections::Session& session, const std::string& database);

}  // namespace quorsql::catalog
