// The server version of a profile: the `get_server_version` command, the
// MySQL-family version number with its flavour, and the rewriting of column
// types that a MySQL-family server lacks.
//
// parse_mysql_version, server_supports_type and server_version_type_text
// are pure. The functions that talk to a server may be called from any
// thread; they use the pool registry's cached pools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/connection.hpp"

namespace quorsql::connections {

// major * 10000 + minor * 100 + patch (no carry); 0 for unknown.
struct MysqlVersion {
  uint32_t number = 0;
  bool is_mariadb = false;
  bool operator==(const MysqlVersion&) const = default;
};

MysqlVersion parse_mysql_version(std::string_view text);

// Whether the server knows the base type (JSON, INET6, UUID, INET4,
// VECTOR, XMLTYPE are version-gated; every other name is supported).
bool server_supports_type(std::string_view base, uint32_t version, bool is_mariadb);

// The type text unchanged when the server knows it, else its replacement
// (UUID -> CHAR(36), JSON -> LONGTEXT, VECTOR(n) -> VARBINARY(4n), ...).
std::string server_version_type_text(std::string_view type, uint32_t version, bool is_mariadb);

// The version of a MySQL-family profile's server; (0, false) for any other
// engine and for every failure, which is not reported.
MysqlVersion detect_server_version(const records::Connection& conn);

// The answer of `get_server_version`: the server's own version text;
// "SQLite {}" and "SQL Server" for those engines. Throws Error with the
// failing step's text.
std::string get_server_version(const records::Connection& conn);

}  // namespace quorsql::connections
