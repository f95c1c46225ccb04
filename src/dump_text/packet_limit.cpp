/*
 * Asks a MySQL-family server for the packet bound that limits a dump's INSERT statements, and
 * answers 0 without any query for the other engines.
 */
#include "dump_text/packet_limit.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "dump_text/rows.hpp"

namespace quorsql::dump_text {

size_t server_packet_bytes(const records::Connection& conn, const std::string& database) {
  if (!records::is_mysql_family(conn.db_type)) return 0;
  const TextRows rows = mysql_query_rows(conn, database, "SELECT @@max_allowed_packet", {});
  const std::optional<uint64_t> bytes = rows.empty() || rows.front().empty()
                                            ? std::nullopt
                                            : core::parse_integer<uint64_t>(rows.front().front());
  // Zero is refused as well, since the INSERT builders take 0 to mean that no limit exists.
  if (!bytes || *bytes == 0)
    throw Error(
        "The server did not say its max_allowed_packet, so the size of the dump's "
        "statements cannot be chosen");
  return static_cast<size_t>(*bytes);
}

}  // namespace quorsql::dump_text
