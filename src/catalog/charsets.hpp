// The server's character sets for the database properties and new-database
// dialogs: the version text and every charset with its description, default
// collation and collations. The MySQL family and PostgreSQL answer (the
// PostgreSQL records carry the encoding name only); SQLite and SQL Server
// refuse.
//
// Safe from any thread; no state between calls. A failing version statement
// leaves the version empty; every other failure throws Error with the
// pool's or the driver's text unchanged.
#pragma once

#include <string>
#include <vector>

#include "catalog/engine.hpp"
#include "catalog/row_mappers.hpp"
#include "records/module_record.hpp"

namespace quorsql::connections {
class Session;
}

namespace quorsql::catalog {

struct ServerCharset {
  std::string charset;
  std::string description;
  std::string default_collation;
  std::vector<std::string> collations;
  bool operator==(const ServerCharset&) const = default;
};

// Wire records through the records codec (records/write.hpp's to_json).
QUORSQL_MODULE_RECORD_CODEC(ServerCharset);

struct ServerCharsets {
  std::string version;
  std::vector<ServerCharset> charsets;
  bool operator==(const ServerCharsets&) const = default;
};

ServerCharsets get_server_charsets(const Connection& conn);
// The same on a session of the server (PostgreSQL: of any of its databases).
ServerCharsets get_server_charsets(connections::Session& session);

// The charsets sorted by name (byte order, stable), each with the
// collations of exactly its name sorted by byte order, duplicates kept; a
// charset without any takes its default collation alone. Collations of an
// empty or unknown charset name are dropped.
std::vector<ServerCharset> assemble_charsets(std::vector<CharsetRow> charsets,
                                             const std::vector<CollationRow>& collations);

// [version, [{"charset":..,"description":..,"default_collation":..,"collations":[..]}, ..]]
std::string server_charsets_json(const ServerCharsets& answer);

}  // namespace quorsql::catalog
